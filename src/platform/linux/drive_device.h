// The physical drives on Linux: drive N is the SCSI disk /dev/sd + ('a' + N), and each ATA
// request reaches it as one SG_IO call.
#pragma once

#include <cstddef>

#include "platform/platform.h"

struct AtaRequest;

constexpr std::size_t DriveDeviceNameCapacity = 16;

// Writes the device name of "\\.\PhysicalDriveN" (N the path's final character, a digit)
// into `name`. Returns false when the path does not end in a digit.
bool DriveDeviceName(const wchar_t* drivePath, char (&name)[DriveDeviceNameCapacity]);

// Opens the drive's device for reading and writing; InvalidDriveHandle on any failure.
DriveHandle OpenDriveDevice(const wchar_t* drivePath);
void CloseDriveDevice(DriveHandle drive);

// Sends the request as one SG_IO ATA PASS-THROUGH (16) call. On success the data area holds
// what the drive sent and CurrentTaskFile the drive's output registers when the reply carries
// them (left as sent otherwise). Returns non-zero when the request was carried out; a command
// the transport does not know fails without touching the device.
int SendSatRequest(DriveHandle drive, AtaRequest& request);
