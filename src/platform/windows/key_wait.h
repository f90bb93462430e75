// The key wait on the console's own input ("CONIN$"), never on standard input.
#pragma once

#include <windows.h>

#include "platform/windows/windows_calls.h"

// True for an input event that ends the wait: a key press that yields a character (Ctrl+C
// included, since processed input is off) or an extended-key code (function keys, arrows,
// the navigation block). Key releases, mouse, focus, menu and size events and modifier keys
// pressed alone do not.
bool EndsKeyWait(const INPUT_RECORD& record);

// Opens "CONIN$", sets its mode to 0 (no line input, echo or processed input), reads events
// until one ends the wait, and restores the previous mode, but only while the console input
// still has the mode the wait set: a program that set its own meanwhile keeps it. For the length
// of the wait a console control handler restores that mode too, on the same condition, when
// Ctrl+Break, closing the window, log-off or shut-down ends the tool (with processed input off,
// Ctrl+C is a key, not such an event).
// Returns at once when the console input cannot be opened or read.
void WaitForConsoleKey(const WindowsCalls& calls);
