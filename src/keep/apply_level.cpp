/*
 * Takes one disk from its power state to a checked level, returning at the first step that settles
 * the result. One IdentifyData buffer serves both reads: the first gives `before`, and the read
 * after SET FEATURES overwrites it to give `after`. ReportedLevel turns each read into a
 * KeptLevel, and SameLevel decides whether a command is needed and whether the disk took it.
 */
#include "keep/apply_level.h"

#include "drive/ata_commands.h"
#include "report/disk_identity.h"
#include "report/identify_fields.h"

KeptLevel ReportedLevel(const IdentifyData& identify) {
  if (!IsApmEnabled(identify)) return KeptLevel{true, true, 0};
  return KeptLevel{true, false, GetCurrentApmLevel(identify)};
}

// A level that is not given matches nothing, not even another one not given, so an unknown
// `remembered` cannot keep a disk asleep. Two off settings match whatever their level numbers are.
bool SameLevel(const KeptLevel& a, const KeptLevel& b) {
  return a.given && b.given && a.off == b.off && (a.off || a.level == b.level);
}

ApplyOutcome ApplyKeptLevel(Platform& platform, DriveHandle drive, const ApplyRequest& request) {
  ApplyOutcome outcome{ApplyResult::NoAnswer, KeptLevel{}, KeptLevel{}, false, {}};
  // A disk that does not answer CHECK POWER MODE is taken as awake: IDENTIFY tells the rest.
  std::uint8_t mode = 0;
  outcome.standby = CheckPowerMode(platform, mode, drive) != 0 && mode == PowerModeStandby;
  if (outcome.standby && (request.neverWake || SameLevel(request.remembered, request.level))) {
    outcome.result = ApplyResult::LeftAsleep;
    return outcome;
  }

  IdentifyData identify{};
  bool timedOut = false;
  if (GetHddId(platform, identify, drive, &timedOut) == 0) {
    outcome.result = timedOut ? ApplyResult::TimedOut : ApplyResult::NoAnswer;
    return outcome;
  }
  if (MatchDiskName(identify, request.byIdName) == DiskIdentity::Other) {
    if (!AtaDiskName(identify, outcome.otherName, sizeof outcome.otherName)) {
      outcome.otherName[0] = '\0';
    }
    outcome.result = ApplyResult::OtherDisk;
    return outcome;
  }
  outcome.before = ReportedLevel(identify);
  if (!IsApmSupported(identify)) {
    outcome.result = ApplyResult::ApmNotSupported;
    return outcome;
  }
  if (SameLevel(outcome.before, request.level)) {
    outcome.after = outcome.before;
    outcome.result = ApplyResult::AlreadySet;
    return outcome;
  }

  const KeptLevel& level = request.level;
  int set = level.off ? SetApm(platform, drive, ApmLevelNotUsed, SetApmDisable, &timedOut)
                      : SetApm(platform, drive, level.level, SetApmEnable, &timedOut);
  // A refused command and a disk that no longer answers fail alike on the way back; an
  // IDENTIFY that still answers tells them apart.
  bool answered = GetHddId(platform, identify, drive) != 0;
  if (answered) outcome.after = ReportedLevel(identify);
  // A timeout of the read-back is not in `timedOut`, because that call is not handed the flag.
  if (set == 0) {
    outcome.result = timedOut   ? ApplyResult::TimedOut
                     : answered ? ApplyResult::Aborted
                                : ApplyResult::NoAnswer;
    return outcome;
  }
  if (!answered) {
    outcome.result = ApplyResult::NoReadBack;
    return outcome;
  }
  // With 128 sent and 254 read back, the result is NotTaken although the command succeeded.
  outcome.result = SameLevel(outcome.after, level) ? ApplyResult::Set : ApplyResult::NotTaken;
  return outcome;
}
