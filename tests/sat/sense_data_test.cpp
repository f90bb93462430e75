#include "sat/sense_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fake/capture_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Registers = std::vector<std::uint8_t>;  // Error, Count, LBA Low/Mid/High, Device, Status, 0

constexpr SatReplyStatus CheckCondition = SatReplyStatus::CheckCondition;
constexpr SatReplyStatus Good = SatReplyStatus::Good;

SenseReading Read(SatReplyStatus status, const Bytes& sense) {
  return ReadSenseData(status, sense.data(), sense.size());
}

Registers RegistersOf(const SenseReading& reading) {
  return Registers(reading.registers, reading.registers + 8);
}

// The "sense:" lines of the captured replies, each with the heading above it.
struct CapturedSense {
  std::string heading;
  Bytes sense;
};

std::vector<CapturedSense> ReadSenseCaptures() {
  std::ifstream file(CapturePath("sense.txt"));
  std::vector<CapturedSense> captures;
  std::string line;
  std::string heading;
  while (std::getline(file, line)) {
    if (line.rfind("## ", 0) == 0) heading = line.substr(3);
    if (line.rfind("sense:", 0) == 0) captures.push_back({heading, ParseHexBytes(line.substr(6))});
  }
  return captures;
}

const Bytes HealthySmartStatus =
    ParseHexBytes("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50");

TEST(SenseData, ReadsEveryCapturedReplyOfBothKernels) {
  struct Expected {
    const char* headingStart;
    bool carriedOut;
    bool hasRegisters;
    Registers registers;
  } expected[] = {
      {"SMART RETURN STATUS, healthy disk",
       true,
       true,
       {0x00, 0x00, 0x00, 0x4f, 0xc2, 0x00, 0x50, 0}},
      // Aborted: the fixed-format registers differ by kernel, so none are taken.
      {"A command the drive aborts", false, false, Registers(8, 0)},
      {"The same command, kernel 6.12", false, false, Registers(8, 0)},
      {"SET FEATURES 0x10", false, false, Registers(8, 0)},
      {"PIO data-in with CK_COND", false, false, Registers(8, 0)},
      {"SET FEATURES 0x05 (enable APM) level 0x80",
       true,
       true,
       {0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x50, 0}},
  };
  std::vector<CapturedSense> captures = ReadSenseCaptures();
  ASSERT_EQ(captures.size(), std::size(expected)) << "tests/captures/sense.txt changed";
  for (std::size_t i = 0; i < captures.size(); ++i) {
    SCOPED_TRACE(captures[i].heading);
    EXPECT_EQ(captures[i].heading.rfind(expected[i].headingStart, 0), 0u);
    SenseReading reading = Read(CheckCondition, captures[i].sense);
    EXPECT_EQ(reading.carriedOut, expected[i].carriedOut);
    EXPECT_EQ(reading.hasRegisters, expected[i].hasRegisters);
    EXPECT_EQ(RegistersOf(reading), expected[i].registers);
  }
}

