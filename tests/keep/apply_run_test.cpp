// kestrune-apply's run against scripted disks: what each disk is sent, the one line it gets,
// the bad lines reported, and the exit status.
#include "keep/apply_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake/drive_fixtures.h"
#include "keep/run_fixtures.h"
#include "keep/scripted_system.h"

namespace {

class KeepRun : public testing::TestWithParam<RunCase> {};

TEST_P(KeepRun, SetsEachDiskAndReportsItOnce) {
  ExpectRun(GetParam());
}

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
    // A disk not set outweighs the bad line beside it: the unit fails for the disk.
    {"NoAnswerBesideABadLine",
     "ata-A 128\nata-B 255\n",
     {},
     false,
     {{"/dev/sda", {FailedReply(), FailedReply()}}},
     {"E /etc/kestrune.conf:2: the level is not 1..254 or off",
      "E ata-A (/dev/sda): not set: the disk did not answer"},
     KeepExitFailed,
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
     KeepExitBadLines,
     {{"/dev/sda", SetAndReadBack}}},
    {"TheSameDiskByAnotherName",
     "ata-A 128\nata-B 1\nwwn-0x5000000000000a0a 200\n",
     {},
     false,
     {{"/dev/sda", Takes(254, 128)}, {"/dev/sdb", Takes(254, 1)}},
     {"E /etc/kestrune.conf:3: the disk is already named on line 1",
      "I ata-A (/dev/sda): APM level 128 set (was level 254)",
      "I ata-B (/dev/sdb): APM level 1 set (was level 254)"},
     KeepExitBadLines,
     {{"/dev/sda", SetAndReadBack}, {"/dev/sdb", SetAndReadBack}}},
    {"ALinkToAPartition",
     "ata-P 128\n",
     {},
     false,
     {},
     {"E /etc/kestrune.conf:1: the disk's link leads to no whole disk"},
     KeepExitBadLines,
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
    // A good file whose disk is absent is good; the check says what a run will say of it.
    {"CheckOfAGoodFile",
     "ata-A 128\nata-GONE 5\n",
     {"--check"},
     false,
     {},
     {"I /etc/kestrune.conf:2: ata-GONE: not present: no such link now in /dev/disk/by-id/ (or "
      "a name mistyped)"},
     0,
     {}},
    {"CheckOfALinkToAnNvmeDisk",
     "nvme-N 128\n",
     {"--check"},
     false,
     {},
     {"E /etc/kestrune.conf:1: the disk's link leads to no ATA disk (only /dev/sd* disks take ATA "
      "commands)"},
     1,
     {}},
    {"ALinkToAnNvmeDiskIsABadLine",
     "nvme-N 128\nata-A 128\n",
     {},
     false,
     {{"/dev/sda", Takes(254, 128)}},
     {"E /etc/kestrune.conf:1: the disk's link leads to no ATA disk (only /dev/sd* disks take ATA "
      "commands)",
      "I ata-A (/dev/sda): APM level 128 set (was level 254)"},
     KeepExitBadLines,
     {{"/dev/sda", SetAndReadBack}}},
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

namespace {

// As many disk lines as the run holds, each disk present and already right, and one more.
TEST(KeepRunLimits, EveryDiskUpToTheCapacityIsSetAndTheNextIsABadLine) {
  for (int lines : {KeptDisksCapacity, KeptDisksCapacity + 1}) {
    ScriptedSystem system;
    for (int i = 0; i < lines; ++i) {
      std::string name = "scsi-" + std::to_string(i);
      std::string node = "/dev/sd" + std::to_string(i);
      system.fileText += name + " 128\n";
      system.links[name] = node;
      system.disks[node] =
          ScriptedDisk{node, 0x800u + static_cast<unsigned>(i), true, {Awake, Answer(128)}};
    }
    KeepOptions options;
    options.configPath = File;
    int status = RunKeepApply(system.DrivePlatform(), system.Table(), options);
    int set = 0;
    for (const std::string& line : system.logged) {
      if (line.find("APM level 128 already set") != std::string::npos) ++set;
    }
    EXPECT_EQ(set, KeptDisksCapacity) << lines;
    bool over = lines > KeptDisksCapacity;
    EXPECT_EQ(status, over ? KeepExitBadLines : KeepExitApplied) << lines;
    EXPECT_EQ(system.logged.size(), static_cast<std::size_t>(KeptDisksCapacity) + (over ? 1 : 0));
    if (over) {
      EXPECT_EQ(system.logged.front(), "E /etc/kestrune.conf:257: more than 256 disks");
    }
  }
}

// The reader's problems and the run's (links that lead nowhere useful) come in the file's
// order, whichever found them.
TEST(KeepRunProblems, AreReportedInTheOrderOfTheirLines) {
  ScriptedSystem system;
  RunCase row{"", "nvme-N 1\nata-A 255\nata-P 1\nata-B\n", {}, false, {}, {}, 1, {}};
  Present(system, row);
  system.fileText = row.text;
  KeepOptions options;
  options.configPath = File;
  EXPECT_EQ(RunKeepApply(system.DrivePlatform(), system.Table(), options), KeepExitBadLines);
  EXPECT_EQ(system.logged,
            (std::vector<std::string>{
                "E /etc/kestrune.conf:1: the disk's link leads to no ATA disk (only /dev/sd* "
                "disks take ATA commands)",
                "E /etc/kestrune.conf:2: the level is not 1..254 or off",
                "E /etc/kestrune.conf:3: the disk's link leads to no whole disk",
                "E /etc/kestrune.conf:4: no level after the disk"}));
}

// The run ends only once every disk's line is written, the last disk's too.
TEST(KeepRunDisks, TheRunWaitsForItsLastDisk) {
  ScriptedSystem system;
  RunCase row{"",
              "ata-A 128\nata-B 64\n",
              {},
              false,
              {{"/dev/sda", Takes(254, 128)}, {"/dev/sdb", Takes(254, 64)}},
              {},
              0,
              {}};
  Present(system, row);
  system.fileText = row.text;
  system.beforeRequest = [](const std::string& node) {
    if (node == "/dev/sdb") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  KeepOptions options;
  options.configPath = File;
  EXPECT_EQ(RunKeepApply(system.DrivePlatform(), system.Table(), options), KeepExitApplied);
  std::lock_guard<std::mutex> hold(system.lock);
  EXPECT_EQ(system.SortedLog(),
            (std::vector<std::string>{"I ata-A (/dev/sda): APM level 128 set (was level 254)",
                                      "I ata-B (/dev/sdb): APM level 64 set (was level 254)"}));
}

}  // namespace
