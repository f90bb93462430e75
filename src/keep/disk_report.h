// The one line that says how a disk went.
#pragma once

#include "keep/apply_level.h"
#include "keep/keep_system.h"

struct DiskLine {
  const char* name;  // the line's by-id name
  const char* node;  // "/dev/sda"
  bool onBattery;    // the level sent is the line's battery level
  bool afterReset;   // the kernel reset the disk with no event: say what it was found at
};

struct LevelText {
  char text[16];
};

// "off" or "level N".
LevelText DescribeLevel(const KeptLevel& level);

void ReportDisk(const KeepSystem& system, const DiskLine& disk, const KeptLevel& sent,
                const ApplyOutcome& outcome);
