#include "platform/posix/argument_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Widen(const std::string& bytes) {
  std::wstring wide(bytes.size() + 1, L'#');
  std::size_t length = WidenArgument(bytes.c_str(), wide.data());
  EXPECT_EQ(wide[length], L'\0');
  wide.resize(length);
  return wide;
}

TEST(ArgumentText, DecodesUtf8AndFallsBackToOneCharacterPerByte) {
  struct Case {
    const char* name;
    const char* bytes;
    std::wstring wide;
  } cases[] = {
      {"ASCII switch", "-dsk", L"-dsk"},
      {"empty", "", L""},
      {"two-byte UTF-8", "-d\xc3\xa4s", L"-d\u00e4s"},
      {"three-byte UTF-8", "\xe2\x82\xac", L"\u20ac"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {"Latin-1 byte", "caf\xe9", L"caf\u00e9"},
      {"lone 0xFF", "\xff", L"\u00ff"},
      {"overlong slash", "\xc0\xaf", L"\u00c0\u00af"},
      {"encoded surrogate", "\xed\xa0\x80", L"\u00ed\u00a0\u0080"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", L"\u00f4\u0090\u0080\u0080"},
      {"cut sequence", "9\xe2\x82", L"9\u00e2\u0082"},
      {"valid then invalid: the whole argument is bytes", "\xc3\xa4\xe4", L"\u00c3\u00a4\u00e4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Widen(c.bytes), c.wide);
  }
}

TEST(ArgumentText, KeepsArgumentsOfAnyLength) {
  std::string huge(1 << 20, '7');
  EXPECT_EQ(Widen(huge), std::wstring(1 << 20, L'7'));
}

}  // namespace
