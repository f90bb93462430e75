#include "platform/posix/key_wait.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TerminalKey, AWholeEscapeSequenceOrCharacterIsOneKey) {
  struct Case {
    const char* name;
    std::string bytes;
    bool complete;
  } cases[] = {
      {"letter", "x", true},
      {"Ctrl+C", "\x03", true},
      {"Enter", "\r", true},
      {"lone ESC waits for more", "\x1b", false},
      {"CSI introducer", "\x1b[", false},
      {"arrow up", "\x1b[A", true},
      {"F5 still in its parameters", "\x1b[15", false},
      {"F5", "\x1b[15~", true},
      {"Shift+arrow", "\x1b[1;2C", true},
      {"Linux console F1 introducer", "\x1b[[", false},
      {"Linux console F1", "\x1b[[A", true},
      {"SS3 introducer", "\x1bO", false},
      {"F1", "\x1bOP", true},
      {"Alt+x", "\x1bx", true},
      {"e acute, lead byte", "\xc3", false},
      {"e acute", "\xc3\xa9", true},
      {"euro sign, two of three", "\xe2\x82", false},
      {"euro sign", "\xe2\x82\xac", true},
      {"emoji, three of four", "\xf0\x9f\x98", false},
      {"emoji", "\xf0\x9f\x98\x80", true},
      {"lead byte cut short by a letter",
       "\xe2"
       "A",
       true},
      {"continuation byte alone", "\xa9", true},
      {"byte that starts no character", "\xff", true},
      {"Alt+e acute, lead byte", "\x1b\xc3", false},
      {"Alt+e acute", "\x1b\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsCompleteKey(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
              c.complete);
  }
}

}  // namespace
