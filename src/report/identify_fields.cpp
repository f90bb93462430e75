#include "report/identify_fields.h"

#include <cstddef>

#include "report/identify_words.h"

namespace {

constexpr int ModelOffset = IdentifyByteOffset(IdentifyModelWord);
constexpr int ModelLength = 2 * IdentifyModelWords;

}  // namespace

void ExtractModelName(Platform& platform, IdentifyData& identify, wchar_t* model) {
  // ATA strings keep two characters per word, first in the high byte; the little-endian
  // block holds each pair second character first. A pair of two spaces ends the text.
  std::uint8_t* field = identify.bytes + ModelOffset;
  for (int i = 0; i < ModelLength; i += 2) {
    if (field[i] == ' ' && field[i + 1] == ' ') {
      field[i] = 0x00;
      break;
    }
    std::uint8_t first = field[i];
    field[i] = field[i + 1];
    field[i + 1] = first;
  }

  // The text never runs past the 40-byte field, and is cut to what the buffer holds.
  static_assert(ModelTextCapacity - 1 <= ModelLength, "the buffer is the tighter bound");
  char text[ModelTextCapacity];
  std::size_t length = 0;
  while (length < ModelTextCapacity - 1 && field[length] != 0x00) {
    text[length] = static_cast<char>(field[length]);
    ++length;
  }
  text[length] = '\0';
  if (platform.WidenModelText(text, model, ModelTextCapacity) == 0) model[0] = L'\0';
}

bool IsSmartSupported(const IdentifyData& identify) {
  return IdentifyBitSet(identify, SmartSupportedBit);
}

bool IsApmSupported(const IdentifyData& identify) {
  return IdentifyBitSet(identify, ApmSupportedBit);
}

std::uint8_t GetCurrentApmLevel(const IdentifyData& identify) {
  return static_cast<std::uint8_t>(IdentifyWord(identify, CurrentApmLevelWord) & 0xFF);
}

bool IsApmEnabled(const IdentifyData& identify) {
  return IdentifyBitSet(identify, ApmEnabledBit);
}
