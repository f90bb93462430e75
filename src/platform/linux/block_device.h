// Finding block devices by name: where a link such as /dev/disk/by-id/NAME leads, and
// whether the device there is a whole disk or a partition.
#pragma once

#include <cstddef>
#include <cstdint>

enum class BlockDeviceKind { Absent, NotABlockDevice, Partition, WholeDisk };

struct BlockDevice {
  char node[128];        // the device node the path leads to, all links followed
  std::uint64_t number;  // st_rdev
};

// Follows `path` to its device. Absent when the path or a link on the way does not exist;
// `sysfsRoot` ("/sys") is where the kernel tells partitions from disks.
BlockDeviceKind FindBlockDevice(const char* path, const char* sysfsRoot, BlockDevice& device);
