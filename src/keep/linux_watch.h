// kestrune-apply --watch on Linux: the kernel's log from /dev/kmsg, the disks of an ATA port
// from sysfs, and each after-reset run started as a process of its own.
#pragma once

#include "keep/apply_run.h"
#include "keep/keep_system.h"

int RunLinuxResetWatch(const KeepSystem& system, const KeepOptions& options);
