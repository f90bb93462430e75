// Setting one disk's kept level: IDENTIFY for the level it had and whether it has APM, SET
// FEATURES, then IDENTIFY again to see that the disk took it.
#pragma once

#include "drive/drive_data.h"
#include "keep/kept_levels.h"
#include "platform/platform.h"

enum class ApplyResult {
  Set,              // the disk reports the level sent
  NotTaken,         // the command succeeded but the disk reports another level (`after`)
  ApmNotSupported,  // nothing sent
  Aborted,          // the disk refused SET FEATURES and still answers IDENTIFY
  NoAnswer,         // the disk answered neither IDENTIFY nor SET FEATURES
  NoReadBack,       // SET FEATURES succeeded, IDENTIFY afterwards did not
};

struct ApplyOutcome {
  ApplyResult result;
  KeptLevel before;  // given when the first IDENTIFY answered
  KeptLevel after;   // given when the last IDENTIFY answered
};

// Sends the commands to an open drive; `level` is given (off or 1..254).
ApplyOutcome ApplyKeptLevel(Platform& platform, DriveHandle drive, KeptLevel level);

// The level an IDENTIFY block reports: off unless the APM-enabled bit is set.
KeptLevel ReportedLevel(const IdentifyData& identify);
