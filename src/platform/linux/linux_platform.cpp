#include "platform/linux/linux_platform.h"

#include "drive/ata_request.h"
#include "platform/linux/drive_device.h"
#include "platform/posix/key_wait.h"
#include "platform/posix/model_text.h"
#include "platform/posix/sleep.h"
#include "platform/posix/standard_output.h"

DriveHandle LinuxPlatform::OpenDrive(const wchar_t* drivePath) {
  return OpenDriveDevice(calls_, drivePath);
}

void LinuxPlatform::CloseDrive(DriveHandle drive) {
  CloseDriveDevice(calls_, drive);
}

int LinuxPlatform::SendAtaPassThrough(DriveHandle drive, AtaRequest& request,
                                      std::uint32_t /*inputLength*/, std::uint32_t /*outputLength*/,
                                      std::uint32_t& bytesReturned) {
  // The request's own layout says what goes out and where data lands; SG_IO has no use for
  // the Windows buffer lengths.
  int result = SendSatRequest(calls_, drive, request);
  bytesReturned = result != 0 ? AtaRequestSize : 0;
  return result;
}

void LinuxPlatform::WriteOutput(const char* bytes, std::size_t count) {
  WriteStandardOutput(calls_.write, calls_.poll, bytes, count);
}

bool LinuxPlatform::OutputIsConsole() {
  return StandardOutputIsTerminal();
}

void LinuxPlatform::WaitForKey() {
  WaitForTerminalKey();
}

void LinuxPlatform::SleepMilliseconds(std::uint32_t milliseconds) {
  SleepWholeMilliseconds(milliseconds);
}

int LinuxPlatform::WidenModelText(const char* text, wchar_t* wide, int capacity) {
  return WidenLatin1Text(text, wide, capacity);
}
