#include "platform/posix/raw_mode.h"

#include <errno.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/posix/foreground.h"

namespace {

// The signal the kernel sends when the tool's parent ends: a signal whose default is to do
// nothing, so one that comes from elsewhere, before or after the hold, changes nothing.
constexpr int ParentEndedSignal = SIGURG;

// The named signals whose default action ends the process, and the stop the tool handles.
constexpr int EndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
                                 SIGABRT, SIGBUS,  SIGFPE,    SIGILL,  SIGSEGV, SIGTRAP, SIGSYS,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

// The terminal and its two modes, for the handlers: a signal handler can reach nothing but
// static state, so this is the one record outside a function. Written with the handlers'
// signals blocked, and only read by the handlers.
struct TerminalModesOfWait {
  int fd;
  termios saved;                    // the mode the wait found
  termios raw;                      // the mode it set, as the terminal reported it back
  sigset_t signals;                 // every handled signal, blocked while any of the handlers runs
  pid_t parent;                     // the parent when the hold began
  volatile sig_atomic_t continued;  // continued after a stop since the hold began
  volatile sig_atomic_t parentEnded;  // the parent ended since the hold began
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

void NoteContinued(int /*signal*/) {
  terminalModes.continued = 1;
}

// The parent's end may leave the group an orphan, which the shell no longer waits for: it takes
// the terminal back, and keeps the mode it finds there as its own. The mode goes back now, in
// the same instant the shell learns of it, not once the wait next looks.
void NoteParentEnded(int /*signal*/) {
  if (getppid() == terminalModes.parent) return;  // not from the kernel: the parent lives
  terminalModes.parentEnded = 1;
  WriteBackSavedModeAsOrphan();
}

void (*HandlerOf(int signal))(int) {
  if (signal == SIGTSTP) return &StopWithSavedMode;
  if (signal == SIGCONT) return &NoteContinued;
  if (signal == ParentEndedSignal) return &NoteParentEnded;
  return &EndBySignal;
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

void WriteBackSavedModeAsOrphan() {
  int error = errno;
  termios now;
  if (tcgetattr(terminalModes.fd, &now) == 0 && SameMode(now, terminalModes.raw)) {
    // With SIGTTOU blocked the kernel lets a group out of the foreground set the mode, orphan or
    // not; nothing else has set one since the wait did.
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTTOU);
    sigprocmask(SIG_BLOCK, &stop, &before);
    SetMode(terminalModes.saved);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  errno = error;
}

TerminalMode CurrentTerminalMode() {
  termios now;
  if (tcgetattr(terminalModes.fd, &now) != 0) return TerminalMode::Unreadable;
  if (SameMode(now, terminalModes.raw)) return TerminalMode::Raw;
  if (SameMode(now, terminalModes.saved)) return TerminalMode::Saved;
  return TerminalMode::Other;
}

bool ContinuedSinceRawMode() {
  return terminalModes.continued != 0;
}

bool ParentEndedSinceRawMode() {
  return terminalModes.parentEnded != 0;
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
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && hold.count < MaxHeldSignals - 3; ++signal)
    hold.signals[hold.count++] = signal;
  hold.signals[hold.count++] = SIGTSTP;
  hold.signals[hold.count++] = SIGCONT;
  hold.signals[hold.count++] = ParentEndedSignal;

  sigset_t all, before;
  sigemptyset(&all);
  for (int i = 0; i < hold.count; ++i) sigaddset(&all, hold.signals[i]);
  sigprocmask(SIG_BLOCK, &all, &before);
  terminalModes.fd = fd;
  terminalModes.saved = saved;
  terminalModes.raw = RawModeOf(saved);
  terminalModes.signals = all;
  terminalModes.parent = getppid();
  terminalModes.continued = 0;
  terminalModes.parentEnded = 0;
  for (int i = 0; i < hold.count; ++i) {
    int signal = hold.signals[i];
    sigaction(signal, nullptr, &hold.previous[i]);
    // Ignored at start (nohup, a background job of a shell without job control): still ignored.
    if (hold.previous[i].sa_handler == SIG_IGN) continue;
    SetAction(signal, HandlerOf(signal));
  }
  prctl(PR_SET_PDEATHSIG, ParentEndedSignal);
  // TCSANOW, not TCSAFLUSH: a key pressed before the prompt still ends the wait.
  bool set = SetMode(terminalModes.raw);
  termios reported;
  if (set && tcgetattr(fd, &reported) == 0) terminalModes.raw = reported;
  Unblock(before);
  if (!set) {
    prctl(PR_SET_PDEATHSIG, 0);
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
  prctl(PR_SET_PDEATHSIG, 0);
  for (int i = 0; i < hold.count; ++i) {
    if (hold.previous[i].sa_handler != SIG_IGN)
      sigaction(hold.signals[i], &hold.previous[i], nullptr);
  }
  Unblock(before);
}
