// kestrune-apply --status: one line per disk line of the file on standard output, saying
// where the disk is, its power mode, the level it has and the level kept for the power source
// now, and whether they agree. It sends CHECK POWER MODE to every present disk and IDENTIFY
// only to one active or idle: it changes no disk and wakes none.
//
//   ata-A: /dev/sda, active or idle, level 128, kept level 128 on mains: agrees
//   ata-B: /dev/sdb, standby, level unknown (not woken), kept off on mains: not known
//   ata-C: not present, kept level 64 on battery
#pragma once

#include "keep/keep_system.h"
#include "keep/kept_levels.h"
#include "platform/platform.h"

// Returns KeepExitApplied when every present disk whose level is known agrees, and
// KeepExitFailed when one does not or cannot be read.
int ShowKeptStatus(Platform& platform, const KeepSystem& system, const KeptFile& file,
                   const DiskNode* nodes, const FindDiskResult* found);
