#include "platform/posix/terminal_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>

#include "platform/posix/foreground.h"

namespace {

constexpr std::size_t DeviceNameCapacity = 128;
// How often a copy waiting for its turn looks again, and whether it is still in the foreground.
constexpr int TurnPollMilliseconds = 20;

}  // namespace

bool LockTerminal(int fd, int& lock) {
  lock = -1;
  char name[DeviceNameCapacity];
  if (ttyname_r(fd, name, sizeof name) != 0) return true;
  int device = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (device < 0) return true;
  for (;;) {
    if (flock(device, LOCK_EX | LOCK_NB) == 0) {
      lock = device;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(device);
      return true;
    }
    if (!AwaitForegroundToWrite(fd)) {
      close(device);
      return false;
    }
    poll(nullptr, 0, TurnPollMilliseconds);
  }
}

void UnlockTerminal(int lock) {
  if (lock >= 0) close(lock);  // closing the only descriptor of the lock releases it
}
