#include "platform/linux/sg_io_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake/capture_files.h"
#include "sat/sense_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every CHECK CONDITION in the captures came with these status fields.
constexpr SgIoStatus CheckCondition{0, ScsiStatusCheckCondition, 0, DriverStatusSense};
constexpr SgIoStatus Good{0, ScsiStatusGood, 0, 0};

// The reply of a healthy SMART RETURN STATUS: ATA Status Return descriptor, 4Fh/C2h.
const Bytes HealthySmartStatus =
    ParseHexBytes("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50");

// The status fields as the Linux transport reads them, then the shared sense reader.
SenseReading Read(const SgIoStatus& status, const Bytes& sense) {
  return ReadSenseData(MapSgIoStatus(status), sense.data(), sense.size());
}

TEST(SgIoStatus, MapsEachFieldIntoTheReplyStatus) {
  struct Case {
    const char* name;
    SgIoStatus status;
    SatReplyStatus expected;
  } cases[] = {
      {"GOOD", Good, SatReplyStatus::Good},
      {"GOOD, sense present", {0, ScsiStatusGood, 0, DriverStatusSense}, SatReplyStatus::Good},
      {"CHECK CONDITION", CheckCondition, SatReplyStatus::CheckCondition},
      {"BUSY", {0, 0x08, 0, 0}, SatReplyStatus::OtherStatus},
      {"ioctl failed", {-1, ScsiStatusGood, 0, 0}, SatReplyStatus::NotSent},
      {"ioctl failed, whatever the fields say",
       {-1, ScsiStatusGood, 0x03, 0x06},
       SatReplyStatus::NotSent},
      {"host: no connect", {0, ScsiStatusGood, 0x01, 0}, SatReplyStatus::TransportError},
      {"host: timed out", {0, ScsiStatusGood, 0x03, 0}, SatReplyStatus::TimedOut},
      {"driver: timeout", {0, ScsiStatusGood, 0, 0x06}, SatReplyStatus::TimedOut},
      {"driver: sense with a retry suggestion",
       {0, ScsiStatusCheckCondition, 0, 0x18},
       SatReplyStatus::TransportError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MapSgIoStatus(c.status), c.expected);
  }
}

TEST(SgIoStatus, VerdictNeedsEveryStatusFieldToSaySuccess) {
  struct Case {
    const char* name;
    SgIoStatus status;
    Bytes sense;
    bool carriedOut;
  } cases[] = {
      {"GOOD without sense", Good, {}, true},
      {"GOOD with sense-present driver status",
       {0, ScsiStatusGood, 0, DriverStatusSense},
       {},
       true},
      {"CHECK CONDITION carrying the registers", CheckCondition, HealthySmartStatus, true},
      {"CHECK CONDITION, NO SENSE", CheckCondition, ParseHexBytes("72 00 00 1d 00 00 00 00"), true},
      {"ioctl failed", {-1, ScsiStatusGood, 0, 0}, {}, false},
      {"ioctl failed with a healthy-looking reply",
       {-1, ScsiStatusCheckCondition, 0, DriverStatusSense},
       HealthySmartStatus,
       false},
      {"host: no connect", {0, ScsiStatusGood, 0x01, 0}, {}, false},
      {"host: timed out", {0, ScsiStatusGood, 0x03, 0}, {}, false},
      {"host: error",
       {0, ScsiStatusCheckCondition, 0x07, DriverStatusSense},
       HealthySmartStatus,
       false},
      {"driver: error", {0, ScsiStatusGood, 0, 0x04}, {}, false},
      {"driver: timeout", {0, ScsiStatusGood, 0, 0x06}, {}, false},
      {"driver: hard", {0, ScsiStatusGood, 0, 0x07}, {}, false},
      {"driver: sense with a retry suggestion",
       {0, ScsiStatusCheckCondition, 0, 0x18},
       HealthySmartStatus,
       false},
      {"BUSY", {0, 0x08, 0, 0}, {}, false},
      {"RESERVATION CONFLICT", {0, 0x18, 0, 0}, {}, false},
      {"TASK SET FULL", {0, 0x28, 0, 0}, {}, false},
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

}  // namespace
