// Sense data of any length, with any SG_IO status fields, through the Linux transport's
// status mapping and the shared sense reader.
//
// Input:
//   byte   the ioctl's result: 0 for 0, any other value for -1
//   byte   SCSI status
//   2      host status, little-endian
//   2      driver status, little-endian
//   the rest: the sense bytes, however many (none: no sense buffer at all)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "byte_stream.h"
#include "drive/ata_request.h"
#include "fuzz_check.h"
#include "platform/linux/sg_io_status.h"
#include "sat/sense_data.h"

namespace {

constexpr std::size_t StatusBytes = 6;

std::uint8_t KeyOf(const std::uint8_t* sense, std::size_t length) {
  bool descriptor = (sense[0] & 0x7F) == 0x72 || (sense[0] & 0x7F) == 0x73;
  std::size_t at = descriptor ? 1 : 2;
  return at < length ? sense[at] & 0x0F : 0xFF;
}

// The registers of some whole ATA Status Return descriptor inside the sense bytes.
bool SomeDescriptorHolds(const std::uint8_t* sense, std::size_t length,
                         const std::uint8_t* registers) {
  for (std::size_t at = 8; at + 14 <= length; ++at) {
    const std::uint8_t* d = sense + at;
    if (d[0] == 0x09 && d[3] == registers[TaskFileError] &&
        d[5] == registers[TaskFileSectorCount] && d[7] == registers[TaskFileLbaLow] &&
        d[9] == registers[TaskFileLbaMid] && d[11] == registers[TaskFileLbaHigh] &&
        d[12] == registers[TaskFileDevice] && d[13] == registers[TaskFileStatus]) {
      return true;
    }
  }
  return false;
}

bool SameReading(const SenseReading& a, const SenseReading& b) {
  return a.carriedOut == b.carriedOut && a.hasRegisters == b.hasRegisters &&
         std::memcmp(a.registers, b.registers, sizeof a.registers) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteStream input = OpenByteStream(data, size);
  SgIoStatus status{};
  status.ioctlResult = TakeByte(input) == 0 ? 0 : -1;
  status.status = TakeByte(input);
  status.hostStatus = static_cast<std::uint16_t>(TakeByte(input) | TakeByte(input) << 8);
  status.driverStatus = static_cast<std::uint16_t>(TakeByte(input) | TakeByte(input) << 8);

  // The sense bytes in a heap block of their exact length: a read past it is caught.
  std::size_t length = size > StatusBytes ? size - StatusBytes : 0;
  std::unique_ptr<std::uint8_t[]> sense;
  if (length > 0) {
    sense = std::make_unique<std::uint8_t[]>(length);
    std::memcpy(sense.get(), data + StatusBytes, length);
  }
  SenseReading reading = ReadSenseData(MapSgIoStatus(status), sense.get(), length);

  if (reading.carriedOut) {
    FUZZ_CHECK(status.ioctlResult == 0 && status.hostStatus == 0);
    FUZZ_CHECK(status.driverStatus == 0 || status.driverStatus == DriverStatusSense);
    FUZZ_CHECK(status.status == ScsiStatusGood || status.status == ScsiStatusCheckCondition);
    if (status.status == ScsiStatusCheckCondition) {
      FUZZ_CHECK(length > 0 && KeyOf(sense.get(), length) <= 0x01);
    }
  }
  FUZZ_CHECK(reading.registers[TaskFileReserved] == 0);
  if (!reading.hasRegisters) {
    for (std::uint8_t byte : reading.registers) FUZZ_CHECK(byte == 0);
  } else {
    FUZZ_CHECK(status.ioctlResult == 0 && length > 0);
    bool descriptor = (sense[0] & 0x7F) == 0x72 || (sense[0] & 0x7F) == 0x73;
    if (descriptor) {
      FUZZ_CHECK(SomeDescriptorHolds(sense.get(), length, reading.registers));
    } else {
      // Fixed format: the SAT layout, and only for a command that was carried out.
      FUZZ_CHECK(length >= 14 && KeyOf(sense.get(), length) <= 0x01);
      FUZZ_CHECK(reading.registers[TaskFileError] == sense[3]);
      FUZZ_CHECK(reading.registers[TaskFileStatus] == sense[4]);
      FUZZ_CHECK(reading.registers[TaskFileDevice] == sense[5]);
      FUZZ_CHECK(reading.registers[TaskFileSectorCount] == sense[6]);
      FUZZ_CHECK(reading.registers[TaskFileLbaLow] == sense[9]);
      FUZZ_CHECK(reading.registers[TaskFileLbaMid] == sense[10]);
      FUZZ_CHECK(reading.registers[TaskFileLbaHigh] == sense[11]);
    }
  }

  // Deferred sense (71h/73h) reports an earlier command: never this one's registers, and a
  // command that met it with CHECK CONDITION was not carried out.
  std::uint8_t code = length > 0 ? sense[0] & 0x7F : 0;
  if (code == 0x71 || code == 0x73) {
    FUZZ_CHECK(!reading.hasRegisters);
    if (reading.carriedOut) FUZZ_CHECK(status.status == ScsiStatusGood);
  }

  // Bytes past the additional length are not sense data: cutting them off or changing them
  // changes nothing.
  if (length >= 8 && 8u + sense[7] < length) {
    std::size_t whole = 8u + sense[7];
    auto cut = std::make_unique<std::uint8_t[]>(whole);
    std::memcpy(cut.get(), sense.get(), whole);
    FUZZ_CHECK(SameReading(ReadSenseData(MapSgIoStatus(status), cut.get(), whole), reading));
    auto other = std::make_unique<std::uint8_t[]>(length);
    std::memcpy(other.get(), sense.get(), length);
    for (std::size_t i = whole; i < length; ++i) other[i] = static_cast<std::uint8_t>(~other[i]);
    FUZZ_CHECK(SameReading(ReadSenseData(MapSgIoStatus(status), other.get(), length), reading));
  }

  // The verdict comes from the status fields, the response code and the sense key alone:
  // whatever registers the sense bytes carry, it stays the same.
  if (length > 3) {
    auto other = std::make_unique<std::uint8_t[]>(length);
    std::memcpy(other.get(), sense.get(), length);
    for (std::size_t i = 3; i < length; ++i) {
      if (i != 12 && i != 13) other[i] ^= 0xFF;  // ASC/ASCQ of fixed format kept
    }
    FUZZ_CHECK(ReadSenseData(MapSgIoStatus(status), other.get(), length).carriedOut ==
               reading.carriedOut);
  }
  return 0;
}
