#include "platform/posix/raw_mode.h"

#include <errno.h>

namespace {

constexpr int HeldSignals[RawModeSignalCount] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,
                                                 SIGUSR1, SIGUSR2, SIGTSTP, SIGCONT};

// The terminal and its two modes, for the handlers: a signal handler can reach nothing but
// static state, so this is the one record outside a function. Written before any handler is
// installed and only read while they are.
struct HeldTerminal {
  int fd;
  termios saved;
  termios raw;
  sigset_t signals;  // HeldSignals, blocked while any of the handlers runs
};
HeldTerminal held;

// What follows in this namespace runs in signal handlers too: async-signal-safe calls only,
// and a handler that returns keeps errno.

void SetMode(const termios& mode) {
  while (tcsetattr(held.fd, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

// With SIGTTOU blocked the terminal takes the change even from a background process group,
// so the user's mode comes back however the tool was moved between groups.
void RestoreSavedMode() {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  SetMode(held.saved);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void SetAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = held.signals;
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
  RestoreSavedMode();
  ActByDefault(signal);  // ends the tool
}

void StopWithSavedMode(int signal) {
  int error = errno;
  RestoreSavedMode();
  ActByDefault(signal);  // stops here until SIGCONT
  // Continued, or never stopped: the kernel drops a stop signal sent to an orphaned process
  // group. Either way the wait goes on in raw mode (set here too for the dropped stop). From a
  // background group the change stops the tool by SIGTTOU until it is in the foreground.
  SetAction(signal, &StopWithSavedMode);
  SetMode(held.raw);
  errno = error;
}

void ResumeRawMode(int /*signal*/) {
  int error = errno;
  SetMode(held.raw);
  errno = error;
}

void (*HandlerFor(int signal))(int) {
  if (signal == SIGTSTP) return &StopWithSavedMode;
  if (signal == SIGCONT) return &ResumeRawMode;
  return &EndBySignal;
}

}  // namespace

bool EnterRawMode(int fd, const termios& saved, const termios& raw, RawModeHold& hold) {
  held.fd = fd;
  held.saved = saved;
  held.raw = raw;
  sigemptyset(&held.signals);
  for (int signal : HeldSignals) sigaddset(&held.signals, signal);

  for (int i = 0; i < RawModeSignalCount; ++i) {
    sigaction(HeldSignals[i], nullptr, &hold.previous[i]);
    // Ignored at start (nohup, a background job of a shell without job control): still ignored.
    hold.replaced[i] = hold.previous[i].sa_handler != SIG_IGN;
    if (hold.replaced[i]) SetAction(HeldSignals[i], HandlerFor(HeldSignals[i]));
  }
  for (;;) {
    // TCSANOW, not TCSAFLUSH: a key pressed before the prompt still ends the wait.
    if (tcsetattr(fd, TCSANOW, &raw) == 0) return true;
    if (errno != EINTR) break;
  }
  for (int i = 0; i < RawModeSignalCount; ++i) {
    if (hold.replaced[i]) sigaction(HeldSignals[i], &hold.previous[i], nullptr);
  }
  return false;
}

void LeaveRawMode(const RawModeHold& hold) {
  // Blocked first: a CONT or TSTP handler running after the restore would make it raw again.
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held.signals, &before);
  RestoreSavedMode();
  for (int i = 0; i < RawModeSignalCount; ++i) {
    if (hold.replaced[i]) sigaction(HeldSignals[i], &hold.previous[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}