TEST(SenseData, VerdictFollowsTheReplyStatusAndTheSenseKey) {
  struct Case {
    const char* name;
    SatReplyStatus status;
    Bytes sense;
    bool carriedOut;
  } cases[] = {
      {"GOOD without sense", Good, {}, true},
      {"CHECK CONDITION carrying the registers", CheckCondition, HealthySmartStatus, true},
      {"CHECK CONDITION, NO SENSE", CheckCondition, ParseHexBytes("72 00 00 1d 00 00 00 00"), true},
      // Only the low four bits of the key byte are the key; the bits above it are reserved
      // (descriptor format) or flags (fixed format), and byte 0's top bit is not the code.
      {"descriptor sense, reserved bits of the key byte set", CheckCondition,
       ParseHexBytes("72 f1 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50"), true},
      {"descriptor sense, the lowest reserved bit of the key byte", CheckCondition,
       ParseHexBytes("72 10 00 1d 00 00 00 00"), true},
      {"descriptor sense, top reserved bit of the key byte", CheckCondition,
       ParseHexBytes("72 81 00 1d 00 00 00 00"), true},
      {"descriptor sense, top bit of byte 0 set", CheckCondition,
       ParseHexBytes("f2 01 00 1d 00 00 00 00"), true},
      {"fixed sense, VALID and the flags above the key set", CheckCondition,
       ParseHexBytes("f0 00 f1 00 50 00 00 0a 00 00 4f c2 00 1d 00 00 00 00"), true},
      {"not sent, with a healthy-looking reply", SatReplyStatus::NotSent, HealthySmartStatus,
       false},
      {"transport error, with a healthy-looking reply", SatReplyStatus::TransportError,
       HealthySmartStatus, false},
      {"timed out", SatReplyStatus::TimedOut, {}, false},
      {"another SCSI status", SatReplyStatus::OtherStatus, {}, false},
      {"CHECK CONDITION without sense", CheckCondition, {}, false},
      {"ILLEGAL REQUEST: a disk that does not take ATA pass-through", CheckCondition,
       ParseHexBytes("70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00"), false},
      {"MEDIUM ERROR", CheckCondition, ParseHexBytes("72 03 11 00 00 00 00 00"), false},
      {"ABORTED COMMAND with an ATA Status Return descriptor", CheckCondition,
       ParseHexBytes("72 0b 00 00 00 00 00 0e 09 0c 00 04 00 00 00 00 00 4f 00 c2 00 51"), false},
      {"unknown response code", CheckCondition, ParseHexBytes("7f 01 01 00 00 00 00 00"), false},
      // Deferred sense reports an earlier command; this one was not processed.
      {"deferred descriptor sense, RECOVERED ERROR 00/1D", CheckCondition,
       ParseHexBytes("73 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50"), false},
      {"deferred fixed sense, NO SENSE", CheckCondition,
       ParseHexBytes("71 00 00 00 00 00 00 0a 00 00 00 00 00 1d 00 00 00 00"), false},
      {"GOOD with deferred sense: the status speaks for this command", Good,
       ParseHexBytes("f1 00 04 00 00 00 00 0a 00 00 00 00 44 00 00 00 00 00"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.status, c.sense).carriedOut, c.carriedOut);
  }
}

TEST(SenseData, RegistersComeBackWhateverTheVerdictButNotFromARequestNeverSent) {
  for (SatReplyStatus status :
       {SatReplyStatus::Good, SatReplyStatus::CheckCondition, SatReplyStatus::OtherStatus,
        SatReplyStatus::TransportError, SatReplyStatus::TimedOut}) {
    SCOPED_TRACE(static_cast<int>(status));
    EXPECT_TRUE(Read(status, HealthySmartStatus).hasRegisters);
  }
  EXPECT_FALSE(Read(SatReplyStatus::NotSent, HealthySmartStatus).hasRegisters);
}

