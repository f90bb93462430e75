// Readers for the raw replies captured from a real kernel and disk (tests/captures/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drive/drive_data.h"

// Bytes written as hex pairs separated by blanks, as the captures write them: "72 01 00 1d".
inline std::vector<std::uint8_t> ParseHexBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  std::string token;
  while (in >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
  return bytes;
}

inline std::string CapturePath(const std::string& name) {
  return std::string(KESTRUNE_CAPTURES_DIR) + "/" + name;
}

// The IDENTIFY capture: 256 words as four hex digits each, the word's value.
inline bool ReadIdentifyCapture(const std::string& name, IdentifyData& identify) {
  std::ifstream file(CapturePath(name));
  std::string token;
  std::size_t word = 0;
  while (word < 256 && file >> token) {
    unsigned value = static_cast<unsigned>(std::stoul(token, nullptr, 16));
    identify.bytes[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
    identify.bytes[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
    ++word;
  }
  return word == 256;
}
