#include "platform/windows/windows_platform.h"

#include <cstdio>

#include "platform/windows/drive_device.h"
#include "platform/windows/key_wait.h"
#include "platform/windows/model_text.h"

namespace {

HANDLE ToHandle(DriveHandle drive) {
  return reinterpret_cast<HANDLE>(drive);
}

}  // namespace

DriveHandle WindowsPlatform::OpenDrive(const wchar_t* drivePath) {
  // Read and write access is what IOCTL_ATA_PASS_THROUGH requires; no overlapped I/O.
  HANDLE drive =
      calls_.createFile(drivePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
  if (drive == INVALID_HANDLE_VALUE) return InvalidDriveHandle;
  return reinterpret_cast<DriveHandle>(drive);
}

void WindowsPlatform::CloseDrive(DriveHandle drive) {
  calls_.closeHandle(ToHandle(drive));
}

int WindowsPlatform::SendAtaPassThrough(DriveHandle drive, AtaRequest& request,
                                        std::uint32_t inputLength, std::uint32_t outputLength,
                                        std::uint32_t& bytesReturned) {
  return SendAtaPassThroughVia(calls_.deviceIoControl, ToHandle(drive), request, inputLength,
                               outputLength, bytesReturned);
}

void WindowsPlatform::WriteOutput(const char* bytes, std::size_t count) {
  std::fwrite(bytes, 1, count, stdout);
  std::fflush(stdout);
}

bool WindowsPlatform::OutputIsConsole() {
  DWORD mode = 0;
  return calls_.getConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void WindowsPlatform::WaitForKey() {
  WaitForConsoleKey(calls_);
}

void WindowsPlatform::SleepMilliseconds(std::uint32_t milliseconds) {
  ::Sleep(milliseconds);
}

int WindowsPlatform::WidenModelText(const char* text, wchar_t* wide, int capacity) {
  return WidenAnsiText(text, wide, capacity);
}
