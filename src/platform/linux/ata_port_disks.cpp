#include "platform/linux/ata_port_disks.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/file_bytes.h"

namespace {

// Which folders of each level lead on to the disk.
bool IsHostFolder(const char* name) {
  return std::strncmp(name, "host", 4) == 0;
}
bool IsTargetFolder(const char* name) {
  return std::strncmp(name, "target", 6) == 0;
}
// A SCSI device's folder is named H:C:T:L: digits and three colons.
bool IsScsiDeviceFolder(const char* name) {
  int colons = 0;
  for (const char* at = name; *at != '\0'; ++at) {
    if (*at == ':') {
      ++colons;
    } else if (*at < '0' || *at > '9') {
      return false;
    }
  }
  return colons == 3;
}

bool Join(char (&path)[PATH_MAX], const char* folder, const char* name) {
  int written = std::snprintf(path, sizeof path, "%s/%s", folder, name);
  return written > 0 && static_cast<std::size_t>(written) < sizeof path;
}

// "MAJOR:MINOR\n" as a device number.
bool ReadDeviceNumber(const char* path, std::uint64_t& number) {
  std::uint8_t bytes[32];
  std::size_t size = 0;
  int error = 0;
  if (ReadFileBytes(path, bytes, sizeof bytes - 1, size, error) != FileBytesResult::Read) {
    return false;
  }
  bytes[size] = 0;
  unsigned major = 0;
  unsigned minor = 0;
  char end = 0;
  if (std::sscanf(reinterpret_cast<const char*>(bytes), "%u:%u%c", &major, &minor, &end) != 3 ||
      end != '\n') {
    return false;
  }
  number = static_cast<std::uint64_t>(makedev(major, minor));
  return true;
}

struct Found {
  DiskNode* disks;
  int capacity;
  int count;
};

void AddBlockDevices(const char* scsiDevice, Found& found) {
  char blockFolder[PATH_MAX];
  if (!Join(blockFolder, scsiDevice, "block")) return;
  DIR* folder = opendir(blockFolder);
  if (folder == nullptr) return;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.' || found.count == found.capacity) continue;
    DiskNode node{};
    int written = std::snprintf(node.path, sizeof node.path, "/dev/%s", entry->d_name);
    if (written <= 0 || static_cast<std::size_t>(written) >= sizeof node.path) continue;
    char disk[PATH_MAX];
    char dev[PATH_MAX];
    if (!Join(disk, blockFolder, entry->d_name) || !Join(dev, disk, "dev") ||
        !ReadDeviceNumber(dev, node.number)) {
      continue;
    }
    found.disks[found.count++] = node;
  }
  closedir(folder);
}

// Calls `next` for each entry of `path` that `wanted` accepts, with the entry's path.
void EachFolder(const char* path, bool (*wanted)(const char*),
                void (*next)(const char* path, Found& found), Found& found) {
  DIR* folder = opendir(path);
  if (folder == nullptr) return;
  while (dirent* entry = readdir(folder)) {
    char inner[PATH_MAX];
    if (wanted(entry->d_name) && Join(inner, path, entry->d_name)) next(inner, found);
  }
  closedir(folder);
}

void AddTarget(const char* target, Found& found) {
  EachFolder(target, &IsScsiDeviceFolder, &AddBlockDevices, found);
}

void AddHost(const char* host, Found& found) {
  EachFolder(host, &IsTargetFolder, &AddTarget, found);
}

}  // namespace

int FindAtaPortDisks(const char* sysfsRoot, unsigned port, DiskNode* disks, int capacity) {
  char link[PATH_MAX];
  int written = std::snprintf(link, sizeof link, "%s/class/ata_port/ata%u", sysfsRoot, port);
  if (written <= 0 || static_cast<std::size_t>(written) >= sizeof link) return 0;
  // The link leads to PORT/ata_port/ataN; the hosts are in PORT.
  char portFolder[PATH_MAX];
  if (realpath(link, portFolder) == nullptr) return 0;
  for (int up = 0; up < 2; ++up) {
    char* slash = std::strrchr(portFolder, '/');
    if (slash == nullptr || slash == portFolder) return 0;
    *slash = '\0';
  }
  Found found{disks, capacity, 0};
  EachFolder(portFolder, &IsHostFolder, &AddHost, found);
  return found.count;
}
