// The whole disks behind an ATA port, found through sysfs: /sys/class/ata_port/ataN leads to
// the port's device folder, under which the kernel puts hostH/targetH:C:T/H:C:T:L/block/sdX.
#pragma once

#include "keep/keep_system.h"

// Puts at most `capacity` disks of port `port` in `disks` (node "/dev/sdX" and the number in
// its "dev" file), in the order sysfs lists them; how many. 0 when the port is gone.
int FindAtaPortDisks(const char* sysfsRoot, unsigned port, DiskNode* disks, int capacity);
