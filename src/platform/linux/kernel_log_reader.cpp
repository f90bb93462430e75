#include "platform/linux/kernel_log_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int OpenKernelLog(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  // SEEK_END on /dev/kmsg moves past the last record: what was logged before the watcher
  // started (the boot's own probes) is no reset to make up for.
  if (lseek(fd, 0, SEEK_END) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

WatchRead ReadKernelLogRecord(int fd, int timeoutMs, char* bytes, std::size_t capacity,
                              std::size_t& size) {
  size = 0;
  for (;;) {
    ssize_t count = read(fd, bytes, capacity);
    if (count > 0) {
      size = static_cast<std::size_t>(count);
      return WatchRead::Record;
    }
    if (count < 0 && errno == EPIPE) return WatchRead::Lost;
    if (count < 0 && errno == EINTR) continue;
    if (count == 0 || errno != EAGAIN) return WatchRead::Ended;
    pollfd wanted{fd, POLLIN, 0};
    int ready = poll(&wanted, 1, timeoutMs);
    if (ready == 0) return WatchRead::TimedOut;
    if (ready < 0 && errno != EINTR) return WatchRead::Ended;
    // A signal cut the wait short: the next read says whether anything came.
    if (ready < 0) return WatchRead::TimedOut;
  }
}