TEST(SenseData, TakesRegistersFromTheDescriptorOrTheSatFixedLayout) {
  struct Case {
    const char* name;
    Bytes sense;
    bool hasRegisters;
    Registers registers;
  } cases[] = {
      {"an aborted command's descriptor still gives the registers",
       ParseHexBytes("72 0b 00 00 00 00 00 0e 09 0c 00 04 00 33 00 11 00 4f 00 c2 a0 51"),
       true,
       {0x04, 0x33, 0x11, 0x4f, 0xc2, 0xa0, 0x51, 0}},
      {"the ATA descriptor after another descriptor",
       ParseHexBytes(
           "72 01 00 1d 00 00 00 12 02 02 00 00 09 0c 00 00 00 00 00 00 00 f4 00 2c 40 50"),
       true,
       {0x00, 0x00, 0x00, 0xf4, 0x2c, 0x40, 0x50, 0}},
      {"SAT fixed layout, RECOVERED ERROR 00/1D",
       ParseHexBytes("f0 00 01 00 50 a0 00 0a 00 00 f4 2c 00 1d 00 00 00 00"),
       true,
       {0x00, 0x00, 0x00, 0xf4, 0x2c, 0xa0, 0x50, 0}},
      {"fixed layout with another ASC carries no registers",
       ParseHexBytes("70 00 01 00 50 a0 00 0a 00 00 f4 2c 17 01 00 00 00 00"), false,
       Registers(8, 0)},
      {"fixed layout whose additional length ends before ASC/ASCQ",
       ParseHexBytes("f0 00 01 00 50 a0 00 04 00 00 f4 2c 00 1d 00 00 00 00"), false,
       Registers(8, 0)},
      {"descriptor list without an ATA descriptor",
       ParseHexBytes("72 01 00 1d 00 00 00 04 02 02 00 00"), false, Registers(8, 0)},
      {"ATA descriptor too short for the registers",
       ParseHexBytes("72 01 00 1d 00 00 00 04 09 02 00 00"), false, Registers(8, 0)},
      {"deferred descriptor sense holds an earlier command's registers",
       ParseHexBytes("73 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 f4 00 2c 00 50"), false,
       Registers(8, 0)},
      {"deferred fixed sense in the SAT layout",
       ParseHexBytes("f1 00 01 00 50 a0 00 0a 00 00 f4 2c 00 1d 00 00 00 00"), false,
       Registers(8, 0)},
      {"additional length cuts the ATA descriptor",
       ParseHexBytes("72 01 00 1d 00 00 00 0a 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50"), false,
       Registers(8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenseReading reading = Read(CheckCondition, c.sense);
    EXPECT_EQ(reading.hasRegisters, c.hasRegisters);
    EXPECT_EQ(RegistersOf(reading), c.registers);
  }
}

TEST(SenseData, ShortBuffersNeverYieldRegisters) {
  // Every cut of the healthy reply short of the whole ATA descriptor: the key alone decides.
  for (std::size_t length = 0; length < HealthySmartStatus.size(); ++length) {
    SCOPED_TRACE(length);
    Bytes cut(HealthySmartStatus.begin(),
              HealthySmartStatus.begin() + static_cast<std::ptrdiff_t>(length));
    SenseReading reading = Read(CheckCondition, cut);
    EXPECT_EQ(reading.carriedOut, length >= 2);
    EXPECT_FALSE(reading.hasRegisters);
  }
  Bytes fixed = ParseHexBytes("f0 00 01 00 50 a0 00 0a 00 00 f4 2c 00 1d");
  for (std::size_t length = 0; length < fixed.size(); ++length) {
    SCOPED_TRACE(length);
    Bytes cut(fixed.begin(), fixed.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(Read(CheckCondition, cut).hasRegisters);
  }
}

TEST(SenseData, NullSenseIsReadAsEmpty) {
  SenseReading reading = ReadSenseData(CheckCondition, nullptr, 64);
  EXPECT_FALSE(reading.carriedOut);
  EXPECT_FALSE(reading.hasRegisters);
}

TEST(SenseData, GarbageIsReadWithinItsLength) {
  // A descriptor list whose lengths point past the buffer, and buffers of every byte value.
  Bytes runaway = ParseHexBytes("72 01 00 1d 00 00 00 ff 02 ff 09 0c");
  EXPECT_FALSE(Read(CheckCondition, runaway).hasRegisters);
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    Bytes sense(252, static_cast<std::uint8_t>(value));
    SenseReading reading = Read(CheckCondition, sense);
    std::uint8_t code = value & 0x7F;
    bool known = code == 0x70 || code == 0x71 || code == 0x72 || code == 0x73;
    if (!known) {
      EXPECT_FALSE(reading.carriedOut);
      EXPECT_FALSE(reading.hasRegisters);
    }
  }
}

}  // namespace
