// The key wait on POSIX systems: one key from the controlling terminal, /dev/tty, never stdin.
#pragma once

#include <cstddef>

// True when `bytes` (count > 0, as read from the terminal) hold one whole key: a character
// (one byte, or a whole UTF-8 character of 2 to 4 bytes), or an escape sequence that is
// complete (ESC [ ... final byte, ESC O x, ESC and a character). A lone ESC or a partial
// character is not complete; the caller ends it when no further byte arrives in time.
bool IsCompleteKey(const unsigned char* bytes, std::size_t count);

// Waits for one key in raw mode (no echo, no line editing, no signal keys, no flow control
// keys, so Ctrl+C and Ctrl+S are keys too), reads the rest of its escape sequence or UTF-8
// character, and discards whatever else is in the terminal's input queue. The terminal's
// mode is restored before returning, and by a signal that ends or stops the tool meanwhile
// (see raw_mode.h). Returns at once when there is no terminal or it cannot be read.
void WaitForTerminalKey();
