// One disk's part of a run, on a thread of its own: take the disk's lock, read the file again
// (the newest file wins), set the level its line keeps, and once more while a save during the
// run changed that level; one line for each level sent.
#pragma once

#include "keep/apply_run.h"
#include "keep/keep_system.h"
#include "keep/kept_levels.h"
#include "platform/platform.h"

constexpr std::size_t LogLineCapacity = 640;

struct DiskJob {
  const KeptDisk* disk;  // the line as the run first read it
  DiskNode node;
  bool onBattery;
  bool failed;
};

struct JobsContext {
  Platform* platform;
  const KeepSystem* system;
  const KeepOptions* options;
  DiskJob* jobs;
};

// RunSideBySide's work: `context` is a JobsContext.
void RunDiskJob(void* context, int index);

void Log(const KeepSystem& system, LogPriority priority, const char* line);
