#include "report/smart_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/drive_fixtures.h"
#include "fake/fake_platform.h"
#include "report/smart_attribute_names.h"

namespace {

const std::string Title = "SMART Attributes:\r\r\n";
const std::string Header =
    "  Id Name                               Curr  Worst             Raw\r\r\n";

std::string Report(const SmartData& smart) {
  FakePlatform platform;
  ConsoleText console;
  OpenConsoleText(console, platform);
  PrintSmartAttributes(console, smart);
  FlushConsoleText(console);
  return platform.output;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text = Title + Header;
  for (const std::string& line : lines) text += line + "\r\r\n";
  return text;
}

TEST(SmartReport, EmptySlotsPrintOnlyTheTitleAndHeader) {
  SmartData smart{};
  smart.revision[0] = 1;
  EXPECT_EQ(Report(smart), Title + Header);
}

TEST(SmartReport, PrintsEachUsedSlotInSlotOrderAcrossEmptyOnes) {
  SmartData smart{};
  SetSlot(smart, 0, {194, 110, 95, {0x23, 0x00, 0x0F, 0x00, 0x2D, 0x00}});
  SetSlot(smart, 2, {170, 100, 100, {0, 0, 0, 0, 0, 0}});
  SetSlot(smart, 3, {5, 200, 200, {0x01, 0x02, 0, 0, 0, 0}});
  SetSlot(smart, 17, {198, 253, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
  SetSlot(smart, 29, {9, 99, 99, {0x10, 0x27, 0, 0, 0, 0}});
  // Fields that are not printed must change nothing.
  smart.revision[0] = 0xFF;
  smart.attributes[0].flags[0] = 0xFF;
  smart.attributes[3].reserved = 0xFF;
  EXPECT_EQ(Report(smart),
            Lines({
                " 194 HDA temperature                     110     95    23000F002D00",
                " 170 Unknown attribute                   100    100    000000000000",
                "   5 Reallocated sector count            200    200    010200000000",
                " 198 Offline scan uncorrectable count    253      1    FFFFFFFFFFFF",
                "   9 Power-on hours count                 99     99    102700000000",
            }));
}

TEST(SmartReport, PrintsTheCapturedQemuTable) {
  SmartData smart{};
  smart.revision[0] = 1;
  SetSlot(smart, 0, {1, 100, 100, {0, 0, 0, 0, 0, 0}});
  SetSlot(smart, 1, {3, 100, 100, {0x10, 0, 0, 0, 0, 0}});
  SetSlot(smart, 2, {4, 100, 100, {0x64, 0, 0, 0, 0, 0}});
  SetSlot(smart, 3, {5, 100, 100, {0, 0, 0, 0, 0, 0}});
  SetSlot(smart, 4, {9, 100, 100, {0x01, 0, 0, 0, 0, 0}});
  SetSlot(smart, 5, {12, 100, 100, {0, 0, 0, 0, 0, 0}});
  SetSlot(smart, 6, {190, 69, 69, {0x1F, 0x00, 0x1F, 0x1F, 0x00, 0x00}});
  EXPECT_EQ(Report(smart),
            Lines({
                "   1 Raw read error rate                 100    100    000000000000",
                "   3 Spinup time                         100    100    100000000000",
                "   4 Start/Stop count                    100    100    640000000000",
                "   5 Reallocated sector count            100    100    000000000000",
                "   9 Power-on hours count                100    100    010000000000",
                "  12 Power cycle count                   100    100    000000000000",
                " 190 Unknown attribute                    69     69    1F001F1F0000",
            }));
}

TEST(SmartReport, ValuesAbove127PrintAsPositiveNumbers) {
  SmartData smart{};
  SetSlot(smart, 0, {255, 128, 255, {0x80, 0, 0, 0, 0, 0x7F}});
  EXPECT_EQ(Report(smart),
            Lines({" 255 Unknown attribute                   128    255    80000000007F"}));
}

TEST(SmartAttributeNames, LookUpByIdWithTheLastRowAsFallback) {
  struct Case {
    int id;
    std::wstring name;
  } cases[] = {
      {1, L"Raw read error rate"},       {13, L"Soft read error rate"},
      {201, L"Soft read error rate"},    {191, L"G-sense error rate"},
      {221, L"G-sense error rate"},      {192, L"Power-off retract count"},
      {228, L"Power-off retract count"}, {193, L"Load/Unload cycle count"},
      {225, L"Load/Unload cycle count"}, {205, L"Thermal asperity rate (TAR)"},
      {250, L"Read error retry rate"},   {0, L"Invalid"},
      {14, L"Unknown attribute"},        {255, L"Unknown attribute"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindSmartAttributeName(static_cast<std::uint8_t>(c.id)), c.name) << c.id;
  }
  EXPECT_EQ(SmartAttributeNames.count, 47);
  EXPECT_EQ(SmartAttributeNames.rows[46].id, 256);
}

TEST(SmartAttributeNames, EveryNameFitsTheNameColumn) {
  std::size_t longest = 0;
  for (const SmartAttributeName& row : SmartAttributeNames.rows) {
    longest = std::max(longest, std::wstring(row.name).size());
  }
  EXPECT_EQ(longest, 32u);
}

}  // namespace
