#include "platform/windows/windows_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drive/ata_commands.h"
#include "recording_calls.h"

namespace {

constexpr bool Is32Bit = sizeof(void*) == 4;

TEST(WindowsPlatform, OpensTheDriveForSynchronousReadAndWrite) {
  ResetCallScript();
  WindowsPlatform platform(RecordingCalls());
  DriveHandle drive = platform.OpenDrive(L"\\\\.\\PhysicalDrive3");
  platform.CloseDrive(drive);

  ASSERT_EQ(Script().opens.size(), 1u);
  const RecordedOpen& open = Script().opens[0];
  EXPECT_EQ(open.path, L"\\\\.\\PhysicalDrive3");
  EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_FALSE(open.security);
  EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(open.flags, 0u);
  EXPECT_FALSE(open.templateFile);
  EXPECT_NE(drive, InvalidDriveHandle);
  ASSERT_EQ(Script().closes.size(), 1u);
  EXPECT_EQ(Script().closes[0], Script().openResult);
}

TEST(WindowsPlatform, AFailedOpenIsTheInvalidDriveHandle) {
  ResetCallScript().openResult = INVALID_HANDLE_VALUE;
  WindowsPlatform platform(RecordingCalls());
  EXPECT_EQ(platform.OpenDrive(L"\\\\.\\PhysicalDrive9"), InvalidDriveHandle);
}

// Standard output is a console exactly when the console will give its mode; a pipe or a
// file gives none, and is written at flush points only.
TEST(WindowsPlatform, OutputIsAConsoleWhenStandardOutputHasAConsoleMode) {
  for (bool hasMode : {true, false}) {
    SCOPED_TRACE(hasMode);
    CallScript& script = ResetCallScript();
    script.consoleModeKnown = hasMode;
    WindowsPlatform platform(RecordingCalls());
    EXPECT_EQ(platform.OutputIsConsole(), hasMode);
    EXPECT_EQ(script.consoleLog, std::vector<std::string>{"getmode"});
    EXPECT_EQ(script.modeQueried, GetStdHandle(STD_OUTPUT_HANDLE));
  }
}

// IDENTIFY DEVICE as the drive layer builds it, seen where it reaches DeviceIoControl: a
// minute (0x3C seconds) for a drive that may be spinning up.
TEST(WindowsPlatform, IdentifyDeviceReachesTheCallInTheNativeLayout) {
  CallScript& script = ResetCallScript();
  script.writesReply = true;
  for (std::size_t i = 0; i < AtaDataSize; ++i) script.replyData[i] = static_cast<std::uint8_t>(i);
  WindowsPlatform platform(RecordingCalls());
  DriveHandle drive = platform.OpenDrive(L"\\\\.\\PhysicalDrive0");
  IdentifyData identify;
  EXPECT_NE(0, GetHddId(platform, identify, drive));

  std::vector<std::uint8_t> header;
  if (Is32Bit) {
    header = {0x28, 0, 0x02, 0, 0, 0, 0, 0, 0x00, 0x02, 0, 0, 0x3C, 0,    0, 0, 0, 0, 0,    0,
              0x28, 0, 0,    0, 0, 0, 0, 0, 0,    0,    0, 0, 0,    0x01, 0, 0, 0, 0, 0xEC, 0};
  } else {
    header = {0x30, 0, 0x02, 0, 0, 0, 0, 0, 0x00, 0x02, 0, 0, 0x3C, 0, 0,    0,
              0,    0, 0,    0, 0, 0, 0, 0, 0x30, 0,    0, 0, 0,    0, 0,    0,
              0,    0, 0,    0, 0, 0, 0, 0, 0,    0x01, 0, 0, 0,    0, 0xEC, 0};
  }
  std::vector<std::uint8_t> expected = header;
  expected.resize(header.size() + AtaDataSize, 0);
  ASSERT_EQ(script.ioControls.size(), 1u);
  EXPECT_EQ(script.ioControls[0].bytes, expected);
  EXPECT_EQ(script.ioControls[0].device, script.openResult);
  EXPECT_EQ(0, std::memcmp(identify.bytes, script.replyData, AtaDataSize));
}

TEST(WindowsPlatform, SmartStatusIsReadFromTheReturnedRegisters) {
  struct Case {
    std::uint8_t lbaMid, lbaHigh;
    BOOL result;
    int expectedFlag;
    std::uint16_t expectedStatus;
  };
  for (Case c : {Case{0xF4, 0x2C, TRUE, 1, 0}, Case{0x4F, 0xC2, TRUE, 1, 1},
                 Case{0xF4, 0x2C, FALSE, 0, 0}}) {
    CallScript& script = ResetCallScript();
    script.writesReply = true;
    script.ioControlResult = c.result;
    const std::uint8_t registers[8] = {0x00, 0x00, 0x00, c.lbaMid, c.lbaHigh, 0x00, 0x50, 0x00};
    std::memcpy(script.replyRegisters, registers, 8);
    WindowsPlatform platform(RecordingCalls());
    std::uint16_t status = 7;
    int flag = GetSmartStatus(platform, status, platform.OpenDrive(L"\\\\.\\PhysicalDrive0"));
    EXPECT_EQ(flag != 0, c.expectedFlag != 0) << int(c.lbaMid) << " " << c.result;
    EXPECT_EQ(status, c.expectedStatus) << int(c.lbaMid) << " " << c.result;
  }
}

}  // namespace
