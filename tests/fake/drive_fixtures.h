// Building blocks for drive replies in tests: IDENTIFY blocks, SMART blocks, registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "drive/drive_data.h"
#include "fake/fake_platform.h"

// One IDENTIFY word and its value, as ATA numbers the words.
struct IdentifyWordValue {
  std::size_t word;
  std::uint16_t value;
};

// Word 82 (bit 0: SMART), 83 (bit 3: APM) and 91 (the current APM level) of a drive with SMART
// and APM at level 128; MakeIdentify starts from these.
constexpr IdentifyWordValue DefaultIdentifyWords[] = {{82, 0x4021}, {83, 0x7408}, {91, 0x0080}};

inline void SetIdentifyWord(IdentifyData& identify, std::size_t word, std::uint16_t value) {
  identify.bytes[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
  identify.bytes[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The tests' one IDENTIFY builder: the model field (words 27-46) holds `model` in ATA
// character order, then `filler` up to 40 bytes; the default words, then `words` over them.
inline IdentifyData MakeIdentify(const std::string& model,
                                 std::initializer_list<IdentifyWordValue> words = {},
                                 char filler = ' ') {
  IdentifyData identify{};
  char field[40];
  std::memset(field, filler, sizeof field);
  model.copy(field, sizeof field);
  for (std::size_t i = 0; i < 40; i += 2) {  // first character of each pair in the high byte
    identify.bytes[54 + i] = static_cast<std::uint8_t>(field[i + 1]);
    identify.bytes[54 + i + 1] = static_cast<std::uint8_t>(field[i]);
  }
  for (const IdentifyWordValue& word : DefaultIdentifyWords) {
    SetIdentifyWord(identify, word.word, word.value);
  }
  for (const IdentifyWordValue& word : words) SetIdentifyWord(identify, word.word, word.value);
  return identify;
}

struct SlotValues {
  std::uint8_t id, current, worst;
  std::uint8_t raw[6];
};

inline void SetSlot(SmartData& smart, int slot, const SlotValues& values) {
  SmartAttribute& attribute = smart.attributes[slot];
  attribute.id = values.id;
  attribute.current = values.current;
  attribute.worst = values.worst;
  std::memcpy(attribute.raw, values.raw, sizeof attribute.raw);
}

// A successful reply carrying a data block.
template <typename Block>
FakeReply DataReply(const Block& block) {
  FakeReply reply;
  static_assert(sizeof(Block) <= sizeof reply.data, "fits the data area");
  std::memcpy(reply.data, &block, sizeof(Block));
  return reply;
}

// A successful reply whose registers the platform writes back.
inline FakeReply RegisterReply(std::uint8_t status, std::uint8_t lbaMid = 0x4F,
                               std::uint8_t lbaHigh = 0xC2, std::uint8_t error = 0x00) {
  FakeReply reply;
  reply.writesRegisters = true;
  reply.registers[0] = error;
  reply.registers[3] = lbaMid;
  reply.registers[4] = lbaHigh;
  reply.registers[6] = status;
  return reply;
}

inline FakeReply FailedReply() {
  FakeReply reply;
  reply.result = 0;
  return reply;
}
