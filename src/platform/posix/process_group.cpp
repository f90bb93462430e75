#include "platform/posix/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What /proc/PID/stat tells of one process.
struct ProcessEntry {
  char state;
  long parent;
  long group;
  long session;
};

// Reads the process `pid` from /proc. False when it is gone or its entry cannot be read.
bool ReadProcess(long pid, ProcessEntry& entry) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  // The command name in parentheses may hold anything, spaces and parentheses included: the
  // fields start after its last ')'.
  const char* end = std::strrchr(text, ')');
  if (end == nullptr) return false;
  return std::sscanf(end + 1, " %c %ld %ld %ld", &entry.state, &entry.parent, &entry.group,
                     &entry.session) == 4;
}

}  // namespace

bool GroupIsOrphaned() {
  long group = getpgrp();
  long session = getsid(0);
  DIR* folder = opendir("/proc");
  if (folder == nullptr) return false;
  bool orphaned = true;
  while (dirent* item = readdir(folder)) {
    char* end = nullptr;
    long pid = std::strtol(item->d_name, &end, 10);
    if (end == item->d_name || *end != '\0') continue;
    ProcessEntry member{};
    // A member that has exited no longer links the group to its shell.
    if (!ReadProcess(pid, member) || member.group != group || member.state == 'Z') continue;
    ProcessEntry parent{};
    if (ReadProcess(member.parent, parent) && parent.session == session && parent.group != group) {
      orphaned = false;
      break;
    }
  }
  closedir(folder);
  return orphaned;
}
