#include "platform/posix/terminal_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/posix/foreground.h"

namespace {

constexpr std::size_t DeviceNameCapacity = 128;
// How often a copy waiting for its turn looks again, and whether it is still in the foreground.
constexpr int TurnPollMilliseconds = 20;
// How long a terminal in line mode must stay so, with the lock held, before the holder is taken
// to be no copy waiting for its key.
constexpr int TurnGivenUpMilliseconds = 1000;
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

long long NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// True when the terminal reads whole lines (canonical mode), as a shell's commands read it.
bool InLineMode(int fd) {
  termios mode;
  return tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
}

}  // namespace

bool LockTerminal(int fd, int& lock) {
  lock = -1;
  char name[DeviceNameCapacity];
  if (!FindTerminalDevice(name, sizeof name)) return true;
  int device = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (device < 0) return true;
  long long lineModeSince = -1;
  for (;;) {
    if (flock(device, LOCK_EX | LOCK_NB) == 0) {
      lock = device;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (!IsForeground(fd)) {
      lineModeSince = -1;
      if (AwaitForegroundQuietly(fd)) continue;
      close(device);
      return false;
    }
    // A copy at its turn has the terminal out of line mode from the moment it saved the mode
    // until it writes it back. In line mode for this long, the holder is not reading keys: it is
    // stopped, or it is another program that locked the device. The wait goes on without turns.
    if (!InLineMode(fd)) {
      lineModeSince = -1;
    } else if (lineModeSince < 0) {
      lineModeSince = NowMilliseconds();
    } else if (NowMilliseconds() - lineModeSince >= TurnGivenUpMilliseconds) {
      break;
    }
    poll(nullptr, 0, TurnPollMilliseconds);
  }
  close(device);
  return true;
}

void UnlockTerminal(int lock) {
  if (lock >= 0) close(lock);  // closing the only descriptor of the lock releases it
}
