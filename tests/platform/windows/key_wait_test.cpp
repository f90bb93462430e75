#include "platform/windows/key_wait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recording_calls.h"

namespace {

INPUT_RECORD Key(bool down, char character, WORD virtualKey) {
  INPUT_RECORD record;
  std::memset(&record, 0, sizeof record);
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.uChar.AsciiChar = character;
  return record;
}

// A non-key event whose payload would read as a key press if its type were not checked.
INPUT_RECORD Other(WORD type) {
  INPUT_RECORD record;
  std::memset(&record, 1, sizeof record);
  record.EventType = type;
  return record;
}

TEST(KeyWait, WhichEventsEndTheWait) {
  struct Case {
    const char* what;
    INPUT_RECORD record;
    bool ends;
  };
  const Case cases[] = {
      {"letter", Key(true, 'a', 'A'), true},
      {"letter released", Key(false, 'a', 'A'), false},
      {"Enter", Key(true, '\r', VK_RETURN), true},
      {"Escape", Key(true, 0x1B, VK_ESCAPE), true},
      {"Ctrl+C", Key(true, 0x03, 'C'), true},
      {"F1", Key(true, 0, VK_F1), true},
      {"F12", Key(true, 0, VK_F12), true},
      {"Up arrow", Key(true, 0, VK_UP), true},
      {"Page Down", Key(true, 0, VK_NEXT), true},
      {"Home", Key(true, 0, VK_HOME), true},
      {"Insert", Key(true, 0, VK_INSERT), true},
      {"Delete", Key(true, 0, VK_DELETE), true},
      {"F1 released", Key(false, 0, VK_F1), false},
      {"Shift alone", Key(true, 0, VK_SHIFT), false},
      {"Ctrl alone", Key(true, 0, VK_CONTROL), false},
      {"Alt alone", Key(true, 0, VK_MENU), false},
      {"Caps Lock", Key(true, 0, VK_CAPITAL), false},
      {"Num Lock", Key(true, 0, VK_NUMLOCK), false},
      {"Windows key", Key(true, 0, VK_LWIN), false},
      {"mouse", Other(MOUSE_EVENT), false},
      {"focus", Other(FOCUS_EVENT), false},
      {"menu", Other(MENU_EVENT), false},
      {"window size", Other(WINDOW_BUFFER_SIZE_EVENT), false},
  };
  for (const Case& c : cases) EXPECT_EQ(EndsKeyWait(c.record), c.ends) << c.what;
}

TEST(KeyWait, ReadsTheConsoleInputWithModeZeroUntilAKeyAndRestoresTheMode) {
  CallScript& script = ResetCallScript();
  script.consoleMode = 0x1F7;
  script.events = {Key(false, 'q', 'Q'), Other(MOUSE_EVENT), Key(true, 0, VK_SHIFT),
                   Key(true, 'x', 'X'), Key(true, 'y', 'Y')};
  WaitForConsoleKey(RecordingCalls());

  ASSERT_EQ(script.opens.size(), 1u);
  EXPECT_EQ(script.opens[0].path, L"CONIN$");
  EXPECT_EQ(script.opens[0].access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  // Shared with the other handles on the console's input (the shell's, the tool's own
  // standard input): an open that denies them sharing may fail, and then nothing is waited for.
  EXPECT_EQ(script.opens[0].share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_FALSE(script.opens[0].security);
  EXPECT_EQ(script.opens[0].disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(script.opens[0].flags, 0u);
  EXPECT_FALSE(script.opens[0].templateFile);
  const std::vector<std::string> expected = {"getmode", "handler add", "setmode 0",      "getmode",
                                             "read",    "read",        "read",           "read",
                                             "getmode", "setmode 503", "handler remove", "close"};
  EXPECT_EQ(script.consoleLog, expected);
  EXPECT_EQ(script.events.size(), 1u);  // the key after the one that ended the wait is left
  EXPECT_EQ(script.controlHandler, nullptr);
}

// Ctrl+Break, closing the window, log-off and shut-down end the tool from the system's own
// handler; the mode is restored first, and the event goes on to that handler.
TEST(KeyWait, AControlEventThatEndsTheToolRestoresTheSavedModeFirst) {
  for (DWORD event : {CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    CallScript& script = ResetCallScript();
    script.consoleMode = 0x1F7;
    script.controlEvent = event;
    script.deliversControlEvent = true;
    WaitForConsoleKey(RecordingCalls());

    const std::string delivered = "event " + std::to_string(event) + ": passed on";
    // The handler's write leaves the saved mode on the console: nothing is written after it.
    const std::vector<std::string> expected = {
        "getmode",     "handler add", "setmode 0", "getmode",        "read", "getmode",
        "setmode 503", delivered,     "getmode",   "handler remove", "close"};
    EXPECT_EQ(script.consoleLog, expected);
    EXPECT_EQ(script.controlHandler, nullptr);
  }
}

// A program sharing the console (a second copy, a pager, the shell) that sets its own mode
// during the wait owns the console from then on: neither the end of the wait nor a control
// event writes the saved mode over it.
TEST(KeyWait, TheSavedModeIsWrittenBackOnlyOverTheWaitsOwnMode) {
  struct Case {
    const char* what;
    int otherModeAtRead;
    bool controlEvent;
    DWORD modeAfter;
  } cases[] = {
      {"nobody else sets a mode: the saved one comes back", -1, false, 0x1F7},
      {"another program sets its mode before the key", 0, false, 0x87},
      {"another program sets its mode, then Ctrl+Break", 0, true, 0x87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallScript& script = ResetCallScript();
    script.consoleMode = 0x1F7;
    script.events = {Key(true, 'x', 'X')};
    script.otherModeAtRead = c.otherModeAtRead;
    script.otherMode = 0x87;
    script.deliversControlEvent = c.controlEvent;
    script.controlEvent = CTRL_BREAK_EVENT;
    WaitForConsoleKey(RecordingCalls());
    EXPECT_EQ(script.consoleMode, c.modeAfter);
    if (c.otherModeAtRead >= 0) {
      for (const std::string& call : script.consoleLog) {
        EXPECT_NE(call, "setmode 503") << "the saved mode was forced";
      }
    }
  }
}

TEST(KeyWait, EndsAtOnceWhenTheConsoleInputCannotBeOpenedOrRead) {
  CallScript& script = ResetCallScript();
  script.openResult = INVALID_HANDLE_VALUE;
  WaitForConsoleKey(RecordingCalls());
  EXPECT_TRUE(script.consoleLog.empty());

  CallScript& unreadable = ResetCallScript();
  unreadable.consoleMode = 0x7;
  WaitForConsoleKey(RecordingCalls());  // no events: the first read fails
  const std::vector<std::string> expected = {"getmode",   "handler add",    "setmode 0",
                                             "getmode",   "read",           "getmode",
                                             "setmode 7", "handler remove", "close"};
  EXPECT_EQ(unreadable.consoleLog, expected);

  // A console input whose mode cannot be read is left as it is, with no handler for it.
  CallScript& modeless = ResetCallScript();
  modeless.consoleModeKnown = false;
  WaitForConsoleKey(RecordingCalls());
  const std::vector<std::string> untouched = {"getmode", "read", "close"};
  EXPECT_EQ(modeless.consoleLog, untouched);
}

}  // namespace
