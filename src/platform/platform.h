// The one seam between the tool and the operating system.
//
// Everything above this interface is portable and is tested against a scripted fake;
// each build links exactly one real implementation (linux/ with posix/, or windows/).
#pragma once

#include <cstddef>
#include <cstdint>

struct AtaRequest;

// The platform's handle on an open physical drive.
using DriveHandle = std::intptr_t;
constexpr DriveHandle InvalidDriveHandle = -1;

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens the physical drive named by drivePath ("\\.\PhysicalDriveN"), synchronously: for
  // reading and writing on Windows (IOCTL_ATA_PASS_THROUGH needs both), read-only on Linux
  // (SG_IO does not need write access), where only a block device is taken. Returns
  // InvalidDriveHandle when the drive cannot be opened.
  virtual DriveHandle OpenDrive(const wchar_t* drivePath) = 0;

  // Closes a handle returned by OpenDrive. The result is not examined.
  virtual void CloseDrive(DriveHandle drive) = 0;

  // One synchronous ATA pass-through request: `request` is the input (inputLength bytes,
  // the header) and the output (outputLength bytes, header and data area). On return the
  // data area holds what the drive sent and CurrentTaskFile the drive's output registers,
  // as far as the platform reports them. Returns non-zero when the platform carried the
  // request out.
  virtual int SendAtaPassThrough(DriveHandle drive, AtaRequest& request, std::uint32_t inputLength,
                                 std::uint32_t outputLength, std::uint32_t& bytesReturned) = 0;

  // Writes bytes to standard output exactly as given.
  virtual void WriteOutput(const char* bytes, std::size_t count) = 0;

  // True when standard output is an interactive console (each message is written at once);
  // false for a file or a pipe (output is collected in blocks).
  virtual bool OutputIsConsole() = 0;

  // Waits for one key press on the console's own input, without echo; returns at once when
  // there is no console input to read.
  virtual void WaitForKey() = 0;

  virtual void SleepMilliseconds(std::uint32_t milliseconds) = 0;

  // Converts the drive's model bytes, the terminated text `text`, to wide text in `wide`,
  // which holds `capacity` characters including the terminator, as the system reads such
  // text. Returns the characters written, terminator included, or 0 when it does not fit.
  virtual int WidenModelText(const char* text, wchar_t* wide, int capacity) = 0;
};
