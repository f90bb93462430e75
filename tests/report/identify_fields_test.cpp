#include "report/identify_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake/capture_files.h"
#include "fake/drive_fixtures.h"
#include "fake/fake_platform.h"

namespace {

std::wstring ModelOf(IdentifyData identify) {
  wchar_t model[ModelTextCapacity];
  std::wmemset(model, L'#', ModelTextCapacity);
  FakePlatform platform;
  ExtractModelName(platform, identify, model);
  EXPECT_NE(std::wmemchr(model, L'\0', ModelTextCapacity), nullptr) << "text not terminated";
  return model;
}

TEST(ModelText, FollowsThePairScanOfTheModelField) {
  struct Case {
    std::string field;  // ATA character order, filled with spaces to 40
    std::wstring text;
  } cases[] = {
      {"ABCD", L"ABCD"},
      {"ABCDE", L"ABCDE "},      // the last character shares its pair with a space
      {"AB  CD", L"AB"},         // a pair of spaces at an even position ends the text
      {"ABC  DE", L"ABC  DE "},  // two spaces across two pairs stay
      {"", L""},
      {"  ABCD", L""},
      {" ABC", L" ABC"},
      {"QEMU HARDDISK", L"QEMU HARDDISK "},
      {std::string(30, 'M'), std::wstring(30, L'M')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ModelOf(MakeIdentify(c.field)), c.text);
  }
}

TEST(ModelText, EndsAtTheFirstZeroWhenTheFieldIsZeroFilled) {
  EXPECT_EQ(ModelOf(MakeIdentify("ABC", {}, '\0')), L"ABC");
  EXPECT_EQ(ModelOf(MakeIdentify("ABCD", {}, '\0')), L"ABCD");
}

TEST(ModelText, IsBoundedByTheFieldAndTheBuffer) {
  // 31 to 40 characters leave texts longer than the buffer holds: cut to 31.
  std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  for (std::size_t length : {31u, 32u, 38u, 39u, 40u}) {
    SCOPED_TRACE(length);
    IdentifyData identify = MakeIdentify(letters.substr(0, length));
    // Bytes after the field must not leak into the text when no pair of spaces ends it.
    std::memset(identify.bytes + 94, 'Z', sizeof identify.bytes - 94);
    EXPECT_EQ(ModelOf(identify), std::wstring(letters.begin(), letters.begin() + 31));
  }
  IdentifyData noEnd = MakeIdentify("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
  std::memset(noEnd.bytes + 94, 'Z', sizeof noEnd.bytes - 94);
  EXPECT_EQ(ModelOf(noEnd).size(), 31u);
}

TEST(ModelText, HandsTheFieldBytesToThePlatformUnchanged) {
  // The system's own reading of bytes above ASCII is the platform's to make: none of them
  // ends the text, 80h (the first byte with its top bit set) included.
  const std::string fields[] = {
      "DISK\xC4\xFF", std::string("\x80") + "ABC", std::string("AB\x80\x80") + "CD",
      "A\x80",        "\x7F\x81\xFE\x01",
  };
  for (const std::string& field : fields) {
    SCOPED_TRACE(field);
    IdentifyData identify = MakeIdentify(field);
    wchar_t model[ModelTextCapacity];
    FakePlatform platform;
    ExtractModelName(platform, identify, model);
    ASSERT_EQ(platform.modelTexts.size(), 1u);
    EXPECT_EQ(platform.modelTexts[0], field);
  }
}

// A system that cannot convert the text leaves its buffer as it likes: the model is then
// empty, not what the buffer held.
class UnconvertingPlatform : public FakePlatform {
 public:
  int WidenModelText(const char*, wchar_t* wide, int capacity) override {
    std::wmemset(wide, L'?', static_cast<std::size_t>(capacity));
    return 0;
  }
};

TEST(ModelText, IsEmptyWhenTheSystemCannotConvertIt) {
  IdentifyData identify = MakeIdentify("ST1000LM024");
  wchar_t model[ModelTextCapacity];
  std::wmemset(model, L'#', ModelTextCapacity);
  UnconvertingPlatform platform;
  ExtractModelName(platform, identify, model);
  EXPECT_EQ(model[0], L'\0');
}

TEST(ModelText, ReadsTheCapturedQemuDisk) {
  IdentifyData identify{};
  ASSERT_TRUE(ReadIdentifyCapture("identify-qemu-ahci.txt", identify));
  EXPECT_EQ(ModelOf(identify), L"QEMU HARDDISK ");
  EXPECT_TRUE(IsSmartSupported(identify));     // word 82 = 0x4021
  EXPECT_FALSE(IsApmSupported(identify));      // word 83 = 0x7400
  EXPECT_EQ(GetCurrentApmLevel(identify), 0);  // word 91 = 0
}

TEST(IdentifyFlags, TakeSingleBitsAsTheyStand) {
  struct Case {
    std::uint16_t word82, word83, word91;
    bool smart, apm;
    int level;
  } cases[] = {
      {0x0001, 0x0008, 0x00FE, true, true, 254},
      {0xFFFE, 0xFFF7, 0x80FE, false, false, 254},  // bits 15:8 of word 91 ignored
      {0x4021, 0x7400, 0x00FF, true, false, 255},
      {0x0000, 0x4008, 0x0000, false, true, 0},  // validity bits of word 83 not consulted
  };
  for (const Case& c : cases) {
    IdentifyData identify = MakeIdentify("X", {{82, c.word82}, {83, c.word83}, {91, c.word91}});
    EXPECT_EQ(IsSmartSupported(identify), c.smart);
    EXPECT_EQ(IsApmSupported(identify), c.apm);
    EXPECT_EQ(GetCurrentApmLevel(identify), c.level);
  }
}

}  // namespace
