#include "platform/windows/key_wait.h"

namespace {

// The console input and the mode to restore, for the control handler: the system calls it on
// a thread of its own with the event alone, so this is the one place it can find them. Written
// before the handler is installed, read only while it is.
struct ConsoleModesOfWait {
  decltype(&::GetConsoleMode) getConsoleMode;
  decltype(&::SetConsoleMode) setConsoleMode;
  HANDLE input;
  DWORD saved;  // the mode the wait found
  DWORD set;    // the wait's own mode, as the console reports it back
};
ConsoleModesOfWait consoleModes;

// Writes the saved mode back while the console input still has the wait's own mode. Another
// program that shares the console (a second copy, a pager, the shell) and has set a mode of its
// own since owns the console now: its mode stays.
void WriteBackSavedMode() {
  DWORD now = 0;
  if (consoleModes.getConsoleMode(consoleModes.input, &now) && now == consoleModes.set)
    consoleModes.setConsoleMode(consoleModes.input, consoleModes.saved);
}

// Every event that reaches the handler ends the tool by default: restore the mode and let the
// next handler (the system's own, which ends the process) take the event.
BOOL WINAPI RestoreModeOnControlEvent(DWORD /*event*/) {
  WriteBackSavedMode();
  return FALSE;
}

// Keys that give no character but an extended-key code.
bool HasExtendedKeyCode(WORD virtualKey) {
  return (virtualKey >= VK_F1 && virtualKey <= VK_F24) ||
         (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) ||  // PgUp PgDn End Home arrows
         virtualKey == VK_INSERT || virtualKey == VK_DELETE ||
         virtualKey == VK_CLEAR;  // keypad 5 without Num Lock
}

}  // namespace

bool EndsKeyWait(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  if (!key.bKeyDown) return false;
  if (key.uChar.AsciiChar != 0) return true;
  return HasExtendedKeyCode(key.wVirtualKeyCode);
}

void WaitForConsoleKey(const WindowsCalls& calls) {
  HANDLE input =
      calls.createFile(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  DWORD oldMode = 0;
  bool restoreMode = calls.getConsoleMode(input, &oldMode) != 0;
  if (restoreMode) {
    consoleModes =
        ConsoleModesOfWait{calls.getConsoleMode, calls.setConsoleMode, input, oldMode, 0};
    calls.setConsoleCtrlHandler(&RestoreModeOnControlEvent, TRUE);
    calls.setConsoleMode(input, 0);
    DWORD set = 0;
    if (calls.getConsoleMode(input, &set)) consoleModes.set = set;
  }
  for (;;) {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!calls.readConsoleInput(input, &record, 1, &count) || count == 0) break;
    if (EndsKeyWait(record)) break;
  }
  if (restoreMode) {
    WriteBackSavedMode();
    calls.setConsoleCtrlHandler(&RestoreModeOnControlEvent, FALSE);
  }
  calls.closeHandle(input);
}
