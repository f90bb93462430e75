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

// What AwaitForegroundToRead found.
enum class ForegroundRead { Never, Foreground, ForegroundWithByte };

// The same for a reader that has lost the foreground: it stops by SIGTTIN, as any background
// reader does, until it is in the foreground again. Never when it cannot stop (orphaned group,
// SIGTTIN ignored or blocked: the kernel answers EIO). Never takes a byte in the background; one
// it read after winning a race with the shell's `fg` is handed back in `byte`.
ForegroundRead AwaitForegroundToRead(int fd, unsigned char& byte);
