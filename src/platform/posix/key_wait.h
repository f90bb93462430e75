// The key wait on POSIX systems: one key from the controlling terminal, /dev/tty, never stdin.
#pragma once

#include <cstddef>

// True when `bytes` (count > 0, as read from the terminal) hold one whole key: a character
// (one byte, or a whole UTF-8 character of 2 to 4 bytes), or an escape sequence that is
// complete (ESC [ ... final byte, ESC O x, ESC and a character). A lone ESC or a partial
// character is not complete; the caller ends it when no further byte arrives in time.
bool IsCompleteKey(const unsigned char* bytes, std::size_t count);

// Waits for one key in raw mode (see raw_mode.h: Ctrl+C and Ctrl+S are keys too), reads the
// rest of its escape sequence or UTF-8 character, and discards the input that follows it until
// the terminal has been quiet for a moment, so the rest of a paste never reaches the shell.
// The terminal is shared, and the wait keeps to its turn: a redirected standard output is
// ended first (a pager in the pipeline sees the end of its input); the mode is saved only in
// the terminal's foreground process group, after the copies of the tool before it on this
// terminal are done; keys are read only in the foreground and only while the terminal has the
// wait's own mode; the saved mode is written back only over that mode. Returns at once when
// there is no terminal, it cannot be read, or the process group is an orphan in the background.
void WaitForTerminalKey();
