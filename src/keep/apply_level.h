// Setting one disk's kept level: CHECK POWER MODE, so a disk in standby whose level is known
// to be right is not woken; IDENTIFY for the disk's identity, whether it has APM and the
// level it has; SET FEATURES only when that level is not the one kept, then IDENTIFY again to
// see that the disk took it.
#pragma once

#include "drive/drive_data.h"
#include "keep/kept_levels.h"
#include "platform/platform.h"

enum class ApplyResult {
  Set,              // the disk reports the level sent
  AlreadySet,       // the disk had the level: nothing set
  LeftAsleep,       // in standby, not woken (`standby`): nothing but CHECK POWER MODE sent
  NotTaken,         // the command succeeded but the disk reports another level (`after`)
  ApmNotSupported,  // nothing sent
  Aborted,          // the disk refused SET FEATURES and still answers IDENTIFY
  TimedOut,         // a command ran out of time
  NoAnswer,         // the disk answered neither IDENTIFY nor SET FEATURES
  NoReadBack,       // SET FEATURES succeeded, IDENTIFY afterwards did not
  OtherDisk,        // the device is not the disk the line names: nothing set
};

struct ApplyRequest {
  KeptLevel level;       // given: off or 1..254
  const char* byIdName;  // the line's disk, checked against the disk's IDENTIFY
  // The level the disk was last set to, when the run knows it still holds (given): a disk
  // in standby keeps it, so one kept at `level` is left asleep.
  KeptLevel remembered;
  bool neverWake;  // leave a disk in standby asleep whatever it holds
};

struct ApplyOutcome {
  ApplyResult result;
  KeptLevel before;  // given when the first IDENTIFY answered
  KeptLevel after;   // given when the last IDENTIFY answered
  bool standby;      // CHECK POWER MODE found the disk in standby
  // For OtherDisk: the disk's own "ata-" name, or empty when its fields do not make one.
  char otherName[96];
};

// Sends the commands to an open drive.
ApplyOutcome ApplyKeptLevel(Platform& platform, DriveHandle drive, const ApplyRequest& request);

// The level an IDENTIFY block reports: off unless the APM-enabled bit is set.
KeptLevel ReportedLevel(const IdentifyData& identify);

// Whether two given levels are the same setting.
bool SameLevel(const KeptLevel& a, const KeptLevel& b);
