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

// Every possible first byte, with the character length its range gives it: a key that ended
// before its last byte would leave the rest of the character to reach the shell.
TEST(TerminalKey, EveryLeadByteWaitsForExactlyItsCharacter) {
  struct Range {
    unsigned first;
    unsigned last;
    std::size_t length;
  } ranges[] = {
      {0x00, 0x7F, 1},  // ASCII
      {0x80, 0xC1, 1},  // continuation bytes and the overlong leads C0h, C1h: a key each
      {0xC2, 0xDF, 2}, {0xE0, 0xEF, 3},
      {0xF0, 0xF4, 4}, {0xF5, 0xFF, 1},  // beyond U+10FFFF: a key each
  };
  for (const Range& range : ranges) {
    for (unsigned lead = range.first; lead <= range.last; ++lead) {
      if (lead == 0x1B) continue;  // ESC starts a sequence
      // A continuation byte the lead accepts second (E0h and F0h exclude the lowest ones).
      unsigned char next = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
      for (bool alt : {false, true}) {
        if (alt && (lead == '[' || lead == 'O')) continue;  // ESC [ and ESC O start sequences
        std::basic_string<unsigned char> key;
        if (alt) key += static_cast<unsigned char>(0x1B);
        key += static_cast<unsigned char>(lead);
        for (std::size_t count = 1; count <= range.length; ++count) {
          SCOPED_TRACE(testing::Message() << std::hex << "lead " << lead
                                          << (alt ? " after ESC" : "") << ", bytes " << count);
          EXPECT_EQ(IsCompleteKey(key.data(), key.size()), count == range.length);
          key += count == 1 ? next : static_cast<unsigned char>(0x80);
        }
      }
    }
  }
}
