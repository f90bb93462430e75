#include "platform/posix/foreground.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

// True when `signal` has its default action and is not blocked: only then does the kernel stop
// a background process with it.
bool StopsByDefault(int signal) {
  struct sigaction action {};
  sigset_t blocked;
  if (sigaction(signal, nullptr, &action) != 0 || sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0)
    return false;
  return action.sa_handler == SIG_DFL && sigismember(&blocked, signal) == 0;
}

}  // namespace

bool IsForeground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group >= 0 && group == getpgrp();
}

bool BackgroundWriteStops() {
  return StopsByDefault(SIGTTOU);
}

bool AwaitForegroundToWrite(int fd) {
  while (!IsForeground(fd)) {
    if (tcgetpgrp(fd) < 0 || !BackgroundWriteStops()) return false;
    // Waiting for the output to drain asks the kernel's job control what a mode change would:
    // from the background it stops the group by SIGTTOU, and goes on once the shell has brought
    // it to the foreground. No mode is written, so none read here can be stale by then.
    if (tcdrain(fd) != 0 && errno != EINTR) return false;
  }
  return true;
}

ForegroundRead AwaitForegroundToRead(int fd, unsigned char& byte) {
  while (!IsForeground(fd)) {
    if (tcgetpgrp(fd) < 0 || !StopsByDefault(SIGTTIN)) return ForegroundRead::Never;
    // From the background a read never takes a byte: the kernel stops the group by SIGTTIN, or
    // answers EIO to an orphaned group. The descriptor is non-blocking, so a read that wins a
    // race with the shell's `fg` does not wait either.
    ssize_t got = read(fd, &byte, 1);
    if (got == 1) return ForegroundRead::ForegroundWithByte;
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return ForegroundRead::Never;
  }
  return ForegroundRead::Foreground;
}
