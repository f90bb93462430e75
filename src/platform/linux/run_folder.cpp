#include "platform/linux/run_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr int PollMilliseconds = 50;
// Two clocks read one after the other drift apart by far less; a suspend adds whole seconds.
constexpr std::int64_t SuspendToleranceMilliseconds = 500;
constexpr std::size_t PathCapacity = 512;
constexpr std::size_t MemoryCapacity = 64;

bool MakeFolder(const char* path) {
  return mkdir(path, S_IRWXU) == 0 || errno == EEXIST;
}

// FOLDER/KIND/NAME, making FOLDER and FOLDER/KIND when `make`; false when it does not fit.
bool RunPath(const char* folder, const char* kind, const char* name, bool make,
             char (&path)[PathCapacity]) {
  int used = std::snprintf(path, sizeof path, "%s/%s", folder, kind);
  if (used < 0 || static_cast<std::size_t>(used) >= sizeof path) return false;
  if (make && (!MakeFolder(folder) || !MakeFolder(path))) return false;
  used = std::snprintf(path, sizeof path, "%s/%s/%s", folder, kind, name);
  return used >= 0 && static_cast<std::size_t>(used) < sizeof path;
}

bool DiskSequence(int drive, std::uint64_t& sequence) {
  sequence = 0;
  return ioctl(drive, BLKGETDISKSEQ, &sequence) == 0 && sequence != 0;
}

std::int64_t Milliseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The time the machine has spent suspended since it booted.
std::int64_t SuspendedMilliseconds() {
  return Milliseconds(CLOCK_BOOTTIME) - Milliseconds(CLOCK_MONOTONIC);
}

void SleepMilliseconds(int milliseconds) {
  timespec pause{0, static_cast<long>(milliseconds) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

RunLock LockRunFile(const char* folder, const char* name, int waitMilliseconds, int& fd) {
  fd = -1;
  char path[PathCapacity];
  if (!RunPath(folder, "lock", name, true, path)) return RunLock::Failed;
  fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, S_IRUSR | S_IWUSR);
  if (fd < 0) return RunLock::Failed;
  for (int waited = 0;; waited += PollMilliseconds) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return RunLock::Taken;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (waited >= waitMilliseconds) {
      close(fd);
      fd = -1;
      return RunLock::Busy;
    }
    SleepMilliseconds(PollMilliseconds);
  }
  close(fd);
  fd = -1;
  return RunLock::Failed;
}

void UnlockRunFile(int fd) {
  if (fd >= 0) close(fd);  // closing the only descriptor releases the lock
}

bool RecallRunLevel(const char* folder, const char* name, int drive, KeptLevel& level) {
  level = KeptLevel{};
  std::uint64_t sequence = 0;
  char path[PathCapacity];
  if (!DiskSequence(drive, sequence) || !RunPath(folder, "level", name, false, path)) {
    return false;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char text[MemoryCapacity] = {};
  ssize_t count = read(fd, text, sizeof text - 1);
  close(fd);
  if (count <= 0) return false;
  std::uint64_t setOn = 0;
  long long suspended = 0;
  char word[8] = {};
  if (std::sscanf(text, "%" SCNu64 " %lld %7s", &setOn, &suspended, word) != 3) return false;
  if (setOn != sequence) return false;
  std::int64_t since = SuspendedMilliseconds() - suspended;
  if (since > SuspendToleranceMilliseconds || since < -SuspendToleranceMilliseconds) return false;
  if (std::strcmp(word, "off") == 0) {
    level = KeptLevel{true, true, 0};
    return true;
  }
  unsigned value = 0;
  char rest = 0;
  if (std::sscanf(word, "%u%c", &value, &rest) != 1 || value < 1 || value > 254) return false;
  level = KeptLevel{true, false, static_cast<std::uint8_t>(value)};
  return true;
}

void RememberRunLevel(const char* folder, const char* name, int drive, const KeptLevel* level) {
  char path[PathCapacity];
  if (!RunPath(folder, "level", name, level != nullptr, path)) return;
  std::uint64_t sequence = 0;
  if (level == nullptr || !level->given || !DiskSequence(drive, sequence)) {
    unlink(path);
    return;
  }
  char text[MemoryCapacity];
  int length = level->off ? std::snprintf(text, sizeof text, "%" PRIu64 " %lld off\n", sequence,
                                          static_cast<long long>(SuspendedMilliseconds()))
                          : std::snprintf(text, sizeof text, "%" PRIu64 " %lld %u\n", sequence,
                                          static_cast<long long>(SuspendedMilliseconds()),
                                          unsigned{level->level});
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  bool written = length > 0 && write(fd, text, static_cast<std::size_t>(length)) == length;
  close(fd);
  if (!written) unlink(path);
}
