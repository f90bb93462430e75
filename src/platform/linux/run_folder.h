// The run folder of kestrune-apply (/run/kestrune, gone at every boot): a lock file per disk,
// so runs for one disk never overlap, and the level last set on each disk.
//
//   FOLDER/lock/NAME   flock()ed by the run that sets the disk NAME names
//   FOLDER/level/NAME  "SEQUENCE SUSPENDED LEVEL": the kernel's disk sequence number of the
//                      disk set, the milliseconds the machine had spent suspended then, and
//                      the level ("off" or 1..254)
//
// A remembered level holds only for the disk it was set on (a disk plugged in again, or
// another disk at the same node, has another sequence number) and only while the machine has
// not been suspended since (a wake-up resets the disk, and the number stays).
#pragma once

#include "keep/kept_levels.h"

enum class RunLock { Taken, Busy, Failed };

// Takes FOLDER/lock/NAME, making the folders (mode 0700) where absent; waits at most
// `waitMilliseconds` for a run that holds it. `fd` receives the lock's descriptor.
RunLock LockRunFile(const char* folder, const char* name, int waitMilliseconds, int& fd);
void UnlockRunFile(int fd);

// The level remembered for NAME when it was set on the disk open as `drive` and the machine
// has not been suspended since.
bool RecallRunLevel(const char* folder, const char* name, int drive, KeptLevel& level);
// Remembers `level` (null: forgets) for NAME and the disk open as `drive`; nothing is
// remembered for a disk whose sequence number the kernel does not give.
void RememberRunLevel(const char* folder, const char* name, int drive, const KeptLevel* level);
