#include "platform/windows/model_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WidenAnsiText, KeepsAsciiAndCountsTheTerminator) {
  wchar_t wide[32];
  EXPECT_EQ(WidenAnsiText("QEMU HARDDISK ", wide, 32), 15);
  EXPECT_EQ(std::wstring(wide), L"QEMU HARDDISK ");
  EXPECT_EQ(WidenAnsiText("", wide, 32), 1);
  EXPECT_EQ(wide[0], L'\0');
}

TEST(WidenAnsiText, ATextThatDoesNotFitGivesZero) {
  wchar_t wide[32];
  const std::string text(31, 'M');
  EXPECT_EQ(WidenAnsiText(text.c_str(), wide, 32), 32);  // 31 characters and the terminator
  EXPECT_EQ(WidenAnsiText((text + "M").c_str(), wide, 32), 0);
}

// Systems whose ANSI code page is the one named, as Windows documents the call there: a UTF-8
// page refuses every flag but MB_ERR_INVALID_CHARS (wine is laxer). Only CP_ACP is answered.
template <UINT SystemCodePage>
int WINAPI SystemConvert(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR wide,
                         int capacity) {
  if (codePage != CP_ACP) return 0;
  if (SystemCodePage == CP_UTF8 && (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  return MultiByteToWideChar(SystemCodePage, flags, text, length, wide, capacity);
}

// The model reads on a single-byte ANSI page and on UTF-8, and a byte that is no UTF-8
// leaves the rest of the model standing.
TEST(WidenAnsiText, ReadsTheModelInTheSystemsAnsiCodePageOfEitherKind) {
  struct Case {
    const char* system;
    decltype(&::MultiByteToWideChar) convert;
    std::string text;
    std::wstring wide;
  } cases[] = {
      {"1252", &SystemConvert<1252>, "QEMU HARDDISK ", L"QEMU HARDDISK "},
      {"1252", &SystemConvert<1252>, "DISK\xC4\x80", L"DISK\u00C4\u20AC"},
      {"UTF-8", &SystemConvert<CP_UTF8>, "QEMU HARDDISK ", L"QEMU HARDDISK "},
      {"UTF-8", &SystemConvert<CP_UTF8>, "DISK\xC3\x84", L"DISK\u00C4"},
      {"UTF-8", &SystemConvert<CP_UTF8>, "DISK\xC4 X", L"DISK\uFFFD X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.system << ": " << c.text);
    wchar_t wide[32] = {};
    EXPECT_EQ(WidenAnsiTextWith(c.convert, c.text.c_str(), wide, 32),
              static_cast<int>(c.wide.size()) + 1);
    EXPECT_EQ(std::wstring(wide), c.wide);
  }
}

}  // namespace
