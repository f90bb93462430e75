// The Windows platform: physical drives through CreateFileW and IOCTL_ATA_PASS_THROUGH,
// standard output in binary mode, the key wait on "CONIN$", Sleep.
#pragma once

#include "platform/platform.h"
#include "platform/windows/windows_calls.h"

class WindowsPlatform : public Platform {
 public:
  explicit WindowsPlatform(const WindowsCalls& calls) : calls_(calls) {}

  DriveHandle OpenDrive(const wchar_t* drivePath) override;
  void CloseDrive(DriveHandle drive) override;
  int SendAtaPassThrough(DriveHandle drive, AtaRequest& request, std::uint32_t inputLength,
                         std::uint32_t outputLength, std::uint32_t& bytesReturned) override;
  // Expects standard output in binary mode (wmain sets it), so the bytes go out unchanged.
  void WriteOutput(const char* bytes, std::size_t count) override;
  bool OutputIsConsole() override;
  void WaitForKey() override;
  void SleepMilliseconds(std::uint32_t milliseconds) override;
  int WidenModelText(const char* text, wchar_t* wide, int capacity) override;

 private:
  WindowsCalls calls_;
};
