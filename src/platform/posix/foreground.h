// Whose turn it is on the terminal: the tool reads keys and sets modes only while its process
// group is the terminal's foreground group, as job control means it to.
#pragma once

// True while the calling process's group is the foreground group of the terminal `fd`.
bool IsForeground(int fd);

// True when a mode change by this process from the background would stop it by SIGTTOU (or
// fail with EIO in an orphaned group) rather than take effect: SIGTTOU is neither ignored nor
// blocked. Safe in a signal handler.
bool BackgroundWriteStops();

// Waits until the process is in the foreground, as a background job that wants to set the
// terminal's mode does: it stops by SIGTTOU until the shell brings it to the foreground. False,
// at once, when it can never get there: an orphaned group (the kernel refuses it, EIO), SIGTTOU
// ignored or blocked (nothing would stop it), or no terminal.
bool AwaitForegroundToWrite(int fd);

// The same for a wait that has lost the foreground after it began (a pager's shell escape gave
// it to a sub-shell, the tool was stopped and continued in the background): it looks until it is
// in the foreground again, touching the terminal in no way that job control answers with a stop,
// since that stop would take the whole process group, a pager in the same pipeline included.
// False when it can never get there: the terminal hung up or went away, or the group is an
// orphan.
bool AwaitForegroundQuietly(int fd);
