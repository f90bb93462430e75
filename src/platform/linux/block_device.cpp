#include "platform/linux/block_device.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

BlockDeviceKind FindBlockDevice(const char* path, const char* sysfsRoot, BlockDevice& device) {
  device = BlockDevice{};
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? BlockDeviceKind::Absent
                                               : BlockDeviceKind::NotABlockDevice;
  }
  struct stat info;
  if (stat(resolved, &info) != 0) return BlockDeviceKind::Absent;
  if (!S_ISBLK(info.st_mode) || std::strlen(resolved) >= sizeof device.node) {
    return BlockDeviceKind::NotABlockDevice;
  }
  std::memcpy(device.node, resolved, std::strlen(resolved) + 1);
  device.number = static_cast<std::uint64_t>(info.st_rdev);
  // The kernel gives every partition a "partition" attribute beside its "dev".
  char attribute[PATH_MAX];
  int written = std::snprintf(attribute, sizeof attribute, "%s/dev/block/%u:%u/partition",
                              sysfsRoot, major(info.st_rdev), minor(info.st_rdev));
  if (written > 0 && static_cast<std::size_t>(written) < sizeof attribute &&
      access(attribute, F_OK) == 0) {
    return BlockDeviceKind::Partition;
  }
  return BlockDeviceKind::WholeDisk;
}
