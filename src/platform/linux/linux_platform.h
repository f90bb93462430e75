// The Platform seam on Linux: SCSI disks through SG_IO; the console, the pause and the text
// are the POSIX ones (platform/posix/).
#pragma once

#include "platform/linux/linux_calls.h"
#include "platform/platform.h"

class LinuxPlatform : public Platform {
 public:
  explicit LinuxPlatform(const LinuxCalls& calls) : calls_(calls) {}

  DriveHandle OpenDrive(const wchar_t* drivePath) override;
  void CloseDrive(DriveHandle drive) override;
  int SendAtaPassThrough(DriveHandle drive, AtaRequest& request, std::uint32_t inputLength,
                         std::uint32_t outputLength, std::uint32_t& bytesReturned) override;
  // Waits for room when standard output is non-blocking and full; drops the rest of the
  // bytes on any other failure.
  void WriteOutput(const char* bytes, std::size_t count) override;
  bool OutputIsConsole() override;
  void WaitForKey() override;
  void SleepMilliseconds(std::uint32_t milliseconds) override;
  int WidenModelText(const char* text, wchar_t* wide, int capacity) override;

 private:
  LinuxCalls calls_;
};
