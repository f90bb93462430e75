// The terminal's raw mode for the length of a key wait, and the terminal left as found
// whatever ends the wait.
//
// While the raw mode is held, a signal that would end the tool (INT, TERM, HUP, QUIT, ALRM,
// USR1, USR2) restores the saved mode and then ends the tool as that signal does by default,
// so the parent sees death by that signal. TSTP restores the saved mode, then stops the tool
// as by default; CONT puts the raw mode back. A signal the tool was started with ignored stays
// ignored. The handlers exist only while the raw mode is held; one hold at a time.
#pragma once

#include <signal.h>
#include <termios.h>

constexpr int RawModeSignalCount = 9;

// What LeaveRawMode puts back.
struct RawModeHold {
  struct sigaction previous[RawModeSignalCount];
  bool replaced[RawModeSignalCount];
};

// Installs the handlers, then sets `raw` on the terminal `fd`, whose mode now is `saved`.
// Returns false, with the handlers removed again, when the raw mode cannot be set.
bool EnterRawMode(int fd, const termios& saved, const termios& raw, RawModeHold& hold);

// Restores the saved mode, then the signal actions as they were before EnterRawMode. A signal
// that arrives meanwhile waits until the mode is restored, then acts as it did before.
void LeaveRawMode(const RawModeHold& hold);
