#include "platform/linux/system_log.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

void OpenSystemLog(const char* identifier) {
  openlog(identifier, LOG_PID, LOG_DAEMON);
}

void WriteSystemLog(int priority, const char* line) {
  syslog(priority, "%s", line);
}

bool StandardErrorIsJournal() {
  const char* stream = getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info;
  if (fstat(STDERR_FILENO, &info) != 0) return false;
  return static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

void WriteErrorLine(const char* line) {
  char buffer[1024];
  int length = std::snprintf(buffer, sizeof buffer, "%s\n", line);
  if (length <= 0) return;
  std::size_t count = static_cast<std::size_t>(length) < sizeof buffer
                          ? static_cast<std::size_t>(length)
                          : sizeof buffer - 1;
  if (count == sizeof buffer - 1) buffer[count - 1] = '\n';
  std::size_t done = 0;
  while (done < count) {
    ssize_t written = write(STDERR_FILENO, buffer + done, count - done);
    if (written <= 0) return;  // nowhere to write: the line is still in the system log
    done += static_cast<std::size_t>(written);
  }
}
