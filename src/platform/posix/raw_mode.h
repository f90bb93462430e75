// The terminal's raw mode for the length of a key wait, and the terminal left as found
// whatever ends the wait.
//
// The saved mode is written back only while the terminal still has exactly the raw mode the
// wait set: once another program has set a mode of its own, the terminal is theirs. It is never
// forced onto a terminal whose foreground is another process group: from the background the
// write goes through the kernel's job control, which stops the tool by SIGTTOU until it is in the
// foreground again, or refuses an orphaned group.
//
// While the raw mode is held, every catchable signal whose default action ends the process
// (INT, TERM, HUP, QUIT, ALRM, USR1, USR2, ABRT, BUS, FPE, ILL, SEGV, TRAP, SYS, XCPU, XFSZ,
// VTALRM, PROF, IO, PWR, STKFLT and the real-time signals) writes the saved mode back, then
// takes that default action, a core dump included, so the parent sees death by that signal.
// TSTP writes the saved mode back, then stops the tool as by default; the wait sets the raw mode
// again once it runs on in the foreground. CONT is noted (ContinuedSinceRawMode). The end of the
// tool's parent is asked of the kernel as URG: the saved mode goes back at once and the end is
// noted (ParentEndedSinceRawMode). A signal the tool was started with ignored stays ignored.
// The handlers exist only while the raw mode is held; one hold at a time.
#pragma once

#include <signal.h>
#include <termios.h>

// The raw mode of a key wait on a terminal whose mode is `saved`: no echo, no line editing, no
// signal keys and no flow control keys, so Ctrl+C and Ctrl+S are keys too; reads return each
// byte as it arrives.
termios RawModeOf(const termios& saved);

// True when the two modes agree in every field the terminal reports.
bool SameMode(const termios& a, const termios& b);

// The terminal's mode now, beside the two the wait knows.
enum class TerminalMode { Raw, Saved, Other, Unreadable };

// Room for every signal the hold handles: the named ones and the real-time signals.
constexpr int MaxHeldSignals = 64;

// What LeaveRawMode puts back.
struct RawModeHold {
  int count;
  int signals[MaxHeldSignals];
  struct sigaction previous[MaxHeldSignals];
};

// Installs the handlers, then sets the raw mode of `saved` on the terminal `fd` (in the
// foreground) and keeps what the terminal reports back as the mode the wait set. Returns
// false, with the handlers removed again, when the raw mode cannot be set.
bool EnterRawMode(int fd, const termios& saved, RawModeHold& hold);

// The terminal's mode now: the raw mode the wait set, the saved mode, or another program's.
TerminalMode CurrentTerminalMode();

// True once the tool has been continued after a stop, or its parent has ended, since
// EnterRawMode.
bool ContinuedSinceRawMode();
bool ParentEndedSinceRawMode();

// Sets the raw mode again, on a terminal that is back in the saved mode (a stop and a
// continue, a pager that has put back what it found). False when the terminal refuses it.
bool RetakeRawMode();

// Writes the saved mode back if the terminal still has the raw mode, as far as the rules above
// allow (from the background: by way of job control).
void WriteBackSavedMode();

// Writes the saved mode back if the terminal still has the raw mode, from the background too:
// for a group that has lost its shell (an orphan, or about to be one as its parent ended), where
// job control would refuse the write and leave the shell the raw mode. Safe in a signal handler.
void WriteBackSavedModeAsOrphan();

// Writes the saved mode back (WriteBackSavedMode), then restores the signal actions as they
// were before EnterRawMode. A signal that arrives meanwhile waits until then, and then acts as
// it did before.
void LeaveRawMode(const RawModeHold& hold);
