#include "platform/linux/linux_platform.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "drive/ata_request.h"
#include "platform/linux/drive_device.h"
#include "platform/posix/key_wait.h"
#include "platform/posix/model_text.h"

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
  while (count > 0) {
    ssize_t written = calls_.write(STDOUT_FILENO, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking stdout (shared with a process that set O_NONBLOCK) is full: wait.
      pollfd output{STDOUT_FILENO, POLLOUT, 0};
      int ready = calls_.poll(&output, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      continue;
    }
    if (written <= 0) return;  // nowhere to write: the output is dropped
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

bool LinuxPlatform::OutputIsConsole() {
  return isatty(STDOUT_FILENO) == 1;
}

void LinuxPlatform::WaitForKey() {
  WaitForTerminalKey();
}

void LinuxPlatform::SleepMilliseconds(std::uint32_t milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

int LinuxPlatform::WidenModelText(const char* text, wchar_t* wide, int capacity) {
  return WidenLatin1Text(text, wide, capacity);
}
