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

// Every row of the built-in table, in table order, typed out here rather than read from the
// table, so that a row whose id or name drifts is seen.
struct NamedId {
  int id;
  const wchar_t* name;
};
const NamedId DocumentedNames[] = {
    {0x00, L"Invalid"},
    {0x01, L"Raw read error rate"},
    {0x02, L"Throughput performance"},
    {0x03, L"Spinup time"},
    {0x04, L"Start/Stop count"},
    {0x05, L"Reallocated sector count"},
    {0x06, L"Read channel margin"},
    {0x07, L"Seek error rate"},
    {0x08, L"Seek timer performance"},
    {0x09, L"Power-on hours count"},
    {0x0A, L"Spinup retry count"},
    {0x0B, L"Calibration retry count"},
    {0x0C, L"Power cycle count"},
    {0x0D, L"Soft read error rate"},
    {0xBF, L"G-sense error rate"},
    {0xC0, L"Power-off retract count"},
    {0xC1, L"Load/Unload cycle count"},
    {0xC2, L"HDA temperature"},
    {0xC3, L"Hardware ECC recovered"},
    {0xC4, L"Reallocation count"},
    {0xC5, L"Current pending sector count"},
    {0xC6, L"Offline scan uncorrectable count"},
    {0xC7, L"UDMA CRC error rate"},
    {0xC8, L"Write error rate"},
    {0xC9, L"Soft read error rate"},
    {0xCA, L"Data Address Mark errors"},
    {0xCB, L"Run out cancel"},
    {0xCC, L"Soft ECC correction"},
    {0xCD, L"Thermal asperity rate (TAR)"},
    {0xCE, L"Flying height"},
    {0xCF, L"Spin high current"},
    {0xD0, L"Spin buzz"},
    {0xD1, L"Offline seek performance"},
    {0xDC, L"Disk shift"},
    {0xDD, L"G-sense error rate"},
    {0xDE, L"Loaded hours"},
    {0xDF, L"Load/unload retry count"},
    {0xE0, L"Load friction"},
    {0xE1, L"Load/Unload cycle count"},
    {0xE2, L"Load-in time"},
    {0xE3, L"Torque amplification count"},
    {0xE4, L"Power-off retract count"},
    {0xE6, L"GMR head amplitude"},
    {0xE7, L"Temperature"},
    {0xF0, L"Head flying hours"},
    {0xFA, L"Read error retry rate"},
    {0x100, L"Unknown attribute"},
};

TEST(SmartAttributeNames, EveryRowInTableOrder) {
  ASSERT_EQ(SmartAttributeNames.count, 47);
  for (int row = 0; row < 47; ++row) {
    EXPECT_EQ(SmartAttributeNames.rows[row].id, DocumentedNames[row].id) << "row " << row;
    EXPECT_EQ(std::wstring(SmartAttributeNames.rows[row].name), DocumentedNames[row].name)
        << "row " << row;
  }
}

// Every 8-bit id finds its documented name, and an id the list lacks finds the last row's.
TEST(SmartAttributeNames, EveryIdFindsItsNameOrTheFallback) {
  for (int id = 0; id <= 255; ++id) {
    std::wstring expected = L"Unknown attribute";
    for (const NamedId& named : DocumentedNames) {
      if (named.id == id) expected = named.name;
    }
    EXPECT_EQ(FindSmartAttributeName(static_cast<std::uint8_t>(id)), expected) << "id " << id;
  }
}

TEST(SmartAttributeNames, EveryNameFitsTheNameColumn) {
  std::size_t longest = 0;
  for (const SmartAttributeName& row : SmartAttributeNames.rows) {
    longest = std::max(longest, std::wstring(row.name).size());
  }
  EXPECT_EQ(longest, 32u);
}

}  // namespace
