#include "platform/posix/raw_mode.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int Signals[RawModeSignalCount] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,
                                             SIGUSR1, SIGUSR2, SIGTSTP, SIGCONT};

void (*HandlerOf(int signal))(int) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal side of a new pseudo-terminal, or -1.
int OpenPseudoTerminal(int& master) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  return name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
}

// The end-to-end behaviour under signals is tested on the built tool (tests/cli); here, what
// the wait leaves behind in the process.
TEST(RawMode, HandlersExistOnlyWhileTheModeIsHeldAndIgnoredSignalsStayIgnored) {
  int master = -1;
  int fd = OpenPseudoTerminal(master);
  ASSERT_GE(fd, 0) << "no pseudo-terminal";
  termios saved;
  ASSERT_EQ(tcgetattr(fd, &saved), 0);
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);

  void (*before[RawModeSignalCount])(int);
  void (*usr2)(int) = signal(SIGUSR2, SIG_IGN);  // as nohup or a shell leaves a signal
  for (int i = 0; i < RawModeSignalCount; ++i) before[i] = HandlerOf(Signals[i]);

  RawModeHold hold;
  ASSERT_TRUE(EnterRawMode(fd, saved, raw, hold));
  termios now;
  ASSERT_EQ(tcgetattr(fd, &now), 0);
  EXPECT_TRUE(SameMode(now, raw));
  for (int i = 0; i < RawModeSignalCount; ++i) {
    SCOPED_TRACE(Signals[i]);
    void (*during)(int) = HandlerOf(Signals[i]);
    if (Signals[i] == SIGUSR2) {
      EXPECT_EQ(during, SIG_IGN);
    } else {
      EXPECT_NE(during, before[i]);
    }
  }

  LeaveRawMode(hold);
  ASSERT_EQ(tcgetattr(fd, &now), 0);
  EXPECT_TRUE(SameMode(now, saved));
  for (int i = 0; i < RawModeSignalCount; ++i)
    EXPECT_EQ(HandlerOf(Signals[i]), before[i]) << Signals[i];

  signal(SIGUSR2, usr2);
  close(fd);
  close(master);
}

}  // namespace
