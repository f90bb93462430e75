#include "platform/linux/power_supply.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// The first line of a small sysfs attribute, without its line end; empty when unreadable.
void ReadAttribute(const char* folder, const char* supply, const char* name, char (&value)[32]) {
  value[0] = '\0';
  char path[512];
  int written = std::snprintf(path, sizeof path, "%s/%s/%s", folder, supply, name);
  if (written <= 0 || static_cast<std::size_t>(written) >= sizeof path) return;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  ssize_t count = read(fd, value, sizeof value - 1);
  close(fd);
  if (count <= 0) return;
  value[count] = '\0';
  value[std::strcspn(value, "\n")] = '\0';
}

}  // namespace

bool RunsOnBattery(const char* folder) {
  DIR* supplies = opendir(folder);
  if (supplies == nullptr) return false;
  bool anySupply = false;
  bool mainsOnline = false;
  while (const dirent* entry = readdir(supplies)) {
    if (entry->d_name[0] == '.') continue;
    char value[32];
    ReadAttribute(folder, entry->d_name, "scope", value);
    if (std::strcmp(value, "Device") == 0) continue;
    ReadAttribute(folder, entry->d_name, "type", value);
    if (value[0] == '\0') continue;
    anySupply = true;
    if (std::strcmp(value, "Mains") != 0) continue;
    ReadAttribute(folder, entry->d_name, "online", value);
    if (std::strcmp(value, "1") == 0) mainsOnline = true;
  }
  closedir(supplies);
  return anySupply && !mainsOnline;
}
