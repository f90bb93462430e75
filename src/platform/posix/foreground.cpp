#include "platform/posix/foreground.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/process_group.h"

namespace {

// How often a wait out of the foreground looks whether it is back, and how many looks apart it
// asks whether its group can still get there.
constexpr int QuietLookMilliseconds = 50;
constexpr int OrphanLookEvery = 5;
// How long a job just started is given to receive the terminal from its shell: 20 looks 10 ms
// apart.
constexpr int HandOverLooks = 20;
constexpr int HandOverLookMilliseconds = 10;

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
  // A shell hands the terminal to a job it starts once it has forked it, and may still be about
  // to when the tool first looks (fish does it from the shell's side only): a moment is given
  // before the tool takes itself to be a background job.
  for (int look = 0; look < HandOverLooks && !IsForeground(fd); ++look) {
    if (tcgetpgrp(fd) < 0) return false;
    poll(nullptr, 0, HandOverLookMilliseconds);
  }
  while (!IsForeground(fd)) {
    if (tcgetpgrp(fd) < 0 || !BackgroundWriteStops()) return false;
    // Waiting for the output to drain asks the kernel's job control what a mode change would:
    // from the background it stops the group by SIGTTOU, and goes on once the shell has brought
    // it to the foreground. No mode is written, so none read here can be stale by then.
    if (tcdrain(fd) != 0 && errno != EINTR) return false;
  }
  return true;
}

bool AwaitForegroundQuietly(int fd) {
  for (int look = 0;; ++look) {
    pid_t foreground = tcgetpgrp(fd);
    if (foreground < 0) return false;  // hung up, or no longer this session's terminal
    if (foreground == getpgrp()) return true;
    // The scan of /proc is the costly look: a few times a second is soon enough to end.
    if (look % OrphanLookEvery == 0 && GroupIsOrphaned()) return false;
    poll(nullptr, 0, QuietLookMilliseconds);
  }
}
