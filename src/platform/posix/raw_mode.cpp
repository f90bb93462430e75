#include "platform/posix/raw_mode.h"

#include <errno.h>

#include "platform/posix/foreground.h"

namespace {

// The named signals whose default action ends the process, and the stop the tool handles.
constexpr int EndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
                                 SIGABRT, SIGBUS,  SIGFPE,    SIGILL,  SIGSEGV, SIGTRAP, SIGSYS,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

// The terminal and its two modes, for the handlers: a signal handler can reach nothing but
// static state, so this is the one record outside a function. Written with the handlers'
// signals blocked, and only read by the handlers.
struct TerminalModesOfWait {
  int fd;
  termios saved;     // the mode the wait found
  termios raw;       // the mode it set, as the terminal reported it back
  sigset_t signals;  // every handled signal, blocked while any of the handlers runs
};
TerminalModesOfWait terminalModes;

// What follows in this namespace runs in signal handlers too: async-signal-safe calls only,
// and a handler that returns keeps errno.

bool SetMode(const termios& mode) {
  for (;;) {
    if (tcsetattr(terminalModes.fd, TCSANOW, &mode) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void SetAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = terminalModes.signals;
  sigaction(signal, &action, nullptr);
}

// Takes the signal's default action now: default disposition, unblocked, raised again.
void ActByDefault(int signal) {
  SetAction(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

void EndBySignal(int signal) {
  WriteBackSavedMode();
  ActByDefault(signal);  // ends the tool, with a core dump where that is the default
}

void StopWithSavedMode(int signal) {
  int error = errno;
  WriteBackSavedMode();
  ActByDefault(signal);  // stops here until SIGCONT
  // Continued, or never stopped: the kernel drops a stop signal sent to an orphaned process
  // group. The wait sets the raw mode again itself.
  SetAction(signal, &StopWithSavedMode);
  errno = error;
}

void BlockHeldSignals(sigset_t& before) {
  sigprocmask(SIG_BLOCK, &terminalModes.signals, &before);
}

void Unblock(const sigset_t& before) {
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

termios RawModeOf(const termios& saved) {
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool SameMode(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag || cfgetispeed(&a) != cfgetispeed(&b) ||
      cfgetospeed(&a) != cfgetospeed(&b))
    return false;
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

void WriteBackSavedMode() {
  int error = errno;
  termios now;
  if (tcgetattr(terminalModes.fd, &now) == 0 && SameMode(now, terminalModes.raw) &&
      (IsForeground(terminalModes.fd) || BackgroundWriteStops()))
    SetMode(terminalModes.saved);
  errno = error;
}

TerminalMode CurrentTerminalMode() {
  termios now;
  if (tcgetattr(terminalModes.fd, &now) != 0) return TerminalMode::Unreadable;
  if (SameMode(now, terminalModes.raw)) return TerminalMode::Raw;
  if (SameMode(now, terminalModes.saved)) return TerminalMode::Saved;
  return TerminalMode::Other;
}

bool RetakeRawMode() {
  sigset_t before;
  BlockHeldSignals(before);
  bool set = SetMode(terminalModes.raw);
  Unblock(before);
  return set;
}

bool EnterRawMode(int fd, const termios& saved, RawModeHold& hold) {
  hold.count = 0;
  for (int signal : EndingSignals) hold.signals[hold.count++] = signal;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && hold.count < MaxHeldSignals - 1; ++signal)
    hold.signals[hold.count++] = signal;
  hold.signals[hold.count++] = SIGTSTP;

  sigset_t all, before;
  sigemptyset(&all);
  for (int i = 0; i < hold.count; ++i) sigaddset(&all, hold.signals[i]);
  sigprocmask(SIG_BLOCK, &all, &before);
  terminalModes.fd = fd;
  terminalModes.saved = saved;
  terminalModes.raw = RawModeOf(saved);
  terminalModes.signals = all;
  for (int i = 0; i < hold.count; ++i) {
    int signal = hold.signals[i];
    sigaction(signal, nullptr, &hold.previous[i]);
    // Ignored at start (nohup, a background job of a shell without job control): still ignored.
    if (hold.previous[i].sa_handler == SIG_IGN) continue;
    SetAction(signal, signal == SIGTSTP ? &StopWithSavedMode : &EndBySignal);
  }
  // TCSANOW, not TCSAFLUSH: a key pressed before the prompt still ends the wait.
  bool set = SetMode(terminalModes.raw);
  termios reported;
  if (set && tcgetattr(fd, &reported) == 0) terminalModes.raw = reported;
  Unblock(before);
  if (!set) {
    for (int i = 0; i < hold.count; ++i) {
      if (hold.previous[i].sa_handler != SIG_IGN)
        sigaction(hold.signals[i], &hold.previous[i], nullptr);
    }
  }
  return set;
}

void LeaveRawMode(const RawModeHold& hold) {
  // Blocked first: a TSTP handler running after the write would leave a stopped tool behind.
  sigset_t before;
  BlockHeldSignals(before);
  WriteBackSavedMode();
  for (int i = 0; i < hold.count; ++i) {
    if (hold.previous[i].sa_handler != SIG_IGN)
      sigaction(hold.signals[i], &hold.previous[i], nullptr);
  }
  Unblock(before);
}
