#include "platform/posix/terminal_lock.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// What a run of the lock found, as bits of the exit code of the process that ran it.
enum : int {
  NoTerminal = 1,      // no pseudo-terminal could be made: nothing was tried
  NoLock = 2,          // LockTerminal handed back no descriptor
  OtherDevice = 4,     // the descriptor is on another terminal than the controlling one
  NotHeld = 8,         // the controlling terminal could still be locked beside it
  NotHandedBack = 16,  // still locked after UnlockTerminal
  NameRefused = 32,    // the device cannot be opened by name here (a build chroot's devpts)
};

// In a session of its own whose controlling terminal is a new pseudo-terminal, with the
// standard descriptors as `onOwn` says (true: the controlling terminal; false: another terminal
// of no session), takes the turn lock, looks at it from beside and lets it go.
int LockInSessionOfItsOwn(const bool (&onOwn)[3]) {
  int own = -1, ownSide = -1, other = -1, otherSide = -1;
  if (openpty(&own, &ownSide, nullptr, nullptr, nullptr) != 0 ||
      openpty(&other, &otherSide, nullptr, nullptr, nullptr) != 0 || setsid() < 0 ||
      ioctl(ownSide, TIOCSCTTY, 0) != 0)
    return NoTerminal;
  for (int standard = 0; standard < 3; ++standard)
    dup2(onOwn[standard] ? ownSide : otherSide, standard);
  char name[128];
  int byName = ttyname_r(ownSide, name, sizeof name) == 0 ? open(name, O_RDONLY | O_NOCTTY) : -1;
  if (byName < 0) return NameRefused;
  close(byName);

  int found = 0;
  int lock = -1;
  if (!LockTerminal(ownSide, lock) || lock < 0) return found | NoLock;
  struct stat locked {
  }, terminal{};
  if (fstat(lock, &locked) != 0 || fstat(ownSide, &terminal) != 0 ||
      locked.st_rdev != terminal.st_rdev)
    found |= OtherDevice;
  // A descriptor of its own (not the lock's): a lock of another copy on the same device.
  if (flock(ownSide, LOCK_EX | LOCK_NB) == 0) {
    found |= NotHeld;
    flock(ownSide, LOCK_UN);
  }
  UnlockTerminal(lock);
  if (flock(ownSide, LOCK_EX | LOCK_NB) != 0) found |= NotHandedBack;
  return found;
}

// The lock is the controlling terminal's own device, found through whichever standard
// descriptor is on it; a descriptor on another session's terminal is passed over. It is held
// until UnlockTerminal, and then free for the next copy.
TEST(TerminalLock, TheTurnIsTakenOnTheOwnTerminalAndHandedBack) {
  struct Case {
    const char* what;
    bool onOwn[3];
  } cases[] = {
      {"every standard descriptor on the terminal", {true, true, true}},
      {"standard input on another terminal", {false, true, true}},
      {"only standard error on the terminal", {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(LockInSessionOfItsOwn(c.onOwn));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    int found = WEXITSTATUS(status);
    if (found == NameRefused) GTEST_SKIP() << "the terminal's device cannot be opened by name here";
    ASSERT_NE(found & NoTerminal, NoTerminal) << "no pseudo-terminal";
    EXPECT_EQ(found & NoLock, 0) << "no lock handed back";
    EXPECT_EQ(found & OtherDevice, 0) << "the lock is on another terminal";
    EXPECT_EQ(found & NotHeld, 0) << "the lock is not held";
    EXPECT_EQ(found & NotHandedBack, 0) << "the lock is still held after UnlockTerminal";
  }
}

}  // namespace
