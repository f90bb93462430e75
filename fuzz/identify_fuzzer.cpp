// A 512-byte IDENTIFY DEVICE block through the model text reader, the other readers and the
// console encoder that prints the model line.
//
// Input: the block; a shorter input is padded with zeros, a longer one cut.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "console/console_text.h"
#include "console/messages.h"
#include "drive/drive_data.h"
#include "fake/fake_platform.h"
#include "fuzz_check.h"
#include "report/identify_fields.h"
#include "report/identify_words.h"

namespace {

// The fields by their word numbers; the bytes are worked out here, apart from the readers.
constexpr int ModelOffset = 2 * IdentifyModelWord;
constexpr int ModelLength = 2 * IdentifyModelWords;
constexpr wchar_t Unwritten = static_cast<wchar_t>(0x5A5A);

unsigned WordAt(const IdentifyData& identify, int word) {
  const std::uint8_t* bytes = identify.bytes + 2 * static_cast<std::size_t>(word);
  return bytes[0] | (unsigned{bytes[1]} << 8);
}

bool BitAt(const IdentifyData& identify, IdentifyBit field) {
  return ((WordAt(identify, field.word) >> field.bit) & 1u) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Heap blocks of the exact sizes, so any access past either is caught.
  auto identify = std::make_unique<IdentifyData>();
  std::memcpy(identify->bytes, data, size < sizeof identify->bytes ? size : sizeof identify->bytes);
  const IdentifyData original = *identify;
  auto model = std::make_unique<wchar_t[]>(ModelTextCapacity);
  for (std::size_t i = 0; i < ModelTextCapacity; ++i) model[i] = Unwritten;

  FakePlatform platform;  // widens as the Linux build does, one byte to one character
  ExtractModelName(platform, *identify, model.get());

  // Terminated within the buffer: at most 31 characters.
  std::size_t length = 0;
  while (length < ModelTextCapacity && model[length] != L'\0') ++length;
  FUZZ_CHECK(length < ModelTextCapacity);

  // The text is a prefix of the model field read in ATA order (first character of each
  // pair in the odd byte), and never reaches past the field.
  FUZZ_CHECK(length <= ModelLength);
  for (std::size_t i = 0; i < length; ++i) {
    std::size_t byte = ModelOffset + (i ^ 1);
    FUZZ_CHECK(model[i] == static_cast<wchar_t>(original.bytes[byte]));
  }

  // Only the model field is rewritten; the other readers see the block as it came.
  FUZZ_CHECK(std::memcmp(identify->bytes, original.bytes, ModelOffset) == 0);
  FUZZ_CHECK(std::memcmp(identify->bytes + ModelOffset + ModelLength,
                         original.bytes + ModelOffset + ModelLength,
                         sizeof original.bytes - ModelOffset - ModelLength) == 0);
  bool smart = IsSmartSupported(*identify);
  bool apm = IsApmSupported(*identify);
  std::uint8_t level = GetCurrentApmLevel(*identify);
  FUZZ_CHECK(smart == BitAt(original, SmartSupportedBit));
  FUZZ_CHECK(apm == BitAt(original, ApmSupportedBit));
  FUZZ_CHECK(level == (WordAt(original, CurrentApmLevelWord) & 0xFFu));

  // The model line as printed: one byte per character, every LF as CR LF.
  platform.console = (size & 1) != 0;
  ConsoleText console;
  OpenConsoleText(console, platform);
  Print(console, ModelTextFormat, model.get());
  FlushConsoleText(console);
  std::string expected;
  for (std::size_t i = 0; i < length; ++i) {
    if (model[i] == L'\n') expected += '\r';
    expected += static_cast<char>(model[i]);
  }
  expected += "\r\r\n";
  FUZZ_CHECK(platform.output == expected);
  return 0;
}
