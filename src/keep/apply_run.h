// One run of kestrune-apply: read the file, report its bad lines, then set each present
// disk's level (every disk, or the one device the command line names), all disks side by
// side, and report one line per disk.
//
//   kestrune-apply [--config FILE] [DEVICE]
//   kestrune-apply [--config FILE] --check | --status | --power-change | --watch
//   kestrune-apply [--config FILE] --after-reset DEVICE
//
// --check reads the file and reports its problems without touching a disk; --status shows
// each line's disk and level without changing or waking one; --power-change sets only the
// lines that keep a battery level; --after-reset sets one disk the kernel reset without an
// event; --watch follows the kernel's log for such resets.
#pragma once

#include "keep/keep_system.h"
#include "platform/platform.h"

constexpr char KeepUsageText[] =
    "usage: kestrune-apply [--config FILE] [--check | --status | --power-change | --watch |"
    " [--after-reset] DEVICE]";

// The switches, for the documents that list them.
constexpr const char* KeepSwitches[] = {"--config",       "--check",       "--status",
                                        "--power-change", "--after-reset", "--watch"};

// Exit statuses.
constexpr int KeepExitApplied = 0;     // every line good and every present disk set
constexpr int KeepExitFailed = 1;      // a disk not set, a bad line (--check), or a bad command line
constexpr int KeepExitUnreadable = 2;  // the file could not be read
// A run that set every present disk of the file's good lines, beside bad lines it reported:
// the units take it as success, so a bad line does not leave the system degraded at every
// wake-up (--check still says 1).
constexpr int KeepExitBadLines = 3;

struct KeepOptions {
  bool check = false;
  const char* configPath = nullptr;
  const char* deviceNode = nullptr;  // null: every disk of the file
  bool status = false;
  bool powerChange = false;
  bool afterReset = false;  // deviceNode is given
  bool watch = false;
};

// Reads argv[1..argc-1], with `defaultPath` as the file unless --config names another; false
// for anything but the usage above: at most one of the modes, a DEVICE only alone or with
// --after-reset (which needs one), each switch once.
bool ReadKeepArguments(int argc, const char* const* argv, const char* defaultPath,
                       KeepOptions& options);

// Every mode but --watch, which the program's entry runs as the reset watcher instead.
int RunKeepApply(Platform& platform, const KeepSystem& system, const KeepOptions& options);
