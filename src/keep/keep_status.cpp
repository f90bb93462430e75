/*
 * Compares each line's kept level with what its disk holds, without sending any command that sets
 * a level. LookAtDisk runs for the disks side by side and leaves its finding in that disk's
 * StatusJob. ShowKeptStatus then goes through the jobs in file order, prints one line for each and
 * folds the agreements into the exit status. Printing waits until the looking is done, so the
 * order of the lines does not depend on which disk answers first.
 */
#include "keep/keep_status.h"

#include <cstdio>
#include <cstring>

#include "drive/ata_commands.h"
#include "keep/apply_level.h"
#include "keep/apply_run.h"
#include "keep/disk_job.h"
#include "keep/disk_report.h"
#include "keep/level_choice.h"
#include "platform/posix/side_by_side.h"
#include "report/disk_identity.h"
#include "report/identify_fields.h"

namespace {

// The values from NoAnswer to NoApm, and Awake, come only after CHECK POWER MODE found the disk
// not in standby, which is why their lines can say "active or idle".
enum class Seen {
  NotPresent,
  NotOpened,
  NoAnswer,
  OtherDisk,
  NoApm,
  Standby,  // `level` given when the level last set on it is known
  Awake,
};

// The pointers refer to the caller's file and node arrays, which must outlive the jobs.
struct StatusJob {
  const KeptDisk* disk;
  const DiskNode* node;
  bool present;
  Seen seen;
  bool modeKnown;  // CHECK POWER MODE answered
  KeptLevel level;
};

struct StatusContext {
  Platform* platform;
  const KeepSystem* system;
  StatusJob* jobs;
};

void LookAtDisk(void* context, int index) {
  StatusContext& status = *static_cast<StatusContext*>(context);
  StatusJob& job = status.jobs[index];
  const KeepSystem& system = *status.system;
  // `seen` was preset to NotPresent, so an absent disk needs no more work.
  if (!job.present) return;
  DriveHandle drive = system.openDisk(system.context, *job.node);
  if (drive == InvalidDriveHandle) {
    job.seen = Seen::NotOpened;
    return;
  }
  Platform& platform = *status.platform;
  std::uint8_t mode = 0;
  job.modeKnown = CheckPowerMode(platform, mode, drive) != 0;
  // An unanswered CHECK POWER MODE is treated like standby here, whereas ApplyKeptLevel goes on to
  // IDENTIFY: a mere look must not risk waking the disk.
  if (!job.modeKnown || mode == PowerModeStandby) {
    // Not woken to look: the level last set holds while it sleeps, when it is known.
    job.seen = Seen::Standby;
    // With the mode unknown the recalled level is not even asked for, since it is trusted only for
    // a disk known to be asleep.
    if (!job.modeKnown || !system.recallLevel(system.context, job.disk->name, drive, job.level)) {
      job.level = KeptLevel{};
    }
  } else {
    IdentifyData identify{};
    if (GetHddId(platform, identify, drive) == 0) {
      job.seen = Seen::NoAnswer;
    } else if (MatchDiskName(identify, job.disk->name) == DiskIdentity::Other) {
      job.seen = Seen::OtherDisk;
    } else if (!IsApmSupported(identify)) {
      job.seen = Seen::NoApm;
    } else {
      job.seen = Seen::Awake;
      job.level = ReportedLevel(identify);
    }
  }
  platform.CloseDrive(drive);
}

// Status lines are the answer the user asked for, so they go to the tool's output and not through
// Log.
void Print(Platform& platform, const char* line) {
  platform.WriteOutput(line, std::strlen(line));
  platform.WriteOutput("\n", 1);
}

}  // namespace

int ShowKeptStatus(Platform& platform, const KeepSystem& system, const KeptFile& file,
                   const DiskNode* nodes, const FindDiskResult* found) {
  // Read whatever the lines keep: each line names the source its level is for.
  bool onBattery = system.onBattery(system.context);
  PowerSource source = onBattery ? PowerSource::Battery : PowerSource::Mains;

  StatusJob jobs[KeptDisksCapacity];
  for (int d = 0; d < file.diskCount; ++d) {
    bool present = found[d] == FindDiskResult::Found;
    jobs[d] = StatusJob{&file.disks[d], &nodes[d], present, Seen::NotPresent, false, KeptLevel{}};
  }
  StatusContext context{&platform, &system, jobs};
  // The jobs and their context live on this stack frame and are read just below, so this call must
  // not return before every job has ended.
  RunSideBySide(file.diskCount, &LookAtDisk, &context);

  bool allAgree = true;
  for (int d = 0; d < file.diskCount; ++d) {
    const StatusJob& job = jobs[d];
    KeptLevel kept = ChooseKeptLevel(*job.disk, source);
    char keptText[48];
    // The temporary LevelText lasts until the end of this statement, so its text can be passed on
    // but must not be kept by pointer.
    std::snprintf(keptText, sizeof keptText, "kept %s on %s", DescribeLevel(kept).text,
                  onBattery ? "battery" : "mains");
    char line[LogLineCapacity];
    const char* name = job.disk->name;
    const char* node = job.node->path;
    // Stays true for a disk that is not present: its absence alone does not make the status fail.
    bool agrees = true;
    switch (job.seen) {
      case Seen::NotPresent:
        std::snprintf(line, sizeof line, "%s: not present, %s", name, keptText);
        break;
      case Seen::NotOpened:
        agrees = false;
        std::snprintf(line, sizeof line, "%s: %s, cannot be opened, %s: not known", name, node,
                      keptText);
        break;
      case Seen::NoAnswer:
        agrees = false;
        std::snprintf(line, sizeof line, "%s: %s, active or idle, did not answer, %s: not known",
                      name, node, keptText);
        break;
      case Seen::OtherDisk:
        agrees = false;
        std::snprintf(line, sizeof line, "%s: %s, active or idle, another disk, %s: differs", name,
                      node, keptText);
        break;
      case Seen::NoApm:
        agrees = false;
        std::snprintf(line, sizeof line, "%s: %s, active or idle, no APM, %s: differs", name, node,
                      keptText);
        break;
      case Seen::Standby:
        // The level is the one recalled, not one read from the disk, hence "as last set" in the
        // line.
        if (job.level.given) {
          agrees = SameLevel(job.level, kept);
          std::snprintf(line, sizeof line, "%s: %s, standby, %s as last set, %s: %s", name, node,
                        DescribeLevel(job.level).text, keptText, agrees ? "agrees" : "differs");
        } else {
          // `agrees` turns false only where a level was compared or the disk could not be judged
          // awake; this line leaves it as it was.
          std::snprintf(line, sizeof line, "%s: %s, %s, level unknown (not woken), %s: not known",
                        name, node, job.modeKnown ? "standby" : "power mode unknown", keptText);
        }
        break;
      case Seen::Awake:
        agrees = SameLevel(job.level, kept);
        std::snprintf(line, sizeof line, "%s: %s, active or idle, %s, %s: %s", name, node,
                      DescribeLevel(job.level).text, keptText, agrees ? "agrees" : "differs");
        break;
    }
    allAgree = allAgree && agrees;
    Print(platform, line);
  }
  // With three disks of which two agree and one reports 128 against a kept 254, the status is
  // KeepExitFailed.
  return allAgree ? KeepExitApplied : KeepExitFailed;
}
