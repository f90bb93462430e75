#include "keep/apply_run.h"

#include <cstdio>
#include <cstring>

#include "keep/disk_job.h"
#include "keep/keep_status.h"
#include "keep/kept_levels.h"
#include "keep/level_choice.h"
#include "platform/posix/side_by_side.h"

namespace {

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
    if (earlier != 0 || found[d] == FindDiskResult::NotADisk ||
        found[d] == FindDiskResult::NotAta) {
      KeptProblem problem = earlier != 0                         ? KeptProblem::SameDisk
                            : found[d] == FindDiskResult::NotAta ? KeptProblem::NotAnAtaDisk
                                                                 : KeptProblem::NotAWholeDisk;
      AddKeptProblem(file, file.disks[d].line, problem, earlier);
      DropDisk(file, nodes, found, d);
      continue;
    }
    ++d;
  }
  SortProblems(file);
  // A run for one disk leaves the file's bad lines to the runs of the whole file, which
  // report them once an event, and fails only for its own disk.
  bool oneDisk = options.deviceNode != nullptr;
  if (!oneDisk) ReportProblems(system, options.configPath, file);
  bool failed = !oneDisk && (file.problemCount > 0 || file.problemsNotKept > 0);
  if (options.check) {
    // What a run will say of each good line's disk that is not there now.
    for (int d = 0; d < file.diskCount; ++d) {
      if (found[d] != FindDiskResult::Absent) continue;
      char line[LogLineCapacity];
      std::snprintf(line, sizeof line,
                    "%s:%d: %s: not present: no such link now in %s (or a name mistyped)",
                    options.configPath, file.disks[d].line, file.disks[d].name, DiskByIdFolder);
      Log(system, LogPriority::Info, line);
    }
    return failed ? KeepExitFailed : KeepExitApplied;
  }
  if (options.status) return ShowKeptStatus(platform, system, file, nodes, found);

  DiskNode only{};
  if (oneDisk && !system.identifyNode(system.context, options.deviceNode, only)) {
    char line[LogLineCapacity];
    std::snprintf(line, sizeof line, "%s: not a block device", options.deviceNode);
    Log(system, LogPriority::Error, line);
    return KeepExitFailed;
  }

  // The power source matters only to a line with a battery level: read it for those alone.
  bool batteryLevelGiven = false;
  for (int d = 0; d < file.diskCount; ++d) {
    if (found[d] != FindDiskResult::Found || !file.disks[d].batteryLevel.given) continue;
    if (!oneDisk || nodes[d].number == only.number) batteryLevelGiven = true;
  }
  bool onBattery = batteryLevelGiven && system.onBattery(system.context);
  DiskJob jobs[KeptDisksCapacity];
  int jobCount = 0;
  for (int d = 0; d < file.diskCount; ++d) {
    const KeptDisk& disk = file.disks[d];
    // A change of power source changes only the lines that keep a battery level.
    if (options.powerChange && !disk.batteryLevel.given) continue;
    if (oneDisk) {
      if (found[d] != FindDiskResult::Found || nodes[d].number != only.number) continue;
    } else if (found[d] != FindDiskResult::Found) {
      char line[LogLineCapacity];
      std::snprintf(line, sizeof line, "%s: not present", disk.name);
      Log(system, LogPriority::Info, line);
      continue;
    }
    jobs[jobCount++] = DiskJob{&disk, nodes[d], onBattery, false};
  }
  if (oneDisk && jobCount == 0) {
    char line[LogLineCapacity];
    if (only.partition) {
      std::snprintf(line, sizeof line, "%s: a partition: the lines of %s name whole disks",
                    options.deviceNode, options.configPath);
    } else {
      std::snprintf(line, sizeof line, "%s: no line in %s names this disk", options.deviceNode,
                    options.configPath);
    }
    Log(system, LogPriority::Info, line);
    return KeepExitApplied;
  }
  JobsContext context{&platform, &system, &options, jobs};
  RunSideBySide(jobCount, &RunDiskJob, &context);
  bool diskFailed = false;
  for (int j = 0; j < jobCount; ++j) diskFailed = diskFailed || jobs[j].failed;
  if (diskFailed) return KeepExitFailed;
  return failed ? KeepExitBadLines : KeepExitApplied;
}
