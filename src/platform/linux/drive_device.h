// The physical drives on Linux: drive N is the SCSI disk /dev/sd + ('a' + N), and each ATA
// request reaches it as one SG_IO call.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/linux_calls.h"
#include "platform/platform.h"

struct AtaRequest;

constexpr std::size_t DriveDeviceNameCapacity = 16;

// The flags of the drive's open: read-only (SG_IO needs CAP_SYS_RAWIO either way, a
// write-protected disk then opens, and no close-after-write makes udev re-probe the disk);
// O_NONBLOCK so neither a removable device without a medium nor a FIFO waits.
constexpr int DriveOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Writes the device name of "\\.\PhysicalDriveN" (N the path's final character, a digit)
// into `name`. Returns false when the path does not end in a digit.
bool DriveDeviceName(const wchar_t* drivePath, char (&name)[DriveDeviceNameCapacity]);

// Opens the drive's device read-only; InvalidDriveHandle on any failure, and for anything
// that is not a block device (a file, FIFO or directory at the device's name).
DriveHandle OpenDriveDevice(const LinuxCalls& calls, const wchar_t* drivePath);
// The same for a device node named by its path ("/dev/sda").
DriveHandle OpenDeviceNode(const LinuxCalls& calls, const char* node);
void CloseDriveDevice(const LinuxCalls& calls, DriveHandle drive);

// Sends the request as one SG_IO ATA PASS-THROUGH (16) call. CurrentTaskFile receives the
// drive's output registers when the reply carries them (left as sent otherwise) and the data
// area what the drive sent. Returns non-zero when the request was carried out and its reply
// is complete: a data-in command moved its whole block, and a command sent with CK_COND got
// its registers back. A command the transport does not know fails without touching the
// device. A request that ran out of time fails with BSY set in the returned Status register.
int SendSatRequest(const LinuxCalls& calls, DriveHandle drive, AtaRequest& request);
