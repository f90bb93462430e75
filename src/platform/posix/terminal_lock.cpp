#include "platform/posix/terminal_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/posix/foreground.h"

namespace {

constexpr std::size_t DeviceNameCapacity = 128;
// How often a copy waiting for its turn looks again, and whether it is still in the foreground.
constexpr int TurnPollMilliseconds = 20;
constexpr int StandardDescriptors[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

// The controlling terminal's own device file. Not ttyname() of the /dev/tty descriptor: that
// names /dev/tty, one file for every terminal of the machine, so a lock on it would make a
// copy on one terminal wait for a copy on any other. A standard descriptor on a terminal
// whose session is this process's is the controlling terminal, under its own name.
bool FindTerminalDevice(char* name, std::size_t capacity) {
  pid_t session = getsid(0);
  for (int standard : StandardDescriptors) {
    if (isatty(standard) != 1 || tcgetsid(standard) != session) continue;
    if (ttyname_r(standard, name, capacity) != 0) continue;
    if (std::strcmp(name, "/dev/tty") != 0) return true;
  }
  return false;
}

}  // namespace

bool LockTerminal(int fd, int& lock) {
  lock = -1;
  char name[DeviceNameCapacity];
  if (!FindTerminalDevice(name, sizeof name)) return true;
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
