// IDENTIFY DEVICE fields as ATA names them: word N and bit B of the 256 little-endian words.
// Every reader of the block goes through these, so a field is written down once.
#pragma once

#include <cstdint>

#include "drive/drive_data.h"

struct IdentifyBit {
  int word;
  int bit;
};

constexpr int IdentifyModelWord = 27;   // words 27-46: the model number, two characters a word
constexpr int IdentifyModelWords = 20;
constexpr IdentifyBit SmartSupportedBit{82, 0};
constexpr IdentifyBit ApmSupportedBit{83, 3};
constexpr int CurrentApmLevelWord = 91;  // bits 7:0
constexpr IdentifyBit ApmEnabledBit{86, 3};

// Byte offset of word `word` in the block.
constexpr int IdentifyByteOffset(int word) {
  return 2 * word;
}

inline std::uint16_t IdentifyWord(const IdentifyData& identify, int word) {
  const std::uint8_t* bytes = identify.bytes + IdentifyByteOffset(word);
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline bool IdentifyBitSet(const IdentifyData& identify, IdentifyBit field) {
  return ((IdentifyWord(identify, field.word) >> field.bit) & 1) != 0;
}
