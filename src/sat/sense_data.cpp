#include "sat/sense_data.h"

#include <cstring>

#include "drive/ata_request.h"

namespace {

constexpr std::uint8_t SenseKeyNoSense = 0x0;
constexpr std::uint8_t SenseKeyRecoveredError = 0x1;
constexpr std::uint8_t AscAtaPassThroughInformation = 0x00;
constexpr std::uint8_t AscqAtaPassThroughInformation = 0x1D;

constexpr std::size_t SenseHeaderLength = 8;  // byte 7 counts the bytes that follow it
constexpr std::uint8_t DescriptorAtaStatusReturn = 0x09;
constexpr std::size_t AtaStatusReturnLength = 14;  // whole descriptor, header included

struct SenseSummary {
  bool known;  // a response code this reader understands, with its key present
  bool descriptorFormat;
  bool deferred;  // 71h/73h: the error of an earlier command
  std::uint8_t key;
  std::uint8_t asc;
  std::uint8_t ascq;
};

std::uint8_t ByteAt(const std::uint8_t* sense, std::size_t length, std::size_t index) {
  return index < length ? sense[index] : 0;
}

SenseSummary Summarise(const std::uint8_t* sense, std::size_t length) {
  SenseSummary summary{};
  if (length == 0) return summary;
  std::uint8_t responseCode = sense[0] & 0x7F;
  if (responseCode == 0x72 || responseCode == 0x73) {
    if (length < 2) return summary;
    summary.known = true;
    summary.descriptorFormat = true;
    summary.deferred = responseCode == 0x73;
    summary.key = sense[1] & 0x0F;
    summary.asc = ByteAt(sense, length, 2);
    summary.ascq = ByteAt(sense, length, 3);
  } else if (responseCode == 0x70 || responseCode == 0x71) {
    if (length < 3) return summary;
    summary.known = true;
    summary.deferred = responseCode == 0x71;
    summary.key = sense[2] & 0x0F;
    summary.asc = ByteAt(sense, length, 12);
    summary.ascq = ByteAt(sense, length, 13);
  }
  return summary;
}

// Deferred sense says nothing of the current command, and a command that meets a deferred
// error with CHECK CONDITION has not been processed.
bool KeySaysCarriedOut(const SenseSummary& summary) {
  return summary.known && !summary.deferred &&
         (summary.key == SenseKeyNoSense || summary.key == SenseKeyRecoveredError);
}

// The ATA Status Return descriptor, when the descriptor list holds a whole one.
bool ReadDescriptorRegisters(const std::uint8_t* sense, std::size_t length,
                             std::uint8_t* registers) {
  std::size_t at = SenseHeaderLength;
  while (at + 2 <= length) {
    std::size_t size = 2 + static_cast<std::size_t>(sense[at + 1]);
    if (at + size > length) return false;
    if (sense[at] == DescriptorAtaStatusReturn && size >= AtaStatusReturnLength) {
      const std::uint8_t* d = sense + at;
      registers[TaskFileError] = d[3];
      registers[TaskFileSectorCount] = d[5];
      registers[TaskFileLbaLow] = d[7];
      registers[TaskFileLbaMid] = d[9];
      registers[TaskFileLbaHigh] = d[11];
      registers[TaskFileDevice] = d[12];
      registers[TaskFileStatus] = d[13];
      return true;
    }
    at += size;
  }
  return false;
}

bool ReadFixedRegisters(const std::uint8_t* sense, std::size_t length, std::uint8_t* registers) {
  if (length < 14) return false;
  registers[TaskFileError] = sense[3];
  registers[TaskFileStatus] = sense[4];
  registers[TaskFileDevice] = sense[5];
  registers[TaskFileSectorCount] = sense[6];
  registers[TaskFileLbaLow] = sense[9];
  registers[TaskFileLbaMid] = sense[10];
  registers[TaskFileLbaHigh] = sense[11];
  return true;
}

}  // namespace

SenseReading ReadSenseData(SatReplyStatus status, const std::uint8_t* sense, std::size_t length) {
  SenseReading reading{};
  if (sense == nullptr) length = 0;
  // Bytes past the additional length are not sense data, whatever else the buffer holds.
  if (length >= SenseHeaderLength) {
    std::size_t whole = SenseHeaderLength + sense[SenseHeaderLength - 1];
    if (length > whole) length = whole;
  }
  SenseSummary summary = Summarise(sense, length);

  if (status == SatReplyStatus::Good) {
    reading.carriedOut = true;
  } else if (status == SatReplyStatus::CheckCondition) {
    reading.carriedOut = KeySaysCarriedOut(summary);
  }

  // A request never sent leaves no sense data worth reading; deferred sense holds an earlier
  // command's registers.
  if (status == SatReplyStatus::NotSent || !summary.known || summary.deferred) return reading;
  if (summary.descriptorFormat) {
    reading.hasRegisters = ReadDescriptorRegisters(sense, length, reading.registers);
  } else if (KeySaysCarriedOut(summary) && summary.asc == AscAtaPassThroughInformation &&
             summary.ascq == AscqAtaPassThroughInformation) {
    reading.hasRegisters = ReadFixedRegisters(sense, length, reading.registers);
  }
  if (!reading.hasRegisters) std::memset(reading.registers, 0, sizeof reading.registers);
  return reading;
}
