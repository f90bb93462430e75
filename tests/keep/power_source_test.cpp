// The power source from fixture trees of /sys/class/power_supply, and the level it chooses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "keep/level_choice.h"
#include "platform/linux/power_supply.h"

namespace {

// A supply folder and its attributes, as the kernel writes them (each ends in a newline).
struct Supply {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
};

struct SupplyCase {
  const char* name;
  std::vector<Supply> supplies;
  bool onBattery;
};

class FixtureTree {
 public:
  explicit FixtureTree(const std::vector<Supply>& supplies) {
    char folder[] = "/tmp/kestrune-power-XXXXXX";
    root_ = mkdtemp(folder);
    for (const Supply& supply : supplies) {
      std::string path = root_ + "/" + supply.name;
      mkdir(path.c_str(), 0755);
      for (const auto& [attribute, value] : supply.attributes) {
        std::string file = path;
        file.append("/").append(attribute);
        std::ofstream(file) << value << "\n";
      }
    }
  }
  ~FixtureTree() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

const Supply Ac(const char* online) {
  return Supply{"AC", {{"type", "Mains"}, {"online", online}}};
}
const Supply Battery{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"scope", "System"}}};
const Supply MouseBattery{"hid-00:1f:20:aa:bb:cc-battery",
                          {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}};

// A failing case is named, not dumped as bytes.
void PrintTo(const SupplyCase& c, std::ostream* out) {
  *out << c.name;
}

class PowerSourceTree : public testing::TestWithParam<SupplyCase> {};

TEST_P(PowerSourceTree, OnBatteryUnlessAMainsSupplyIsOnline) {
  const SupplyCase& c = GetParam();
  FixtureTree tree(c.supplies);
  EXPECT_EQ(RunsOnBattery(tree.root().c_str()), c.onBattery);
}

const SupplyCase SupplyCases[] = {
    {"NoSupplyAtAll", {}, false},
    {"LaptopOnMains", {Ac("1"), Battery}, false},
    {"LaptopOnBattery", {Ac("0"), Battery}, true},
    {"BatteryAlone", {Battery}, true},
    {"OneOfTwoAdaptersOnline",
     {Supply{"ADP0", {{"type", "Mains"}, {"online", "0"}}}, Ac("1"), Battery},
     false},
    // A wireless mouse's battery powers the mouse: the desktop beside it is on mains.
    {"DesktopWithAMouseBattery", {MouseBattery}, false},
    {"LaptopOnBatteryWithAMouse", {Ac("0"), Battery, MouseBattery}, true},
    {"MainsWithoutOnlineIsNotOnline", {Supply{"AC", {{"type", "Mains"}}}, Battery}, true},
};

INSTANTIATE_TEST_SUITE_P(Trees, PowerSourceTree, testing::ValuesIn(SupplyCases),
                         [](const testing::TestParamInfo<SupplyCase>& info) {
                           return info.param.name;
                         });

TEST(PowerSourceFolder, AMissingFolderIsMains) {
  EXPECT_FALSE(RunsOnBattery("/nonexistent/power_supply"));
}

// An attribute whose path fills the 512-byte buffer exactly is not read, rather than read cut
// short: here "online" would be read as "onlin", a file that says the adapter is online.
TEST(PowerSourceFolder, APathThatDoesNotFitIsNotReadCutShort) {
  FixtureTree tree({Battery});
  std::string folder = tree.root();
  while (folder.size() < 512 - 1 - 200 - 1 - 6) folder += "/" + std::string(40, 'f');
  folder.resize(512 - 1 - 200 - 1 - 6);
  ASSERT_EQ(folder.back() == '/', false);
  std::filesystem::create_directories(folder);
  std::filesystem::copy(tree.root() + "/BAT0", folder + "/BAT0");
  std::string adapter = folder + "/" + std::string(200, 'A');
  std::filesystem::create_directories(adapter);
  std::ofstream(adapter + "/type") << "Mains\n";
  std::ofstream(adapter + "/onlin") << "1\n";
  ASSERT_EQ((adapter + "/online").size(), 512u);
  EXPECT_TRUE(RunsOnBattery(folder.c_str()));
  // One byte shorter, the path fits and is read.
  std::string shorter = folder + "/" + std::string(199, 'A');
  std::filesystem::create_directories(shorter);
  std::ofstream(shorter + "/type") << "Mains\n";
  std::ofstream(shorter + "/online") << "1\n";
  EXPECT_FALSE(RunsOnBattery(folder.c_str()));
}

TEST(LevelChoice, TheBatteryLevelOnlyOnBatteryAndOnlyWhenGiven) {
  KeptDisk both{};
  both.level = KeptLevel{true, false, 254};
  both.batteryLevel = KeptLevel{true, false, 128};
  KeptDisk one{};
  one.level = KeptLevel{true, true, 0};
  EXPECT_EQ(ChooseKeptLevel(both, PowerSource::Mains).level, 254);
  EXPECT_EQ(ChooseKeptLevel(both, PowerSource::Battery).level, 128);
  EXPECT_TRUE(ChooseKeptLevel(one, PowerSource::Battery).off);
  EXPECT_TRUE(ChooseKeptLevel(one, PowerSource::Mains).off);
}

}  // namespace
