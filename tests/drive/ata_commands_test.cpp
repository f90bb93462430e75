#include "drive/ata_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fake/drive_fixtures.h"
#include "fake/fake_platform.h"

namespace {

// The 40 header bytes every request must carry, with the given timeout and task file.
std::vector<std::uint8_t> ExpectedHeader(std::uint8_t timeout, std::vector<std::uint8_t> taskFile) {
  std::vector<std::uint8_t> header = {
      0x28,    0x00,                          // Length 40
      0x02,    0x00,                          // AtaFlags: data in
      0x00,    0x00, 0x00, 0x00,              // PathId, TargetId, Lun, ReservedAsUchar
      0x00,    0x02, 0x00, 0x00,              // DataTransferLength 512
      timeout, 0x00, 0x00, 0x00,              // TimeOutValue
      0x00,    0x00, 0x00, 0x00,              // ReservedAsUlong
      0x28,    0x00, 0x00, 0x00,              // DataBufferOffset 40
      0,       0,    0,    0,    0, 0, 0, 0,  // PreviousTaskFile
  };
  header.resize(AtaHeaderSize);
  std::copy(taskFile.begin(), taskFile.end(), header.begin() + 32);
  return header;
}

std::vector<std::uint8_t> SentHeader(const SentRequest& sent) {
  return std::vector<std::uint8_t>(sent.bytes, sent.bytes + AtaHeaderSize);
}

void ExpectCommonCall(const FakePlatform& platform) {
  ASSERT_EQ(platform.requests.size(), 1u);
  const SentRequest& sent = platform.requests[0];
  EXPECT_EQ(sent.drive, FakeDriveHandle);
  EXPECT_EQ(sent.inputLength, 40u);
  EXPECT_EQ(sent.outputLength, 552u);
  EXPECT_EQ(sent.bytesReturnedOnEntry, 0u);
}

TEST(AtaCommandRequests, CarryExactlyTheHeaderAndRegistersOfEachCommand) {
  struct Case {
    const char* name;
    int (*send)(FakePlatform&);
    std::vector<std::uint8_t> header;
  } cases[] = {
      {"IDENTIFY DEVICE",
       [](FakePlatform& p) {
         IdentifyData identify;
         return GetHddId(p, identify, FakeDriveHandle);
       },
       ExpectedHeader(60, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00})},
      {"SET FEATURES enable 128",
       [](FakePlatform& p) { return SetApm(p, FakeDriveHandle, 128, SetApmEnable); },
       ExpectedHeader(60, {0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00})},
      {"SET FEATURES enable 254",
       [](FakePlatform& p) { return SetApm(p, FakeDriveHandle, 254, SetApmEnable); },
       ExpectedHeader(60, {0x05, 0xFE, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00})},
      {"SET FEATURES enable 0",
       [](FakePlatform& p) { return SetApm(p, FakeDriveHandle, 0, SetApmEnable); },
       ExpectedHeader(60, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00})},
      {"SET FEATURES level beyond 8 bits sends its low byte",
       [](FakePlatform& p) { return SetApm(p, FakeDriveHandle, 0x0105, SetApmEnable); },
       ExpectedHeader(60, {0x05, 0x05, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00})},
      {"SET FEATURES disable ignores the level",
       [](FakePlatform& p) { return SetApm(p, FakeDriveHandle, 200, SetApmDisable); },
       ExpectedHeader(60, {0x85, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00})},
      {"SMART READ DATA",
       [](FakePlatform& p) {
         SmartData smart;
         return ReadSmartData(p, smart, FakeDriveHandle);
       },
       ExpectedHeader(60, {0xD0, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00})},
      {"SMART RETURN STATUS",
       [](FakePlatform& p) {
         std::uint16_t status;
         return GetSmartStatus(p, status, FakeDriveHandle);
       },
       ExpectedHeader(60, {0xDA, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00})},
      {"CHECK POWER MODE",
       [](FakePlatform& p) {
         std::uint8_t mode;
         return CheckPowerMode(p, mode, FakeDriveHandle);
       },
       ExpectedHeader(60, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE5, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.replies.push_back(FakeReply{});
    EXPECT_NE(c.send(platform), 0);
    ExpectCommonCall(platform);
    EXPECT_EQ(SentHeader(platform.requests[0]), c.header);
  }
}

TEST(AtaCommandResults, PassThePlatformResultOn) {
  FakePlatform platform;
  platform.replies = {FailedReply(), FailedReply()};
  EXPECT_EQ(SetApm(platform, FakeDriveHandle, 128, SetApmEnable), 0);
  EXPECT_EQ(SetApm(platform, FakeDriveHandle, 0, SetApmDisable), 0);
  EXPECT_EQ(platform.requests.size(), 2u);  // no retry
}

TEST(AtaCommandResults, ADriveErrorIsAFailure) {
  // Status with ERR set and BSY clear: the drive aborted the command.
  struct Case {
    std::uint8_t status;
    bool succeeds;
  } cases[] = {
      {0x50, true},   // DRDY DSC: done
      {0x54, true},   // DRDY DSC CORR: done, a corrected error is no failure
      {0x7E, true},   // every bit but BSY and ERR: only ERR tells a failure
      {0x51, false},  // ERR
      {0x01, false},  // ERR alone
      {0x41, false},  // DRDY ERR, as a disk aborting SMART reports it
      {0xD1, true},   // BSY set: the other bits mean nothing
      {0xEC, true},   // registers never written back: the command byte is still there
      {0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    FakePlatform platform;
    platform.replies = {RegisterReply(c.status), RegisterReply(c.status), RegisterReply(c.status),
                        RegisterReply(c.status)};
    IdentifyData identify;
    SmartData smart;
    std::uint16_t status = 7;
    EXPECT_EQ(GetHddId(platform, identify, FakeDriveHandle) != 0, c.succeeds);
    EXPECT_EQ(SetApm(platform, FakeDriveHandle, 128, SetApmEnable) != 0, c.succeeds);
    EXPECT_EQ(ReadSmartData(platform, smart, FakeDriveHandle) != 0, c.succeeds);
    EXPECT_EQ(GetSmartStatus(platform, status, FakeDriveHandle) != 0, c.succeeds);
    EXPECT_EQ(status, c.succeeds ? 1 : 0);
  }
}

TEST(AtaCommandResults, DeliverDataBlocksWhateverTheResult) {
  FakeReply reply = FailedReply();
  for (int i = 0; i < 512; ++i) reply.data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  FakePlatform platform;
  platform.replies = {reply, reply};

  IdentifyData identify;
  std::memset(&identify, 0xAA, sizeof identify);
  EXPECT_EQ(GetHddId(platform, identify, FakeDriveHandle), 0);
  EXPECT_EQ(std::memcmp(identify.bytes, reply.data, 512), 0);

  // Only the first 362 bytes reach the caller; what follows stays untouched.
  struct {
    SmartData smart;
    std::uint8_t after[16];
  } guarded;
  std::memset(&guarded, 0xAA, sizeof guarded);
  EXPECT_EQ(ReadSmartData(platform, guarded.smart, FakeDriveHandle), 0);
  EXPECT_EQ(std::memcmp(&guarded.smart, reply.data, 362), 0);
  for (std::uint8_t byte : guarded.after) EXPECT_EQ(byte, 0xAA);
}

TEST(SmartReturnStatus, ReadsTheThresholdPairFromTheReturnedRegisters) {
  struct Case {
    const char* name;
    FakeReply reply;
    int succeeds;
    std::uint16_t status;
  } cases[] = {
      {"threshold exceeded", RegisterReply(0x50, 0xF4, 0x2C), 1, 0},
      {"signature unchanged", RegisterReply(0x50, 0x4F, 0xC2), 1, 1},
      {"only LBA Mid matches", RegisterReply(0x50, 0xF4, 0xC2), 1, 1},
      {"only LBA High matches", RegisterReply(0x50, 0x4F, 0x2C), 1, 1},
      {"both zero", RegisterReply(0x50, 0x00, 0x00), 1, 1},
      {"registers not written back", FakeReply{}, 1, 1},
      {"call failed", FailedReply(), 0, 0},
      {"drive aborted", RegisterReply(0x41, 0xF4, 0x2C, 0x04), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.replies = {c.reply};
    std::uint16_t status = 9;
    EXPECT_EQ(GetSmartStatus(platform, status, FakeDriveHandle) != 0, c.succeeds != 0);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace

namespace {

TEST(CheckPowerMode, ReadsTheModeFromSectorCountOnSuccessOnly) {
  struct Case {
    const char* name;
    FakeReply reply;
    int succeeds;
    std::uint8_t mode;
  } cases[] = {
      {"standby", RegisterReply(0x50), 1, 0x00},
      {"active or idle", RegisterReply(0x50), 1, 0xFF},
      {"idle", RegisterReply(0x50), 1, 0x80},
      {"aborted", RegisterReply(0x51, 0, 0, 0x04), 0, 0x00},
      {"no answer", FailedReply(), 0, 0x00},
  };
  cases[1].reply.registers[1] = 0xFF;
  cases[2].reply.registers[1] = 0x80;
  cases[3].reply.registers[1] = 0xFF;  // a failure's count is not a mode
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.replies = {c.reply};
    std::uint8_t mode = 0x33;
    EXPECT_EQ(CheckPowerMode(platform, mode, FakeDriveHandle), c.succeeds);
    EXPECT_EQ(mode, c.mode);
  }
}

TEST(RequestTimedOut, IsBusyAloneAfterAFailure) {
  struct Case {
    std::uint8_t status;
    bool timedOut;
  } cases[] = {{0x80, true}, {0xD0, false}, {0xEC, false}, {0xEF, false}, {0x00, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    FakePlatform platform;
    FakeReply reply = RegisterReply(c.status);
    reply.result = 0;
    platform.replies = {reply, reply};
    IdentifyData identify;
    bool timedOut = !c.timedOut;
    EXPECT_EQ(GetHddId(platform, identify, FakeDriveHandle, &timedOut), 0);
    EXPECT_EQ(timedOut, c.timedOut);
    timedOut = !c.timedOut;
    EXPECT_EQ(SetApm(platform, FakeDriveHandle, 128, SetApmEnable, &timedOut), 0);
    EXPECT_EQ(timedOut, c.timedOut);
  }
}

}  // namespace
