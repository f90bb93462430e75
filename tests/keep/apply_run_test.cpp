// kestrune-apply's run against scripted disks: what each disk is sent, the one line it gets,
// the bad lines reported, and the exit status.
#include "keep/apply_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ostream>
#include <string>
#include <vector>

#include "fake/drive_fixtures.h"
#include "keep/scripted_system.h"

namespace {

constexpr char File[] = "/etc/kestrune.conf";
constexpr int CheckPower = 0xE5;
constexpr int Identify = 0xEC;
constexpr int SetFeatures = 0xEF;

// An IDENTIFY block of a disk with APM (word 83 bit 3) at `level`, or off, or without APM.
IdentifyData DiskAt(int level, bool supported = true) {
  auto word83 = static_cast<std::uint16_t>(supported ? 0x7408 : 0x7400);
  auto word86 = static_cast<std::uint16_t>(supported && level >= 0 ? 0x0008 : 0x0000);  // bit 3: on
  auto word91 = static_cast<std::uint16_t>(level < 0 ? 0x4000 : 0x4000 | level);
  return MakeIdentify("DISK", {{82, 0x4021}, {83, word83}, {86, word86}, {91, word91}});
}
constexpr int Off = -1;

FakeReply Answer(int level, bool supported = true) {
  return DataReply(DiskAt(level, supported));
}
const FakeReply Done = RegisterReply(0x50);

// CHECK POWER MODE's reply: the mode in Sector Count.
FakeReply PowerMode(std::uint8_t mode) {
  FakeReply reply = RegisterReply(0x50);
  reply.registers[1] = mode;
  return reply;
}
const FakeReply Awake = PowerMode(0xFF);
const FakeReply Standby = PowerMode(0x00);

// The replies of a disk that had `before` and reports `after` once set.
std::vector<FakeReply> Takes(int before, int after) {
  return {Awake, Answer(before), Done, Answer(after)};
}

struct RunCase {
  const char* name;
  std::string text;
  std::vector<const char*> arguments;  // after the program's name
  bool onBattery;
  std::map<std::string, std::vector<FakeReply>> replies;  // node -> its script
  std::vector<std::string> log;                           // sorted
  int exitStatus;
  std::map<std::string, std::vector<int>> commands;  // node -> the commands it received
};

// The identity of the disk at `node` in each IDENTIFY block of its script: /dev/sda is model
// "A" with WWN 5000000000000a0a, /dev/sdb model "B", neither with a serial.
std::vector<FakeReply> OwnIdentity(const std::string& node, std::vector<FakeReply> replies) {
  for (FakeReply& reply : replies) {
    if (reply.writesRegisters || !reply.fillsData) continue;
    IdentifyData identify;
    std::memcpy(&identify, reply.data, sizeof identify);
    if (identify.bytes[54] == 0) continue;  // no model: not an IDENTIFY block
    bool a = node == "/dev/sda";
    SetIdentifyWord(identify, 27, a ? 0x4120 : 0x4220);  // "A " or "B "
    for (int w = 28; w < 47; ++w) SetIdentifyWord(identify, static_cast<std::size_t>(w), 0x2020);
    if (a) {
      SetIdentifyWord(identify, 108, 0x5000);
      SetIdentifyWord(identify, 111, 0x0A0A);
    }
    reply = DataReply(identify);
  }
  return replies;
}

// Two disks are present: /dev/sda as ata-A (also wwn-0x5000000000000a0a) and /dev/sdb as
// ata-B; ata-P is a partition's link, ata-GONE no link at all, and /dev/sda1 a partition.
void Present(ScriptedSystem& system, const RunCase& c) {
  system.links = {
      {"ata-A", "/dev/sda"}, {"wwn-0x5000000000000a0a", "/dev/sda"}, {"ata-B", "/dev/sdb"}};
  system.oddLinks = {{"ata-P", FindDiskResult::NotADisk}};
  system.partitions = {{"/dev/sda1", 0x801}};
  system.disks["/dev/sda"] = ScriptedDisk{"/dev/sda", 0x800, true, {}};
  system.disks["/dev/sdb"] = ScriptedDisk{"/dev/sdb", 0x810, true, {}};
  for (const auto& [node, replies] : c.replies) {
    system.disks[node].replies = OwnIdentity(node, replies);
  }
}

// A failing case is named, not dumped as bytes.
void PrintTo(const RunCase& c, std::ostream* out) {
  *out << c.name;
}

class KeepRun : public testing::TestWithParam<RunCase> {};

TEST_P(KeepRun, SetsEachDiskAndReportsItOnce) {
  const RunCase& c = GetParam();
  ScriptedSystem system;
  Present(system, c);
  system.fileText = c.text;
  system.onBattery = c.onBattery;
  std::vector<const char*> argv{"kestrune-apply"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  KeepOptions options;
  ASSERT_TRUE(ReadKeepArguments(static_cast<int>(argv.size()), argv.data(), File, options));

  int status = RunKeepApply(system.DrivePlatform(), system.Table(), options);

  EXPECT_EQ(status, c.exitStatus);
  EXPECT_EQ(system.SortedLog(), c.log);
  for (const char* node : {"/dev/sda", "/dev/sdb"}) {
    auto expected = c.commands.find(node);
    EXPECT_EQ(system.CommandsSentTo(node),
              expected == c.commands.end() ? std::vector<int>{} : expected->second)
        << node;
    // Every drive opened is closed once.
    auto drive = system.drives.find(node);
    if (drive != system.drives.end()) {
      EXPECT_EQ(drive->second.closedHandles.size(), 1u) << node;
    }
  }
}

const std::vector<int> SetAndReadBack{CheckPower, Identify, SetFeatures, Identify};
const std::vector<int> LookedAt{CheckPower, Identify};

const RunCase RunCases[] = {
    {"InstalledFileTouchesNoDisk", "# nothing kept\n", {}, false, {}, {}, 0, {}},
    {"EveryDiskSet",
     "ata-A 128\nata-B off\n",
     {},
     false,
     {{"/dev/sda", Takes(254, 128)}, {"/dev/sdb", Takes(96, Off)}},
     {"I ata-A (/dev/sda): APM level 128 set (was level 254)",
      "I ata-B (/dev/sdb): APM switched off (was level 96)"},
     0,
     {{"/dev/sda", SetAndReadBack}, {"/dev/sdb", SetAndReadBack}}},
    {"BatteryLevelOnBattery",
     "ata-A 254 128\nata-B 200\n",
     {},
     true,
     {{"/dev/sda", Takes(254, 128)}, {"/dev/sdb", Takes(Off, 200)}},
     {"I ata-A (/dev/sda): APM level 128 set on battery (was level 254)",
      "I ata-B (/dev/sdb): APM level 200 set (was off)"},
     0,
     {{"/dev/sda", SetAndReadBack}, {"/dev/sdb", SetAndReadBack}}},
    {"NotTaken",
     "ata-A 100\n",
     {},
     false,
     {{"/dev/sda", Takes(254, 96)}},
     {"E ata-A (/dev/sda): APM level 100 not taken: the disk reports level 96 (was level 254)"},
     1,
     {{"/dev/sda", SetAndReadBack}}},
    {"OffNotTaken",
     "ata-A off\n",
     {},
     false,
     {{"/dev/sda", Takes(128, 128)}},
     {"E ata-A (/dev/sda): APM off not taken: the disk reports level 128 (was level 128)"},
     1,
     {{"/dev/sda", SetAndReadBack}}},
    {"ApmNotSupportedSendsNothing",
     "ata-A 128\n",
     {},
     false,
     {{"/dev/sda", {Awake, Answer(0, false)}}},
     {"E ata-A (/dev/sda): not set: APM is not supported"},
     1,
     {{"/dev/sda", LookedAt}}},
    {"Aborted",
     "ata-A 128\n",
     {},
     false,
     {{"/dev/sda", {Awake, Answer(254), RegisterReply(0x51, 0, 0, 0x04), Answer(254)}}},
     {"E ata-A (/dev/sda): APM level 128 not set: the disk aborted the command (was level 254)"},
     1,
     {{"/dev/sda", SetAndReadBack}}},
    {"NoAnswer",
     "ata-A 128\n",
     {},
     false,
     {{"/dev/sda", {FailedReply(), FailedReply()}}},
     {"E ata-A (/dev/sda): not set: the disk did not answer"},
     1,
     {{"/dev/sda", LookedAt}}},
    {"NoAnswerAfterTheLevel",
     "ata-A 128\n",
     {},
     false,
     {{"/dev/sda", {Awake, Answer(254), Done, FailedReply()}}},
     {"E ata-A (/dev/sda): APM level 128 sent, but the disk did not answer when read back"},
     1,
     {{"/dev/sda", SetAndReadBack}}},
    {"ADiskNotPresentIsNoError",
     "ata-GONE 128\nata-B 128\n",
     {},
     false,
     {{"/dev/sdb", Takes(96, 128)}},
     {"I ata-B (/dev/sdb): APM level 128 set (was level 96)", "I ata-GONE: not present"},
     0,
     {{"/dev/sdb", SetAndReadBack}}},
    {"BadLinesReportedAndTheRestApplied",
     "ata-A 128\nata-B 255\n",
     {},
     false,
     {{"/dev/sda", Takes(254, 128)}},
     {"E /etc/kestrune.conf:2: the level is not 1..254 or off",
      "I ata-A (/dev/sda): APM level 128 set (was level 254)"},
     1,
     {{"/dev/sda", SetAndReadBack}}},
    {"TheSameDiskByAnotherName",
     "ata-A 128\nata-B 1\nwwn-0x5000000000000a0a 200\n",
     {},
     false,
     {{"/dev/sda", Takes(254, 128)}, {"/dev/sdb", Takes(254, 1)}},
     {"E /etc/kestrune.conf:3: the disk is already named on line 1",
      "I ata-A (/dev/sda): APM level 128 set (was level 254)",
      "I ata-B (/dev/sdb): APM level 1 set (was level 254)"},
     1,
     {{"/dev/sda", SetAndReadBack}, {"/dev/sdb", SetAndReadBack}}},
    {"ALinkToAPartition",
     "ata-P 128\n",
     {},
     false,
     {},
     {"E /etc/kestrune.conf:1: the disk's link leads to no whole disk"},
     1,
     {}},
    {"OneDeviceGetsOnlyItsLine",
     "ata-A 128\nata-B 64\n",
     {"/dev/sdb"},
     false,
     {{"/dev/sdb", Takes(254, 64)}},
     {"I ata-B (/dev/sdb): APM level 64 set (was level 254)"},
     0,
     {{"/dev/sdb", SetAndReadBack}}},
    // The power source is read for the asked disk's own line, whatever the other lines say.
    {"OneDeviceOnBatteryGetsItsBatteryLevel",
     "ata-A 128\nata-B 200 96\n",
     {"/dev/sdb"},
     true,
     {{"/dev/sdb", Takes(254, 96)}},
     {"I ata-B (/dev/sdb): APM level 96 set on battery (was level 254)"},
     0,
     {{"/dev/sdb", SetAndReadBack}}},
    {"OneDeviceFoundByAnyOfItsNames",
     "wwn-0x5000000000000a0a 128\n",
     {"/dev/sda"},
     false,
     {{"/dev/sda", Takes(254, 128)}},
     {"I wwn-0x5000000000000a0a (/dev/sda): APM level 128 set (was level 254)"},
     0,
     {{"/dev/sda", SetAndReadBack}}},
    {"ADeviceWithoutALine",
     "ata-A 128\n",
     {"/dev/sdb"},
     false,
     {},
     {"I /dev/sdb: no line in /etc/kestrune.conf names this disk"},
     0,
     {}},
    {"APartition",
     "ata-A 128\n",
     {"/dev/sda1"},
     false,
     {},
     {"I /dev/sda1: a partition: the lines of /etc/kestrune.conf name whole disks"},
     0,
     {}},
    {"ADeviceThatIsNone",
     "ata-A 128\n",
     {"/dev/nothing"},
     false,
     {},
     {"E /dev/nothing: not a block device"},
     1,
     {}},
    {"CheckTouchesNoDisk",
     "ata-A 128\nata-A 64\nata-B\n",
     {"--check"},
     false,
     {},
     {"E /etc/kestrune.conf:2: the disk is already named on line 1",
      "E /etc/kestrune.conf:3: no level after the disk"},
     1,
     {}},
    {"CheckOfAGoodFile", "ata-A 128\nata-GONE 5\n", {"--check"}, false, {}, {}, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeepRun, testing::ValuesIn(RunCases),
                         [](const testing::TestParamInfo<RunCase>& info) {
                           return info.param.name;
                         });

TEST(KeepRunFile, UnreadableOrTooLargeIsStatusTwoAndTouchesNoDisk) {
  for (ReadFileResult result : {ReadFileResult::Unreadable, ReadFileResult::TooLarge}) {
    ScriptedSystem system;
    system.fileResult = result;
    system.links = {{"ata-A", "/dev/sda"}};
    system.disks["/dev/sda"] = ScriptedDisk{"/dev/sda", 0x800, true, Takes(254, 128)};
    const char* argv[] = {"kestrune-apply", "--config", "/tmp/other.conf"};
    KeepOptions options;
    ASSERT_TRUE(ReadKeepArguments(3, argv, File, options));
    EXPECT_EQ(RunKeepApply(system.DrivePlatform(), system.Table(), options), KeepExitUnreadable);
    EXPECT_EQ(system.readPaths, std::vector<std::string>{"/tmp/other.conf"});
    EXPECT_TRUE(system.opened.empty());
    EXPECT_EQ(system.logged, std::vector<std::string>{
                                 result == ReadFileResult::Unreadable
                                     ? "E /tmp/other.conf: cannot be read: Permission denied"
                                     : "E /tmp/other.conf: not read: larger than 65536 bytes"});
  }
}

TEST(KeepRunDisks, ADeviceThatCannotBeOpenedIsReported) {
  ScriptedSystem system;
  system.fileText = "ata-A 128\n";
  system.links = {{"ata-A", "/dev/sda"}};
  system.disks["/dev/sda"] = ScriptedDisk{"/dev/sda", 0x800, false, {}};
  KeepOptions options{false, File, nullptr};
  EXPECT_EQ(RunKeepApply(system.DrivePlatform(), system.Table(), options), KeepExitFailed);
  EXPECT_EQ(system.logged,
            std::vector<std::string>{"E ata-A (/dev/sda): not set: the device cannot be opened"});
}

// A disk that answers only once the other disk is done: set one after the other, the run
// would wait for it in vain (for a bounded time here); side by side, both are set at once.
TEST(KeepRunDisks, ASlowDiskHoldsUpNoOther) {
  ScriptedSystem system;
  system.fileText = "ata-A 128\nata-B 64\n";
  system.links = {{"ata-A", "/dev/sda"}, {"ata-B", "/dev/sdb"}};
  system.disks["/dev/sda"] =
      ScriptedDisk{"/dev/sda", 0x800, true, OwnIdentity("/dev/sda", Takes(254, 128))};
  system.disks["/dev/sdb"] =
      ScriptedDisk{"/dev/sdb", 0x810, true, OwnIdentity("/dev/sdb", Takes(254, 64))};
  std::mutex lock;
  std::condition_variable changed;
  bool otherDone = false;
  bool waitedInVain = false;
  system.beforeRequest = [&](const std::string& node) {
    if (node != "/dev/sda") return;
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, std::chrono::seconds(5), [&] { return otherDone; })) {
      waitedInVain = true;
    }
  };
  system.afterLog = [&](const std::string& line) {
    if (line.rfind("ata-B ", 0) != 0) return;
    std::lock_guard<std::mutex> hold(lock);
    otherDone = true;
    changed.notify_all();
  };
  KeepOptions options{false, File, nullptr};

  EXPECT_EQ(RunKeepApply(system.DrivePlatform(), system.Table(), options), KeepExitApplied);
  EXPECT_FALSE(waitedInVain);
  EXPECT_EQ(system.SortedLog(),
            (std::vector<std::string>{"I ata-A (/dev/sda): APM level 128 set (was level 254)",
                                      "I ata-B (/dev/sdb): APM level 64 set (was level 254)"}));
}

}  // namespace
