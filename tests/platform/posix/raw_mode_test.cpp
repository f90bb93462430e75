#include "platform/posix/raw_mode.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Every catchable signal whose default action ends the process, the stop, the continue, and
// the one the kernel sends at the parent's end.
std::vector<int> HandledSignals() {
  std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM,   SIGUSR1,
                              SIGUSR2, SIGABRT, SIGBUS,    SIGFPE,  SIGILL,    SIGSEGV,
                              SIGTRAP, SIGSYS,  SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF,
                              SIGIO,   SIGPWR,  SIGSTKFLT, SIGTSTP, SIGCONT,   SIGURG};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

void (*HandlerOf(int signal))(int) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

bool SameFlagsAndKeys(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal side of a new pseudo-terminal, or -1. Taken from the pair's own descriptor, not
// opened again by its name: where devpts is mounted for a build chroot, the name is refused.
int OpenPseudoTerminal(int& master) {
  int terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return -1;
  return terminal;
}

// The end-to-end behaviour under signals is tested on the built tool (tests/cli); here, what
// the wait leaves behind in the process.
TEST(RawMode, HandlersExistOnlyWhileTheModeIsHeldAndIgnoredSignalsStayIgnored) {
  int master = -1;
  int fd = OpenPseudoTerminal(master);
  ASSERT_GE(fd, 0) << "no pseudo-terminal";
  termios saved;
  ASSERT_EQ(tcgetattr(fd, &saved), 0);
  const std::vector<int> signals = HandledSignals();

  std::vector<void (*)(int)> before;
  void (*usr2)(int) = signal(SIGUSR2, SIG_IGN);  // as nohup or a shell leaves a signal
  for (int number : signals) before.push_back(HandlerOf(number));

  RawModeHold hold;
  ASSERT_TRUE(EnterRawMode(fd, saved, hold));
  termios now;
  ASSERT_EQ(tcgetattr(fd, &now), 0);
  EXPECT_TRUE(SameFlagsAndKeys(now, RawModeOf(saved)));
  EXPECT_FALSE(now.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(now.c_iflag & (IXON | IXOFF));
  for (std::size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(signals[i]);
    void (*during)(int) = HandlerOf(signals[i]);
    if (signals[i] == SIGUSR2) {
      EXPECT_EQ(during, SIG_IGN);
    } else {
      EXPECT_NE(during, before[i]);
    }
  }
  EXPECT_EQ(HandlerOf(SIGPIPE), SIG_DFL);  // left to the entry's own choice

  LeaveRawMode(hold);
  ASSERT_EQ(tcgetattr(fd, &now), 0);
  EXPECT_TRUE(SameFlagsAndKeys(now, saved));
  for (std::size_t i = 0; i < signals.size(); ++i)
    EXPECT_EQ(HandlerOf(signals[i]), before[i]) << signals[i];

  signal(SIGUSR2, usr2);
  close(fd);
  close(master);
}

// A program that set its own mode meanwhile (a pager in the pipeline, a shell's line editor)
// owns the terminal: its mode stays. Over the wait's own mode, the saved one comes back.
TEST(RawMode, TheSavedModeIsWrittenBackOnlyOverTheModeTheWaitSet) {
  struct Case {
    const char* what;
    bool otherProgram;
    bool savedBack;
  } cases[] = {
      {"the terminal still has the wait's mode", false, true},
      {"another program set its own mode", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int master = -1;
    int fd = OpenPseudoTerminal(master);
    ASSERT_GE(fd, 0) << "no pseudo-terminal";
    termios saved;
    ASSERT_EQ(tcgetattr(fd, &saved), 0);
    RawModeHold hold;
    ASSERT_TRUE(EnterRawMode(fd, saved, hold));
    EXPECT_EQ(CurrentTerminalMode(), TerminalMode::Raw);
    termios other = RawModeOf(saved);
    other.c_lflag |= ISIG;  // as a pager sets it: signal keys on
    other.c_cc[VMIN] = 0;
    if (c.otherProgram) {
      ASSERT_EQ(tcsetattr(fd, TCSANOW, &other), 0);
      EXPECT_EQ(CurrentTerminalMode(), TerminalMode::Other);
    }
    LeaveRawMode(hold);
    termios now;
    ASSERT_EQ(tcgetattr(fd, &now), 0);
    EXPECT_TRUE(SameFlagsAndKeys(now, c.savedBack ? saved : other));
    close(fd);
    close(master);
  }
}

}  // namespace
