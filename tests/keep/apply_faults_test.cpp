// kestrune-apply under faults and at events with no change: a disk already right or asleep
// gets nothing it does not need, the node swapped for another disk gets nothing, a file saved
// during a run wins, a command that timed out says so, a disk the kernel reset says what it
// was found at, and a run for one disk leaves the file's bad lines to others.
#include <gtest/gtest.h>

#include <vector>

#include "keep/apply_run.h"
#include "keep/run_fixtures.h"

namespace {

class KeepFaults : public testing::TestWithParam<RunCase> {};

TEST_P(KeepFaults, SendsOnlyWhatTheLevelNeeds) {
  ExpectRun(GetParam());
}

// Only these rows' fields are given; the rest keep RunCase's defaults.
RunCase Row(const char* name, std::string text, std::vector<const char*> arguments,
            std::map<std::string, std::vector<FakeReply>> replies, std::vector<std::string> log,
            int exitStatus, std::map<std::string, std::vector<int>> commands) {
  RunCase c{name,           std::move(text), std::move(arguments), false, std::move(replies),
            std::move(log), exitStatus,      std::move(commands)};
  return c;
}

RunCase WithMemory(RunCase c, std::map<std::string, std::string> before,
                   std::map<std::string, std::string> after) {
  c.remembered = std::move(before);
  c.checkRemembered = true;
  c.rememberedAfter = std::move(after);
  return c;
}

RunCase WithLaterFiles(RunCase c, std::vector<std::string> later) {
  c.laterTexts = std::move(later);
  return c;
}

const std::vector<int> AskedOnly{CheckPower};

const RunCase FaultCases[] = {
    // A disk already at its level gets no SET FEATURES, and the level is remembered.
    WithMemory(Row("AlreadyRightGetsNothingSet", "ata-A 128\nata-B off\n", {},
                   {{"/dev/sda", {Awake, Answer(128)}}, {"/dev/sdb", {Awake, Answer(Off)}}},
                   {"I ata-A (/dev/sda): APM level 128 already set",
                    "I ata-B (/dev/sdb): APM already off"},
                   0, {{"/dev/sda", LookedAt}, {"/dev/sdb", LookedAt}}),
               {}, {{"ata-A", "128"}, {"ata-B", "off"}}),
    // In standby: left asleep only when the level remembered is the one kept.
    WithMemory(
        Row("StandbyAndRememberedRightIsLeftAsleep", "ata-A 128\n", {}, {{"/dev/sda", {Standby}}},
            {"I ata-A (/dev/sda): in standby, not woken: APM level 128 was set before it "
             "slept"},
            0, {{"/dev/sda", AskedOnly}}),
        {{"ata-A", "128"}}, {{"ata-A", "128"}}),
    WithMemory(Row("StandbyAndRememberedOtherIsSet", "ata-A 128\n", {},
                   {{"/dev/sda", {Standby, Answer(64), Done, Answer(128)}}},
                   {"I ata-A (/dev/sda): APM level 128 set (was level 64)"}, 0,
                   {{"/dev/sda", SetAndReadBack}}),
               {{"ata-A", "64"}}, {{"ata-A", "128"}}),
    WithMemory(Row("StandbyAndNothingRememberedIsSet", "ata-A off\n", {},
                   {{"/dev/sda", {Standby, Answer(128), Done, Answer(Off)}}},
                   {"I ata-A (/dev/sda): APM switched off (was level 128)"}, 0,
                   {{"/dev/sda", SetAndReadBack}}),
               {}, {{"ata-A", "off"}}),
    // A disk that does not answer CHECK POWER MODE is looked at with IDENTIFY.
    Row("NoPowerModeIsTakenAsAwake", "ata-A 128\n", {},
        {{"/dev/sda", {FailedReply(), Answer(128)}}},
        {"I ata-A (/dev/sda): APM level 128 already set"}, 0, {{"/dev/sda", LookedAt}}),
    // The node now is another disk: nothing is set, and what it was told.
    WithMemory(
        Row("TheNodeIsNowAnotherDisk", "ata-A 128\n", {}, {{"/dev/sda as B", Takes(254, 128)}},
            {"E ata-A (/dev/sda): not set: the device is now another disk (ata-B)"}, 1,
            {{"/dev/sda", LookedAt}}),
        {{"ata-A", "128"}}, {}),
    Row("TheNodeIsNowADiskWithAnotherWwn", "wwn-0x5000000000000a0a 128\n", {},
        {{"/dev/sda as B", Takes(254, 128)}},
        {"E wwn-0x5000000000000a0a (/dev/sda): not set: the device is now another disk (ata-B)"}, 1,
        {{"/dev/sda", LookedAt}}),
    // Timed out, not aborted; and the first IDENTIFY timing out says so too.
    Row("SetFeaturesTimedOut", "ata-A 128\n", {},
        {{"/dev/sda", {Awake, Answer(254), Timeout, Answer(254)}}},
        {"E ata-A (/dev/sda): APM level 128 not set: the disk timed out (was level 254)"}, 1,
        {{"/dev/sda", SetAndReadBack}}),
    Row("IdentifyTimedOut", "ata-A 128\n", {}, {{"/dev/sda", {Awake, Timeout}}},
        {"E ata-A (/dev/sda): not set: the disk timed out"}, 1, {{"/dev/sda", LookedAt}}),
    // The newest file wins: the file read under the disk's lock, and read again after.
    WithLaterFiles(
        Row("TheFileReadUnderTheLockWins", "ata-A 128\n", {}, {{"/dev/sda", Takes(254, 64)}},
            {"I ata-A (/dev/sda): APM level 64 set (was level 254)"}, 0,
            {{"/dev/sda", SetAndReadBack}}),
        {"ata-A 64\n"}),
    WithLaterFiles(
        Row("ASaveDuringTheRunIsAppliedAfterIt", "ata-A 128\n", {},
            {{"/dev/sda",
              {Awake, Answer(254), Done, Answer(128), Awake, Answer(128), Done, Answer(64)}}},
            {"I ata-A (/dev/sda): APM level 128 set (was level 254)",
             "I ata-A (/dev/sda): APM level 64 set (was level 128)"},
            0,
            {{"/dev/sda",
              {CheckPower, Identify, SetFeatures, Identify, CheckPower, Identify, SetFeatures,
               Identify}}}),
        {"ata-A 128\n", "ata-A 64\n"}),
    WithLaterFiles(Row("TheLineLeftTheFileBeforeTheLock", "ata-A 128\n", {}, {},
                       {"I ata-A (/dev/sda): not set: its line left /etc/kestrune.conf during the "
                        "run"},
                       0, {}),
                   {"ata-B 128\n"}),
    // --power-change: only the lines with a battery level.
    Row("PowerChangeSetsOnlyBatteryLines", "ata-A 128\nata-B 200 96\n", {"--power-change"},
        {{"/dev/sdb", Takes(254, 200)}}, {"I ata-B (/dev/sdb): APM level 200 set (was level 254)"},
        0, {{"/dev/sdb", SetAndReadBack}}),
    // One disk's run: the file's bad lines are not its to report or fail for.
    Row("OneDiskLeavesBadLinesToTheFileRuns", "ata-A 128\nata-B 255\nata-A 64\n", {"/dev/sda"},
        {{"/dev/sda", Takes(254, 128)}}, {"I ata-A (/dev/sda): APM level 128 set (was level 254)"},
        0, {{"/dev/sda", SetAndReadBack}}),
    // After a reset the kernel made: what the disk was found at, and the memory dropped.
    WithMemory(Row("AfterAResetSaysWhatItFound", "ata-A 254\nata-B off\n",
                   {"--after-reset", "/dev/sda"}, {{"/dev/sda", Takes(128, 254)}},
                   {"I ata-A (/dev/sda): found at 128 after a reset, level 254 set"}, 0,
                   {{"/dev/sda", SetAndReadBack}}),
               {{"ata-A", "254"}}, {{"ata-A", "254"}}),
    Row("AfterAResetFoundOff", "ata-A 254\n", {"--after-reset", "/dev/sda"},
        {{"/dev/sda", Takes(Off, 254)}},
        {"I ata-A (/dev/sda): found off after a reset, level 254 set"}, 0,
        {{"/dev/sda", SetAndReadBack}}),
    Row("AfterAResetSwitchedOff", "ata-A off\n", {"--after-reset", "/dev/sda"},
        {{"/dev/sda", Takes(128, Off)}},
        {"I ata-A (/dev/sda): found at 128 after a reset, APM switched off"}, 0,
        {{"/dev/sda", SetAndReadBack}}),
    Row("AfterAResetAlreadyRight", "ata-A 254\n", {"--after-reset", "/dev/sda"},
        {{"/dev/sda", {Awake, Answer(254)}}}, {"I ata-A (/dev/sda): still level 254 after a reset"},
        0, {{"/dev/sda", LookedAt}}),
    // Asleep after a reset: not woken, and nothing remembered holds any longer.
    WithMemory(Row("AfterAResetInStandby", "ata-A 254\n", {"--after-reset", "/dev/sda"},
                   {{"/dev/sda", {Standby}}},
                   {"W ata-A (/dev/sda): in standby after a reset: not woken, set at its next "
                    "event"},
                   0, {{"/dev/sda", AskedOnly}}),
               {{"ata-A", "254"}}, {}),
};

INSTANTIATE_TEST_SUITE_P(Cases, KeepFaults, testing::ValuesIn(FaultCases),
                         [](const testing::TestParamInfo<RunCase>& info) {
                           return info.param.name;
                         });

TEST(KeepFaultsLock, ALockNotTakenSetsNothingAndSaysWhy) {
  struct Case {
    DiskLock result;
    const char* line;
  } cases[] = {
      {DiskLock::Busy, "E ata-A (/dev/sda): not set: another run held the disk too long"},
      {DiskLock::Failed, "E ata-A (/dev/sda): not set: its lock in the run folder cannot be taken"},
  };
  for (const Case& c : cases) {
    ScriptedSystem system;
    RunCase row = Row("", "ata-A 128\n", {}, {{"/dev/sda", Takes(254, 128)}}, {}, 1, {});
    Present(system, row);
    system.fileText = row.text;
    system.lockResult = c.result;
    KeepOptions options;
    options.configPath = File;
    EXPECT_EQ(RunKeepApply(system.DrivePlatform(), system.Table(), options), KeepExitFailed);
    EXPECT_EQ(system.logged, std::vector<std::string>{c.line});
    EXPECT_TRUE(system.opened.empty());
  }
}

}  // namespace
