#include "platform/linux/drive_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drive/ata_commands.h"
#include "drive/ata_request.h"

namespace {

TEST(DriveDevice, DriveNumberSelectsTheScsiDiskLetter) {
  struct Case {
    const wchar_t* path;
    bool valid;
    const char* name;
  } cases[] = {
      {L"\\\\.\\PhysicalDrive0", true, "/dev/sda"},
      {L"\\\\.\\PhysicalDrive3", true, "/dev/sdd"},
      {L"\\\\.\\PhysicalDrive9", true, "/dev/sdj"},
      {L"", false, ""},
      {L"\\\\.\\PhysicalDrive", false, ""},
      {L"\\\\.\\PhysicalDrive\u0663", false, ""},  // a digit of another script
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[DriveDeviceNameCapacity];
    EXPECT_EQ(DriveDeviceName(c.path, name), c.valid);
    EXPECT_EQ(std::string(name), c.name);
  }
}

TEST(DriveDevice, UnknownCommandFailsWithoutAHandle) {
  // Refused before the device is touched: the request comes back as it went in.
  AtaRequest request;
  BuildAtaRequest(request, SmartReadDataRegisters);
  request.header.CurrentTaskFile[TaskFileFeatures] = 0xD4;  // SMART EXECUTE OFF-LINE
  AtaRequest before = request;
  EXPECT_EQ(SendSatRequest(InvalidDriveHandle, request), 0);
  EXPECT_EQ(std::memcmp(&before, &request, sizeof request), 0);
}

}  // namespace
