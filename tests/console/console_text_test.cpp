#include "console/console_text.h"

#include <gtest/gtest.h>

#include <string>

#include "fake/fake_platform.h"

namespace {

std::string Encode(const std::wstring& text) {
  std::string bytes(2 * text.size(), '\0');
  bytes.resize(EncodeConsoleText(text.data(), text.size(), bytes.data()));
  return bytes;
}

TEST(ConsoleTextEncoding, MapsCharactersToBytesAndExpandsLineFeeds) {
  struct Case {
    std::wstring text;
    std::string bytes;
  } cases[] = {
      {L"abc", "abc"},
      {L"a\r\nb", std::string("a\r\r\nb")},  // a message's own CR LF becomes 0D 0D 0A
      {L"\n", "\r\n"},
      {L"\r", "\r"},
      {std::wstring(L"\x00e9\x00ff\x0080", 3), "\xe9\xff\x80"},  // Latin-1 stays one byte
      {L"x\x0100y\x20acz", "x?y?z"},  // anything above U+00FF becomes '?'
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.text), c.bytes);
}

TEST(ConsoleText, WritesEachMessageAtOnceOnAConsole) {
  FakePlatform platform;
  platform.console = true;
  ConsoleText console;
  OpenConsoleText(console, platform);
  Print(console, L"Drive%d: ", 3);
  Print(console, L"%ls\r\n", L"MODEL \x00c4");
  ASSERT_EQ(platform.writes.size(), 2u);
  EXPECT_EQ(platform.writes[0], "Drive3: ");
  EXPECT_EQ(platform.writes[1], "MODEL \xc4\r\r\n");
  FlushConsoleText(console);
  EXPECT_EQ(platform.writes.size(), 2u);
}

TEST(ConsoleText, CollectsFullBlocksForFilesAndPipes) {
  FakePlatform platform;
  ConsoleText console;
  OpenConsoleText(console, platform);
  std::wstring line(98, L'x');  // 100 bytes with the LF expanded
  line += L'\n';
  for (int i = 0; i < 50; ++i) Print(console, L"%ls", line.c_str());
  // 5000 bytes: one full block so far, the rest when flushed.
  ASSERT_EQ(platform.writes.size(), 1u);
  EXPECT_EQ(platform.writes[0].size(), ConsoleBlockSize);
  FlushConsoleText(console);
  ASSERT_EQ(platform.writes.size(), 2u);
  EXPECT_EQ(platform.writes[1].size(), 5000 - ConsoleBlockSize);
  FlushConsoleText(console);  // nothing left: no empty write
  EXPECT_EQ(platform.writes.size(), 2u);
}

TEST(ConsoleText, FormatsWithPrintfConventions) {
  FakePlatform platform;
  platform.console = true;
  ConsoleText console;
  OpenConsoleText(console, platform);
  Print(console, L"[%3d|%-6ls|%6ls|%.2X%.2X]", 7, L"ab", L"cd", 0x0a, 0xff);
  Print(console, L"[%3d|%-2ls]", 1234, L"longer");  // a width never cuts a value
  EXPECT_EQ(platform.output, "[  7|ab    |    cd|0AFF][1234|longer]");
}

// The C libraries disagree on a message that does not fit: glibc's vswprintf gives -1,
// mingw's gives the length it wanted. Either way the message is dropped whole.
TEST(ConsoleText, AMessageLongerThanItsBufferIsDroppedWhole) {
  struct Case {
    std::size_t characters;
    bool printed;
  } cases[] = {
      {ConsoleMessageCapacity - 1, true},
      {ConsoleMessageCapacity, false},
      {600, false},
      {3 * ConsoleMessageCapacity, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.characters);
    FakePlatform platform;
    platform.console = true;
    ConsoleText console;
    OpenConsoleText(console, platform);
    // Line feeds between two brackets: the message with the most bytes for its length.
    const std::wstring lineFeeds(c.characters - 2, L'\n');
    Print(console, L"<%ls>", lineFeeds.c_str());
    Print(console, L"next");
    std::string bytes;
    for (std::size_t i = 0; i < lineFeeds.size(); ++i) bytes += "\r\n";
    EXPECT_EQ(platform.output, (c.printed ? "<" + bytes + ">" : std::string()) + "next");
  }
}

}  // namespace
