// One run of kestrune-apply: read the file, report its bad lines, then set each present
// disk's level (every disk, or the one device the command line names), all disks side by
// side, and report one line per disk.
//
//   kestrune-apply [--check] [--config FILE] [DEVICE]
//
// --check reads the file and reports its problems without touching a disk.
#pragma once

#include "keep/keep_system.h"
#include "platform/platform.h"

constexpr char KeepUsageText[] = "usage: kestrune-apply [--check] [--config FILE] [DEVICE]";

// Exit statuses.
constexpr int KeepExitApplied = 0;     // every line good and every present disk set
constexpr int KeepExitFailed = 1;      // a bad line, a disk not set, or a bad command line
constexpr int KeepExitUnreadable = 2;  // the file could not be read

struct KeepOptions {
  bool check;
  const char* configPath;
  const char* deviceNode;  // null: every disk of the file
};

// Reads argv[1..argc-1], with `defaultPath` as the file unless --config names another; false
// for anything but the usage above.
bool ReadKeepArguments(int argc, const char* const* argv, const char* defaultPath,
                       KeepOptions& options);

int RunKeepApply(Platform& platform, const KeepSystem& system, const KeepOptions& options);
