#include "sat/sat_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drive/ata_commands.h"
#include "drive/ata_request.h"
#include "fake/fake_platform.h"

namespace {

std::vector<std::uint8_t> Cdb(const SatCommand& command) {
  return std::vector<std::uint8_t>(command.cdb, command.cdb + SatCommandLength);
}

// The request exactly as the drive command hands it to the platform.
AtaRequest SentBy(int (*send)(FakePlatform&)) {
  FakePlatform platform;
  send(platform);
  AtaRequest request;
  std::memcpy(&request, platform.requests.at(0).bytes, sizeof request);
  return request;
}

TEST(SatCommand, EachCommandGoesOutWithItsRealProtocol) {
  struct Case {
    const char* name;
    int (*send)(FakePlatform&);
    std::vector<std::uint8_t> cdb;
    SatDirection direction;
    std::uint32_t transferLength;
    std::uint32_t timeoutMilliseconds;
  } cases[] = {
      {"IDENTIFY DEVICE: PIO data-in, one block, no CK_COND",
       [](FakePlatform& p) {
         IdentifyData identify;
         return GetHddId(p, identify, FakeDriveHandle);
       },
       {0x85, 0x08, 0x0e, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xec,
        0x00},
       SatDirection::FromDevice,
       512,
       60000},
      {"SMART READ DATA: PIO data-in, the block count replaces the zero count",
       [](FakePlatform& p) {
         SmartData smart;
         return ReadSmartData(p, smart, FakeDriveHandle);
       },
       {0x85, 0x08, 0x0e, 0x00, 0xd0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4f, 0x00, 0xc2, 0x00, 0xb0,
        0x00},
       SatDirection::FromDevice,
       512,
       60000},
      {"SMART RETURN STATUS: non-data with CK_COND",
       [](FakePlatform& p) {
         std::uint16_t status;
         return GetSmartStatus(p, status, FakeDriveHandle);
       },
       {0x85, 0x06, 0x20, 0x00, 0xda, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4f, 0x00, 0xc2, 0x00, 0xb0,
        0x00},
       SatDirection::None,
       0,
       60000},
      {"SET FEATURES enable APM 128",
       [](FakePlatform& p) { return SetApm(p, FakeDriveHandle, 128, SetApmEnable); },
       {0x85, 0x06, 0x20, 0x00, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xef,
        0x00},
       SatDirection::None,
       0,
       60000},
      {"SET FEATURES enable APM 0 keeps the zero count",
       [](FakePlatform& p) { return SetApm(p, FakeDriveHandle, 0, SetApmEnable); },
       {0x85, 0x06, 0x20, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xef,
        0x00},
       SatDirection::None,
       0,
       60000},
      {"SET FEATURES disable APM",
       [](FakePlatform& p) { return SetApm(p, FakeDriveHandle, 128, SetApmDisable); },
       {0x85, 0x06, 0x20, 0x00, 0x85, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xef,
        0x00},
       SatDirection::None,
       0,
       60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtaRequest request = SentBy(c.send);
    SatCommand command;
    ASSERT_TRUE(BuildSatCommand(request, command));
    EXPECT_EQ(Cdb(command), c.cdb);
    EXPECT_EQ(command.direction, c.direction);
    EXPECT_EQ(command.transferLength, c.transferLength);
    EXPECT_EQ(command.timeoutMilliseconds, c.timeoutMilliseconds);
  }
}

TEST(SatCommand, TaskFileRegistersReachTheirCommandBlockBytes) {
  AtaRequest request;
  BuildAtaRequest(request, DisableApmRegisters);
  std::uint8_t* taskFile = request.header.CurrentTaskFile;
  // Features stays the table's 0x85: it names the command the transport looks up.
  taskFile[TaskFileSectorCount] = 0x22;
  taskFile[TaskFileLbaLow] = 0x33;
  taskFile[TaskFileLbaMid] = 0x44;
  taskFile[TaskFileLbaHigh] = 0x55;
  taskFile[TaskFileDevice] = 0xA0;
  taskFile[TaskFileReserved] = 0x77;  // not a register: goes nowhere
  SatCommand command;
  ASSERT_TRUE(BuildSatCommand(request, command));
  EXPECT_EQ(Cdb(command),
            (std::vector<std::uint8_t>{0x85, 0x06, 0x20, 0x00, 0x85, 0x00, 0x22, 0x00, 0x33, 0x00,
                                       0x44, 0x00, 0x55, 0xA0, 0xEF, 0x00}));
}

TEST(SatCommand, RefusesCommandsItDoesNotKnow) {
  struct Case {
    const char* name;
    std::uint8_t command;
    std::uint8_t features;
  } cases[] = {
      {"NOP", 0x00, 0x00},
      {"READ DMA EXT", 0x25, 0x00},
      {"WRITE SECTORS", 0x30, 0x00},
      {"FLUSH CACHE", 0xE7, 0x00},
      {"SECURITY ERASE UNIT", 0xF4, 0x00},
      {"SMART ENABLE OPERATIONS", 0xB0, 0xD8},
      {"SMART EXECUTE OFF-LINE", 0xB0, 0xD4},
      {"SMART WRITE LOG", 0xB0, 0xD6},
      {"SMART subcommand 0x42", 0xB0, 0x42},
      {"SET FEATURES enable write cache", 0xEF, 0x02},
      {"SET FEATURES enable acoustic management", 0xEF, 0x42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtaRequest request;
    BuildAtaRequest(request, SmartReadDataRegisters);
    request.header.CurrentTaskFile[TaskFileCommand] = c.command;
    request.header.CurrentTaskFile[TaskFileFeatures] = c.features;
    SatCommand command;
    std::memset(&command, 0xAA, sizeof command);
    EXPECT_FALSE(BuildSatCommand(request, command));
    EXPECT_EQ(Cdb(command), std::vector<std::uint8_t>(SatCommandLength, 0));
    EXPECT_EQ(command.transferLength, 0u);
  }
}

TEST(SatCommand, TimeoutIsTheRequestsSecondsInMillisecondsSaturated) {
  struct Case {
    std::uint32_t seconds;
    std::uint32_t milliseconds;
  } cases[] = {
      {0, 0}, {1, 1000}, {4294967, 4294967000u}, {4294968, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    AtaRequest request;
    BuildAtaRequest(request, IdentifyDeviceRegisters);
    request.header.TimeOutValue = c.seconds;
    SatCommand command;
    ASSERT_TRUE(BuildSatCommand(request, command));
    EXPECT_EQ(command.timeoutMilliseconds, c.milliseconds);
  }
}

}  // namespace
