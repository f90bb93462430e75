// The key wait on Linux: one key from the controlling terminal, /dev/tty, never stdin.
#pragma once

#include <cstddef>

// True when `bytes` (count > 0, as read from the terminal) hold one whole key: a plain
// byte, or an escape sequence that is complete (ESC [ ... final byte, ESC O x, ESC x).
// A lone ESC is not complete; the caller ends it when no further byte arrives in time.
bool IsCompleteKey(const unsigned char* bytes, std::size_t count);

// Waits for one key in raw mode (no echo, no line editing, no signal keys, no flow control
// keys, so Ctrl+C and Ctrl+S are keys too) and drains the rest of an escape sequence. The
// terminal's mode is restored before returning. Returns at once when there is no terminal
// or it cannot be read.
void WaitForTerminalKey();
