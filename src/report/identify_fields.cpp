#include "report/identify_fields.h"

#include <cstddef>

namespace {

constexpr int ModelOffset = 54;          // word 27
constexpr int ModelLength = 40;          // words 27-46
constexpr int SmartSupportedByte = 164;  // word 82, low byte
constexpr int ApmSupportedByte = 166;    // word 83, low byte
constexpr int ApmLevelByte = 182;        // word 91, low byte
constexpr int ApmEnabledByte = 172;      // word 86, low byte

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
  char text[ModelTextCapacity];
  std::size_t length = 0;
  while (length < ModelLength && length < ModelTextCapacity - 1 && field[length] != 0x00) {
    text[length] = static_cast<char>(field[length]);
    ++length;
  }
  text[length] = '\0';
  if (platform.WidenModelText(text, model, ModelTextCapacity) == 0) model[0] = L'\0';
}

bool IsSmartSupported(const IdentifyData& identify) {
  return (identify.bytes[SmartSupportedByte] & 0x01) != 0;
}

bool IsApmSupported(const IdentifyData& identify) {
  return (identify.bytes[ApmSupportedByte] & 0x08) != 0;
}

std::uint8_t GetCurrentApmLevel(const IdentifyData& identify) {
  return identify.bytes[ApmLevelByte];
}

bool IsApmEnabled(const IdentifyData& identify) {
  return (identify.bytes[ApmEnabledByte] & 0x08) != 0;
}
