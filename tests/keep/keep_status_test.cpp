// kestrune-apply --status: one line per disk line, CHECK POWER MODE to every present disk and
// IDENTIFY only to one awake, nothing set, no lock taken; 0 when every known level agrees.
#include <gtest/gtest.h>

#include "keep/apply_run.h"
#include "keep/run_fixtures.h"

namespace {

// Runs --status over scripted disks and checks the printed lines, the exit status and the commands
// each disk was sent. Status builds a RunCase from the parts that vary, ExpectRun carries it out,
// and the table becomes one test a row. A disk's replies are listed in the order they are used:
// the power mode first, then, for an awake disk, the answer to IDENTIFY. The KeepStatusFile tests
// call RunKeepApply themselves, for an unreadable file and for the locks taken.
class KeepStatus : public testing::TestWithParam<RunCase> {};

TEST_P(KeepStatus, ShowsEachLineAndChangesNothing) {
  ExpectRun(GetParam());
}

// What a disk is sent when it is in standby or its power mode is unknown; the awake rows expect
// LookedAt instead. It must stay above StatusCases, which copies it while the file's constants are
// set up in order.
const std::vector<int> AskedOnly{CheckPower};

// The remembered levels are given once and used both as the state before the run and as the state
// expected after it, so a status run that changes them fails.
RunCase Status(const char* name, std::string text, bool onBattery,
               std::map<std::string, std::vector<FakeReply>> replies, int exitStatus,
               std::map<std::string, std::vector<int>> commands, std::string printed,
               std::map<std::string, std::string> remembered = {}) {
  RunCase c{name, std::move(text), {"--status"},       onBattery, std::move(replies),
            {},   exitStatus,      std::move(commands)};
  c.printed = std::move(printed);
  // Copied here and moved only two lines down; with the move first, the starting state would be
  // taken from an emptied map.
  c.remembered = remembered;
  c.checkRemembered = true;
  c.rememberedAfter = std::move(remembered);
  return c;
}

// "differs" makes the exit status 1, while a level not known because the disk was left asleep
// keeps it 0. An awake disk that does not answer is also "not known", yet gives 1. In
// StandbyAsLastSet, ata-B is kept at "200 64" and was last set to 200: on battery the second
// level, 64, applies, so it differs. ata-A has one level, 96, which then holds on battery too.
const RunCase StatusCases[] = {
    Status("AwakeAgreesStandbyUnknownAbsentShown", "ata-A 128\nata-B off\nata-GONE 5\n", false,
           {{"/dev/sda", {Awake, Answer(128)}}, {"/dev/sdb", {Standby}}}, 0,
           {{"/dev/sda", LookedAt}, {"/dev/sdb", AskedOnly}},
           "ata-A: /dev/sda, active or idle, level 128, kept level 128 on mains: agrees\n"
           "ata-B: /dev/sdb, standby, level unknown (not woken), kept off on mains: not known\n"
           "ata-GONE: not present, kept level 5 on mains\n"),
    Status("AwakeDiffers", "ata-A 128\nata-B off\n", false,
           {{"/dev/sda", {Awake, Answer(200)}}, {"/dev/sdb", {Awake, Answer(Off)}}}, 1,
           {{"/dev/sda", LookedAt}, {"/dev/sdb", LookedAt}},
           "ata-A: /dev/sda, active or idle, level 200, kept level 128 on mains: differs\n"
           "ata-B: /dev/sdb, active or idle, off, kept off on mains: agrees\n"),
    Status("StandbyAsLastSet", "ata-A 96\nata-B 200 64\n", true,
           {{"/dev/sda", {Standby}}, {"/dev/sdb", {Standby}}}, 1,
           {{"/dev/sda", AskedOnly}, {"/dev/sdb", AskedOnly}},
           "ata-A: /dev/sda, standby, level 96 as last set, kept level 96 on battery: agrees\n"
           "ata-B: /dev/sdb, standby, level 200 as last set, kept level 64 on battery: differs\n",
           {{"ata-A", "96"}, {"ata-B", "200"}}),
    Status("NoPowerModeIsNotWoken", "ata-A 128\n", false, {{"/dev/sda", {FailedReply()}}}, 0,
           {{"/dev/sda", AskedOnly}},
           "ata-A: /dev/sda, power mode unknown, level unknown (not woken), kept level 128 on "
           "mains: not known\n"),
    Status("AnotherDiskNoApmNoAnswer", "ata-A 128\nata-B 128\n", false,
           {{"/dev/sda as B", {Awake, Answer(128)}}, {"/dev/sdb", {Awake, Answer(0, false)}}}, 1,
           {{"/dev/sda", LookedAt}, {"/dev/sdb", LookedAt}},
           "ata-A: /dev/sda, active or idle, another disk, kept level 128 on mains: differs\n"
           "ata-B: /dev/sdb, active or idle, no APM, kept level 128 on mains: differs\n"),
    Status("SilentDisk", "ata-A 128\n", false, {{"/dev/sda", {Awake, FailedReply()}}}, 1,
           {{"/dev/sda", LookedAt}},
           "ata-A: /dev/sda, active or idle, did not answer, kept level 128 on mains: not known\n"),
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, KeepStatus, testing::ValuesIn(StatusCases),
                         [](const testing::TestParamInfo<RunCase>& info) {
                           return info.param.name;
                         });

TEST(KeepStatusFile, AnUnreadableFileIsStatusTwo) {
  ScriptedSystem system;
  system.fileResult = ReadFileResult::Unreadable;
  KeepOptions options;
  options.configPath = File;
  options.status = true;
  EXPECT_EQ(RunKeepApply(system.DrivePlatform(), system.Table(), options), KeepExitUnreadable);
  // No disk line may come out when the file could not be read.
  EXPECT_EQ(system.printed, "");
}

TEST(KeepStatusFile, TakesNoLock) {
  ScriptedSystem system;
  // The first row has an awake, a standby and an absent disk, so the check for locks covers all
  // three. Its result and output are left to the table's own test.
  RunCase row = StatusCases[0];
  Present(system, row);
  system.fileText = row.text;
  KeepOptions options;
  options.configPath = File;
  options.status = true;
  RunKeepApply(system.DrivePlatform(), system.Table(), options);
  EXPECT_TRUE(system.locks.empty());
}

}  // namespace
