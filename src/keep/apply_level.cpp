#include "keep/apply_level.h"

#include "drive/ata_commands.h"
#include "report/identify_fields.h"

KeptLevel ReportedLevel(const IdentifyData& identify) {
  if (!IsApmEnabled(identify)) return KeptLevel{true, true, 0};
  return KeptLevel{true, false, GetCurrentApmLevel(identify)};
}

ApplyOutcome ApplyKeptLevel(Platform& platform, DriveHandle drive, KeptLevel level) {
  ApplyOutcome outcome{ApplyResult::NoAnswer, KeptLevel{}, KeptLevel{}};
  IdentifyData identify{};
  if (GetHddId(platform, identify, drive) == 0) return outcome;
  outcome.before = ReportedLevel(identify);
  if (!IsApmSupported(identify)) {
    outcome.result = ApplyResult::ApmNotSupported;
    return outcome;
  }

  int set = level.off ? SetApm(platform, drive, ApmLevelNotUsed, SetApmDisable)
                      : SetApm(platform, drive, level.level, SetApmEnable);
  // A refused command and a disk that no longer answers fail alike on the way back; an
  // IDENTIFY that still answers tells them apart.
  bool answered = GetHddId(platform, identify, drive) != 0;
  if (answered) outcome.after = ReportedLevel(identify);
  if (set == 0) {
    outcome.result = answered ? ApplyResult::Aborted : ApplyResult::NoAnswer;
    return outcome;
  }
  if (!answered) {
    outcome.result = ApplyResult::NoReadBack;
    return outcome;
  }
  bool taken = outcome.after.off == level.off && (level.off || outcome.after.level == level.level);
  outcome.result = taken ? ApplyResult::Set : ApplyResult::NotTaken;
  return outcome;
}
