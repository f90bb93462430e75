#include "platform/posix/model_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WidenLatin1Text, KeepsEveryByteAsTheCharacterOfTheSameValue) {
  wchar_t wide[32];
  EXPECT_EQ(WidenLatin1Text("DISK\xC4\xFF\x80", wide, 32), 8);
  EXPECT_EQ(std::wstring(wide), L"DISK\x00C4\x00FF\x0080");
  EXPECT_EQ(WidenLatin1Text("", wide, 32), 1);
  EXPECT_EQ(wide[0], L'\0');
}

TEST(WidenLatin1Text, ATextThatDoesNotFitGivesZero) {
  wchar_t wide[32];
  const std::string text(31, 'M');
  EXPECT_EQ(WidenLatin1Text(text.c_str(), wide, 32), 32);  // 31 characters and the terminator
  EXPECT_EQ(WidenLatin1Text((text + "M").c_str(), wide, 32), 0);
}

}  // namespace
