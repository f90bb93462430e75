// The ATA commands the tools send. Each builds its own request, issues exactly one
// pass-through call and returns its success flag (non-zero on success). None prints.
#pragma once

#include <cstdint>

#include "drive/ata_registers.h"
#include "drive/ata_request.h"
#include "drive/drive_data.h"
#include "platform/platform.h"

// Fills a request with the common header and the given registers; the data area is zeroed.
void BuildAtaRequest(AtaRequest& request, const AtaRegisters& registers);

// True when the drive itself ended the command with an error: ERR set in the returned
// Status register while BSY is clear (with BSY set the other bits mean nothing).
bool DriveReportedError(const AtaRequest& request);

// Sends one request by the common sequence and returns its success flag: the pass-through
// call's result, and failure when the drive reported an error.
int SendAtaRequest(Platform& platform, DriveHandle drive, AtaRequest& request);

// True when a failed request ran out of time: the transport returns BSY alone in the Status
// register, since the drive had not finished when the host gave up. A reply that wrote no
// registers leaves the command byte there, and no command of the table is that value.
bool RequestTimedOut(const AtaRequest& request);

// IDENTIFY DEVICE; `identify` receives the 512 data bytes whatever the result. `timedOut`,
// when given, says whether a failure ran out of time.
int GetHddId(Platform& platform, IdentifyData& identify, DriveHandle drive,
             bool* timedOut = nullptr);

// The APM levels SET FEATURES 05h carries; 0 is reserved, and most drives reject it.
constexpr int MinApmLevel = 0;
constexpr int MaxApmLevel = 254;

// SET FEATURES: disables APM when `disable` is non-zero, otherwise enables it at the low
// 8 bits of `level`.
constexpr int SetApmEnable = 0;
constexpr int SetApmDisable = 1;
constexpr std::uint16_t ApmLevelNotUsed = 0;  // the level passed with SetApmDisable
int SetApm(Platform& platform, DriveHandle drive, std::uint16_t level, int disable,
           bool* timedOut = nullptr);

// SMART READ DATA; `smart` receives the first 362 data bytes whatever the result.
int ReadSmartData(Platform& platform, SmartData& smart, DriveHandle drive);

// CHECK POWER MODE, which a drive in Standby answers without spinning up; `mode` receives
// the Sector Count it returns on success (PowerModeStandby or another mode).
int CheckPowerMode(Platform& platform, std::uint8_t& mode, DriveHandle drive);

// SMART RETURN STATUS; `status` is 0 before the request and, on success, 0 when the drive
// reports an exceeded threshold and 1 otherwise.
int GetSmartStatus(Platform& platform, std::uint16_t& status, DriveHandle drive);
