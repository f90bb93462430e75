#include "platform/posix/terminal_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>

#include "platform/posix/foreground.h"

namespace {

constexpr std::size_t DeviceNameCapacity = 128;
// How often a copy waiting for its turn looks again, and whether it is still in the foreground.
constexpr int TurnPollMilliseconds = 20;
constexpr int StandardDescriptors[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

// Opens the device of the controlling terminal `fd` under its own name. `fd` was opened as
// /dev/tty, which is one file for every process on the machine whatever its terminal: a lock
// on it would make copies on different terminals wait for each other. The name comes from a
// standard descriptor on the same terminal (tcgetsid answers only for the caller's controlling
// terminal). -1 when none is on it: the wait then goes on without turns.
int OpenTerminalDevice(int fd) {
  struct stat any_terminal {};
  pid_t session = tcgetsid(fd);
  if (session < 0 || fstat(fd, &any_terminal) != 0) return -1;
  for (int standard : StandardDescriptors) {
    struct stat terminal {};
    char name[DeviceNameCapacity];
    if (isatty(standard) != 1 || tcgetsid(standard) != session || fstat(standard, &terminal) != 0 ||
        terminal.st_rdev == any_terminal.st_rdev || ttyname_r(standard, name, sizeof name) != 0)
      continue;
    int device = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (device < 0) continue;
    struct stat opened {};
    if (fstat(device, &opened) == 0 && opened.st_rdev == terminal.st_rdev) return device;
    close(device);
  }
  return -1;
}

}  // namespace

bool LockTerminal(int fd, int& lock) {
  lock = -1;
  int device = OpenTerminalDevice(fd);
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
