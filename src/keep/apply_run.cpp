#include "keep/apply_run.h"

#include <cstdio>
#include <cstring>

#include "keep/apply_level.h"
#include "keep/kept_levels.h"
#include "keep/level_choice.h"
#include "platform/posix/side_by_side.h"

namespace {

constexpr std::size_t LogLineCapacity = 640;

// One disk to set, and how it went.
struct DiskJob {
  const KeptDisk* disk;
  DiskNode node;
  KeptLevel level;
  bool onBattery;
  bool failed;
};

struct JobsContext {
  Platform* platform;
  const KeepSystem* system;
  DiskJob* jobs;
};

struct LevelText {
  char text[16];
};

LevelText DescribeLevel(const KeptLevel& level) {
  LevelText described{};
  if (level.off) {
    std::snprintf(described.text, sizeof described.text, "off");
  } else {
    std::snprintf(described.text, sizeof described.text, "level %u", unsigned{level.level});
  }
  return described;
}

void Log(const KeepSystem& system, LogPriority priority, const char* line) {
  system.log(system.context, priority, line);
}

// The one line that says how a disk went.
void ReportDisk(const KeepSystem& system, const DiskJob& job, const ApplyOutcome& outcome) {
  char line[LogLineCapacity];
  int used = std::snprintf(line, sizeof line, "%s (%s): ", job.disk->name, job.node.path);
  std::size_t at = used > 0 ? static_cast<std::size_t>(used) : 0;
  if (at >= sizeof line) at = sizeof line - 1;
  char* rest = line + at;
  std::size_t room = sizeof line - at;
  const char* battery = job.onBattery && job.disk->batteryLevel.given ? " on battery" : "";
  LevelText sent = DescribeLevel(job.level);
  LevelText before = DescribeLevel(outcome.before);
  LevelText after = DescribeLevel(outcome.after);
  LogPriority priority = LogPriority::Error;
  switch (outcome.result) {
    case ApplyResult::Set:
      priority = LogPriority::Info;
      if (job.level.off) {
        std::snprintf(rest, room, "APM switched off%s (was %s)", battery, before.text);
      } else {
        std::snprintf(rest, room, "APM %s set%s (was %s)", sent.text, battery, before.text);
      }
      break;
    case ApplyResult::NotTaken:
      std::snprintf(rest, room, "APM %s%s not taken: the disk reports %s (was %s)", sent.text,
                    battery, after.text, before.text);
      break;
    case ApplyResult::ApmNotSupported:
      std::snprintf(rest, room, "not set: APM is not supported");
      break;
    case ApplyResult::Aborted:
      std::snprintf(rest, room, "APM %s%s not set: the disk aborted the command (was %s)",
                    sent.text, battery, before.text);
      break;
    case ApplyResult::NoAnswer:
      std::snprintf(rest, room, "not set: the disk did not answer");
      break;
    case ApplyResult::NoReadBack:
      std::snprintf(rest, room, "APM %s%s sent, but the disk did not answer when read back",
                    sent.text, battery);
      break;
  }
  Log(system, priority, line);
}

void ApplyJob(void* context, int index) {
  JobsContext& jobs = *static_cast<JobsContext*>(context);
  DiskJob& job = jobs.jobs[index];
  const KeepSystem& system = *jobs.system;
  DriveHandle drive = system.openDisk(system.context, job.node);
  if (drive == InvalidDriveHandle) {
    char line[LogLineCapacity];
    std::snprintf(line, sizeof line, "%s (%s): not set: the device cannot be opened",
                  job.disk->name, job.node.path);
    Log(system, LogPriority::Error, line);
    job.failed = true;
    return;
  }
  ApplyOutcome outcome = ApplyKeptLevel(*jobs.platform, drive, job.level);
  jobs.platform->CloseDrive(drive);
  job.failed = outcome.result != ApplyResult::Set;
  ReportDisk(system, job, outcome);
}

// Problems in the order of their lines, as a reader of the file expects them.
void SortProblems(KeptFile& file) {
  for (int i = 1; i < file.problemCount; ++i) {
    KeptLineProblem moved = file.problems[i];
    int j = i;
    for (; j > 0 && file.problems[j - 1].line > moved.line; --j) {
      file.problems[j] = file.problems[j - 1];
    }
    file.problems[j] = moved;
  }
}

void ReportProblems(const KeepSystem& system, const char* path, const KeptFile& file) {
  for (int i = 0; i < file.problemCount; ++i) {
    const KeptLineProblem& problem = file.problems[i];
    char line[LogLineCapacity];
    if (problem.problem == KeptProblem::SameDisk) {
      std::snprintf(line, sizeof line, "%s:%d: %s %d", path, problem.line,
                    KeptProblemText(problem.problem), problem.otherLine);
    } else {
      std::snprintf(line, sizeof line, "%s:%d: %s", path, problem.line,
                    KeptProblemText(problem.problem));
    }
    Log(system, LogPriority::Error, line);
  }
  if (file.problemsNotKept > 0) {
    char line[LogLineCapacity];
    std::snprintf(line, sizeof line, "%s: %d more bad lines", path, file.problemsNotKept);
    Log(system, LogPriority::Error, line);
  }
}

// Moves the disk at `index` out of the good lines, keeping the others' order.
void DropDisk(KeptFile& file, DiskNode* nodes, FindDiskResult* found, int index) {
  for (int i = index; i + 1 < file.diskCount; ++i) {
    file.disks[i] = file.disks[i + 1];
    nodes[i] = nodes[i + 1];
    found[i] = found[i + 1];
  }
  --file.diskCount;
}

}  // namespace

