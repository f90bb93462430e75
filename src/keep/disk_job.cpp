/*
 * Runs one disk's job under that disk's lock: RunDiskJob locks and opens the disk, and
 * SetNewestLevel loops over reading the file, applying the level and reporting it. Each job writes
 * only its own `failed`, which the run reads once the jobs are over. The remembered level is
 * dropped or renewed after each attempt, so that a later run can tell whether a sleeping disk may
 * be left alone.
 */
#include "keep/disk_job.h"

#include <cstdio>
#include <cstring>

#include "keep/apply_level.h"
#include "keep/disk_report.h"
#include "keep/level_choice.h"

namespace {

// A save during a run is applied once more; saves that keep coming are left to the next run.
constexpr int MaxRounds = 3;

// Gone means the file was read but no good line has the name; Unreadable says nothing about the
// line.
enum class LineFound { Found, Gone, Unreadable };

// The level the newest file keeps for `name`.
LineFound ReadLineAgain(const KeepSystem& system, const char* path, const char* name,
                        PowerSource source, KeptLevel& level) {
  std::uint8_t bytes[KeptFileMaxBytes];
  std::size_t size = 0;
  char reason[SystemReasonCapacity] = {};
  if (system.readFile(system.context, path, bytes, sizeof bytes, size, reason) !=
      ReadFileResult::Read) {
    // `level` is left untouched here and when the line is gone, so the caller's preset value
    // survives.
    return LineFound::Unreadable;
  }
  KeptFile file;
  ReadKeptFile(bytes, size, file);
  for (int d = 0; d < file.diskCount; ++d) {
    if (std::strcmp(file.disks[d].name, name) != 0) continue;
    level = ChooseKeptLevel(file.disks[d], source);
    return LineFound::Found;
  }
  return LineFound::Gone;
}

// A disk left asleep counts as a success, so it does not make the run fail.
bool Succeeded(ApplyResult result) {
  return result == ApplyResult::Set || result == ApplyResult::AlreadySet ||
         result == ApplyResult::LeftAsleep;
}

// Sets the disk, open as `drive`, to the newest level; false when a round failed.
bool SetNewestLevel(const JobsContext& jobs, DiskJob& job, DriveHandle drive) {
  const KeepSystem& system = *jobs.system;
  const KeepOptions& options = *jobs.options;
  const char* name = job.disk->name;
  PowerSource source = job.onBattery ? PowerSource::Battery : PowerSource::Mains;
  KeptLevel applied{};
  for (int round = 0; round < MaxRounds; ++round) {
    // Preset from the line as first read: if the file cannot be read in the first round, this
    // level is applied.
    KeptLevel wanted = ChooseKeptLevel(*job.disk, source);
    LineFound found = ReadLineAgain(system, options.configPath, name, source, wanted);
    if (found == LineFound::Gone) {
      char line[LogLineCapacity];
      std::snprintf(line, sizeof line, "%s (%s): not set: its line left %s during the run", name,
                    job.node.path, options.configPath);
      Log(system, LogPriority::Info, line);
      return true;
    }
    // Say 128 was set and a save then changed the line to 200: round 1 sees 200 against 128 and
    // applies it, and round 2 sees 200 again and ends. A file that turns unreadable after a
    // successful round also ends the job well.
    if (round > 0 && (found != LineFound::Found || SameLevel(wanted, applied))) return true;

    // A reset loses the level: what was remembered of the disk no longer holds.
    KeptLevel remembered{};
    if (options.afterReset) {
      system.rememberLevel(system.context, name, drive, nullptr);
    } else if (!system.recallLevel(system.context, name, drive, remembered)) {
      remembered = KeptLevel{};
    }
    ApplyRequest request{wanted, name, remembered, options.afterReset};
    ApplyOutcome outcome = ApplyKeptLevel(*jobs.platform, drive, request);
    ReportDisk(system,
               DiskLine{name, job.node.path, job.onBattery && job.disk->batteryLevel.given,
                        options.afterReset},
               wanted, outcome);
    if (outcome.result == ApplyResult::Set || outcome.result == ApplyResult::AlreadySet) {
      // Either result means IDENTIFY has just shown this level, so it is what a later run may rely
      // on.
      system.rememberLevel(system.context, name, drive, &wanted);
    } else if (outcome.result != ApplyResult::LeftAsleep) {
      // After a failure the disk's level is in doubt, so the record goes. LeftAsleep reaches
      // neither branch, as nothing was sent that could change the level.
      system.rememberLevel(system.context, name, drive, nullptr);
    }
    if (!Succeeded(outcome.result)) return false;
    applied = wanted;
  }
  return true;
}

}  // namespace

void Log(const KeepSystem& system, LogPriority priority, const char* line) {
  system.log(system.context, priority, line);
}

void RunDiskJob(void* context, int index) {
  const JobsContext& jobs = *static_cast<JobsContext*>(context);
  DiskJob& job = jobs.jobs[index];
  const KeepSystem& system = *jobs.system;
  char line[LogLineCapacity];
  int lock = -1;
  // Taken before the file is read again, so a run that waited for another one works from the line
  // as it stands after the wait.
  DiskLock taken = system.lockDisk(system.context, job.disk->name, lock);
  if (taken != DiskLock::Taken) {
    std::snprintf(line, sizeof line, "%s (%s): not set: %s", job.disk->name, job.node.path,
                  taken == DiskLock::Busy ? "another run held the disk too long"
                                          : "its lock in the run folder cannot be taken");
    Log(system, LogPriority::Error, line);
    job.failed = true;
    return;
  }
  DriveHandle drive = system.openDisk(system.context, job.node);
  if (drive == InvalidDriveHandle) {
    std::snprintf(line, sizeof line, "%s (%s): not set: the device cannot be opened",
                  job.disk->name, job.node.path);
    Log(system, LogPriority::Error, line);
    job.failed = true;
  } else {
    job.failed = !SetNewestLevel(jobs, job, drive);
    // The drive is closed before the lock is given up, so the next holder does not overlap with
    // this handle.
    jobs.platform->CloseDrive(drive);
  }
  system.unlockDisk(system.context, lock);
}
