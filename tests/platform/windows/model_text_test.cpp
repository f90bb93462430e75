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

}  // namespace