bool ReadKeepArguments(int argc, const char* const* argv, const char* defaultPath,
                       KeepOptions& options) {
  options = KeepOptions{false, defaultPath, nullptr, false, false, false, false};
  struct Mode {
    const char* name;
    bool* set;
  };
  const Mode modes[] = {{"--check", &options.check},
                        {"--status", &options.status},
                        {"--power-change", &options.powerChange},
                        {"--after-reset", &options.afterReset},
                        {"--watch", &options.watch}};
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    bool known = false;
    for (const Mode& mode : modes) {
      if (std::strcmp(argument, mode.name) != 0) continue;
      *mode.set = true;
      known = true;
    }
    if (known) continue;
    if (std::strcmp(argument, "--config") == 0 && i + 1 < argc) {
      options.configPath = argv[++i];
    } else if (argument[0] == '/' && options.deviceNode == nullptr) {
      options.deviceNode = argument;
    } else {
      return false;
    }
  }
  int modeCount = 0;
  for (const Mode& mode : modes) modeCount += *mode.set ? 1 : 0;
  if (modeCount > 1) return false;
  // A device is the one disk of a plain run or of --after-reset, which names one always.
  bool deviceAllowed = modeCount == 0 || options.afterReset;
  if (options.deviceNode != nullptr && !deviceAllowed) return false;
  return !options.afterReset || options.deviceNode != nullptr;
}

int RunKeepApply(Platform& platform, const KeepSystem& system, const KeepOptions& options) {
  static_assert(KeptFileMaxBytes <= 65536, "the file's bytes live on the stack");
  std::uint8_t bytes[KeptFileMaxBytes];
  std::size_t size = 0;
  char reason[SystemReasonCapacity] = {};
  ReadFileResult read =
      system.readFile(system.context, options.configPath, bytes, sizeof bytes, size, reason);
  if (read != ReadFileResult::Read) {
    char line[LogLineCapacity];
    if (read == ReadFileResult::TooLarge) {
      std::snprintf(line, sizeof line, "%s: not read: larger than %zu bytes", options.configPath,
                    KeptFileMaxBytes);
    } else {
      std::snprintf(line, sizeof line, "%s: cannot be read: %s", options.configPath, reason);
    }
    Log(system, LogPriority::Error, line);
    return KeepExitUnreadable;
  }

  KeptFile file;
  ReadKeptFile(bytes, size, file);

  // Where each name leads. A line that reaches the disk of an earlier good line by another
  // name is bad, as is one whose link leads to no whole disk.
  DiskNode nodes[KeptDisksCapacity] = {};
  FindDiskResult found[KeptDisksCapacity] = {};
  for (int d = 0; d < file.diskCount; ++d) {
    nodes[d] = DiskNode{};
    found[d] = system.findDisk(system.context, file.disks[d].name, nodes[d]);
  }
  for (int d = 0; d < file.diskCount;) {
    int earlier = 0;
    if (found[d] == FindDiskResult::Found) {
      for (int e = 0; e < d && earlier == 0; ++e) {
        if (found[e] == FindDiskResult::Found && nodes[e].number == nodes[d].number) {
          earlier = file.disks[e].line;
        }
      }
    }
    if (earlier != 0 || found[d] == FindDiskResult::NotADisk) {
      AddKeptProblem(file, file.disks[d].line,
                     earlier != 0 ? KeptProblem::SameDisk : KeptProblem::NotAWholeDisk, earlier);
      DropDisk(file, nodes, found, d);
      continue;
    }
    ++d;
  }
  SortProblems(file);
  ReportProblems(system, options.configPath, file);
  bool failed = file.problemCount > 0 || file.problemsNotKept > 0;
  if (options.check) return failed ? KeepExitFailed : KeepExitApplied;
  if (options.status || options.watch) {
    Log(system, LogPriority::Error, "this mode is not built in yet");
    return KeepExitFailed;
  }

  DiskNode only{};
  if (options.deviceNode != nullptr &&
      !system.identifyNode(system.context, options.deviceNode, only)) {
    char line[LogLineCapacity];
    std::snprintf(line, sizeof line, "%s: not a block device", options.deviceNode);
    Log(system, LogPriority::Error, line);
    return KeepExitFailed;
  }

  // The power source matters only to a line with a battery level: read it for those alone.
  bool batteryLevelGiven = false;
  for (int d = 0; d < file.diskCount; ++d) {
    if (found[d] != FindDiskResult::Found || !file.disks[d].batteryLevel.given) continue;
    if (options.deviceNode == nullptr || nodes[d].number == only.number) batteryLevelGiven = true;
  }
  bool onBattery = batteryLevelGiven && system.onBattery(system.context);
  PowerSource source = onBattery ? PowerSource::Battery : PowerSource::Mains;
  DiskJob jobs[KeptDisksCapacity];
  int jobCount = 0;
  for (int d = 0; d < file.diskCount; ++d) {
    const KeptDisk& disk = file.disks[d];
    // A change of power source changes only the lines that keep a battery level.
    if (options.powerChange && !disk.batteryLevel.given) continue;
    if (options.deviceNode != nullptr) {
      if (found[d] != FindDiskResult::Found || nodes[d].number != only.number) continue;
    } else if (found[d] != FindDiskResult::Found) {
      char line[LogLineCapacity];
      std::snprintf(line, sizeof line, "%s: not present", disk.name);
      Log(system, LogPriority::Info, line);
      continue;
    }
    jobs[jobCount++] = DiskJob{&disk, nodes[d], ChooseKeptLevel(disk, source), onBattery, false};
  }
  JobsContext context{&platform, &system, jobs};
  RunSideBySide(jobCount, &ApplyJob, &context);
  for (int j = 0; j < jobCount; ++j) failed = failed || jobs[j].failed;
  return failed ? KeepExitFailed : KeepExitApplied;
}
