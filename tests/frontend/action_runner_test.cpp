// Every path of a run with a drive, through the tool's entry and the scripted fake drive:
// the bytes after the banner, the exit pause, the commands the drive received, and the
// drive closed exactly once, after the path's last message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake/drive_fixtures.h"
#include "fake/expected_output.h"
#include "fake/fake_platform.h"
#include "frontend/entry.h"

namespace {

const std::string ModelLine = " Drive0: QEMU HARDDISK \r\r\n";
const std::string Table =
    "SMART Attributes:\r\r\n"
    "  Id Name                               Curr  Worst             Raw\r\r\n"
    "   4 Start/Stop count                    100    100    640000000000\r\r\n"
    " 194 HDA temperature                     110     95    23000F002D00\r\r\n";

enum class Pause { Prompt, Sleep, None };

constexpr int Identify = 0xEC;
constexpr int SetFeatures = 0xEF;
constexpr int Smart = 0xB0;

// The drives of these tests, by what their IDENTIFY words 82 (SMART), 83 (APM) and 91 (the
// current APM level) say.
IdentifyData SmartOnlyDrive() {
  return MakeIdentify("QEMU HARDDISK", {{82, 0x4021}, {83, 0x7400}, {91, 0x0080}});
}

IdentifyData ApmOnlyDrive(std::uint16_t apmLevelWord = 0x0080) {
  return MakeIdentify("QEMU HARDDISK", {{82, 0x4020}, {83, 0x7408}, {91, apmLevelWord}});
}

IdentifyData SmartAndApmDrive() {
  return MakeIdentify("QEMU HARDDISK", {{82, 0x4021}, {83, 0x7408}, {91, 0x0080}});
}

FakeReply SmartBlock() {
  SmartData smart{};
  SetSlot(smart, 0, {4, 100, 100, {0x64, 0, 0, 0, 0, 0}});
  SetSlot(smart, 5, {194, 110, 95, {0x23, 0x00, 0x0F, 0x00, 0x2D, 0x00}});
  return DataReply(smart);
}

struct Run {
  std::vector<std::wstring> arguments;
  bool openSucceeds;
  std::vector<FakeReply> replies;
  std::string output;  // after the banner, before any prompt
  Pause pause;
  std::vector<int> commands;
};

struct Result {
  FakePlatform platform;
  int exitCode;
};

void Execute(const Run& run, Result& result, bool fast) {
  FakePlatform& platform = result.platform;
  platform.console = true;  // one write a message, so the order of events shows
  platform.openSucceeds = run.openSucceeds;
  platform.replies = run.replies;
  std::vector<std::wstring> arguments = run.arguments;
  arguments.insert(arguments.begin(), L"kestrune.exe");
  if (fast) arguments.push_back(L"-fast");
  std::vector<const wchar_t*> vector;
  for (const std::wstring& argument : arguments) vector.push_back(argument.c_str());
  result.exitCode = RunTool(platform, static_cast<int>(vector.size()), vector.data());
}

void Check(const char* name, const Run& run) {
  SCOPED_TRACE(name);
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "with -fast" : "without -fast");
    Result result;
    Execute(run, result, fast);
    const FakePlatform& platform = result.platform;
    EXPECT_EQ(result.exitCode, 0);

    Pause pause = fast ? Pause::None : run.pause;
    std::string expected =
        ExpectedBanner + run.output + (pause == Pause::Prompt ? ExpectedPrompt : "");
    EXPECT_EQ(platform.output, expected);
    EXPECT_EQ(platform.keyWaits, pause == Pause::Prompt ? 1 : 0);
    EXPECT_EQ(platform.sleeps, (pause == Pause::Sleep ? std::vector<std::uint32_t>{3000}
                                                      : std::vector<std::uint32_t>{}));
    EXPECT_EQ(platform.CommandsSent(), run.commands);
    for (const SentRequest& sent : platform.requests) EXPECT_EQ(sent.drive, FakeDriveHandle);

    ASSERT_EQ(platform.openedPaths.size(), 1u);
    EXPECT_EQ(platform.openedPaths[0], L"\\\\.\\PhysicalDrive0");
    if (!run.openSucceeds) {
      EXPECT_TRUE(platform.closedHandles.empty());
      continue;
    }
    EXPECT_EQ(platform.closedHandles, std::vector<DriveHandle>{FakeDriveHandle});
    // Closed after the path's last message and before the pause.
    auto close = std::find(platform.events.begin(), platform.events.end(), "close");
    auto writesBefore = static_cast<std::size_t>(std::count(platform.events.begin(), close, "write"));
    std::string before;
    for (std::size_t i = 0; i < writesBefore; ++i) before += platform.writes[i];
    EXPECT_EQ(before, ExpectedBanner + run.output);
    EXPECT_EQ(std::count(close, platform.events.end(), "request"), 0);
  }
}

TEST(ActionRunner, OpenAndIdentifyFailures) {
  Check("1: drive cannot be opened",
        {{L"-stat"}, false, {}, "Can't open physical drive 0\r\r\n", Pause::Prompt, {}});
  Check("2: IDENTIFY fails",
        {{L"-dis"}, true, {FailedReply()}, "Get HDD ID failed\r\r\n", Pause::Prompt, {Identify}});
  Check("2: IDENTIFY aborted by the drive", {{L"-smart"},
                                             true,
                                             {RegisterReply(0x51)},
                                             "Get HDD ID failed\r\r\n",
                                             Pause::Prompt,
                                             {Identify}});
}

TEST(ActionRunner, ApmGate) {
  const std::string notSupported = ModelLine + " APM is not supported !\r\r\n";
  for (const wchar_t* action : {L"-dis", L"-stat"}) {
    Check(
        "3: no APM support",
        {{action}, true, {DataReply(SmartOnlyDrive())}, notSupported, Pause::Prompt, {Identify}});
  }
  Check("3: no APM support, enable", {{L"-ena", L"128"},
                                      true,
                                      {DataReply(SmartOnlyDrive())},
                                      notSupported,
                                      Pause::Prompt,
                                      {Identify}});
}

TEST(ActionRunner, DisableAndEnable) {
  const std::string supported = ModelLine + " APM is supported\r\r\n";
  Check("4: disable fails", {{L"-dis"},
                             true,
                             {DataReply(ApmOnlyDrive()), FailedReply()},
                             supported + "APM disable failed\r\r\n",
                             Pause::Prompt,
                             {Identify, SetFeatures}});
  Check("4: disable aborted by the drive",
        {{L"-dis"},
         true,
         {DataReply(ApmOnlyDrive()), RegisterReply(0x51, 0, 0, 0x04)},
         supported + "APM disable failed\r\r\n",
         Pause::Prompt,
         {Identify, SetFeatures}});
  Check("5: disable succeeds", {{L"-dis"},
                                true,
                                {DataReply(ApmOnlyDrive()), RegisterReply(0x50)},
                                supported + "  APM was succefully disabled\r\r\n",
                                Pause::Sleep,
                                {Identify, SetFeatures}});
  Check("6: enable fails", {{L"-ena", L"128"},
                            true,
                            {DataReply(ApmOnlyDrive()), FailedReply()},
                            supported + "APM enable failed\r\r\n",
                            Pause::Prompt,
                            {Identify, SetFeatures}});
  Check("6: reserved level 0 aborted by the drive",
        {{L"-ena", L"0"},
         true,
         {DataReply(ApmOnlyDrive()), RegisterReply(0x51, 0, 0, 0x04)},
         supported + "APM enable failed\r\r\n",
         Pause::Prompt,
         {Identify, SetFeatures}});
  Check("7: enable succeeds", {{L"-ena", L"0254"},
                               true,
                               {DataReply(ApmOnlyDrive()), FakeReply{}},
                               supported + "  APM is enabled, APM=254\r\r\n",
                               Pause::Sleep,
                               {Identify, SetFeatures}});
}

TEST(ActionRunner, ApmStatus) {
  const std::string supported = ModelLine + " APM is supported\r\r\n";
  Check("8: level 254 is disabled", {{L"-stat"},
                                     true,
                                     {DataReply(ApmOnlyDrive(0x80FE))},
                                     supported + "  APM status: disabled\r\r\n",
                                     Pause::Prompt,
                                     {Identify}});
  for (int level : {0, 1, 128, 253, 255}) {
    Check("9: any other level",
          {{L"-stat"},
           true,
           {DataReply(ApmOnlyDrive(static_cast<std::uint16_t>(level)))},
           supported + "  APM status: APM=" + std::to_string(level) + "\r\r\n",
           Pause::Prompt,
           {Identify}});
  }
}

TEST(ActionRunner, SmartReport) {
  const std::string supported = ModelLine + " SMART is supported, ";
  const FakeReply healthy = RegisterReply(0x50, 0x4F, 0xC2);
  const FakeReply exceeded = RegisterReply(0x50, 0xF4, 0x2C);
  // The report does not look at APM support.
  const FakeReply drive = DataReply(SmartOnlyDrive());
  Check("10: no SMART support", {{L"-smart"},
                                 true,
                                 {DataReply(ApmOnlyDrive())},
                                 ModelLine + " SMART is not supported\r\r\n",
                                 Pause::None,
                                 {Identify}});
  Check("11: status fails", {{L"-smart"},
                             true,
                             {drive, FailedReply()},
                             supported + "GetSmartStatus failed!\r\r\n",
                             Pause::Prompt,
                             {Identify, Smart}});
  Check("11: status aborted by the drive (SMART off)",
        {{L"-smart"},
         true,
         {drive, RegisterReply(0x41, 0x4F, 0xC2, 0x04)},
         supported + "GetSmartStatus failed!\r\r\n",
         Pause::Prompt,
         {Identify, Smart}});
  Check("12: status OK, read fails",
        {{L"-smart"},
         true,
         {drive, healthy, FailedReply()},
         supported + "SMART status is OK\r\r\n Read SMART data failed!\r\r\n",
         Pause::Prompt,
         {Identify, Smart, Smart}});
  Check("12: status OK, read aborted by the drive",
        {{L"-smart"},
         true,
         {drive, healthy, RegisterReply(0x51)},
         supported + "SMART status is OK\r\r\n Read SMART data failed!\r\r\n",
         Pause::Prompt,
         {Identify, Smart, Smart}});
  Check("13: status OK, table", {{L"-smart"},
                                 true,
                                 {drive, healthy, SmartBlock()},
                                 supported + "SMART status is OK\r\r\n" + Table,
                                 Pause::Prompt,
                                 {Identify, Smart, Smart}});
  Check("14: threshold exceeded, read fails",
        {{L"-smart"},
         true,
         {drive, exceeded, FailedReply()},
         supported + "SMART fail(s) detected!\r\r\n Read SMART data failed!\r\r\n",
         Pause::Prompt,
         {Identify, Smart, Smart}});
  Check("15: threshold exceeded, table", {{L"-smart"},
                                          true,
                                          {drive, exceeded, SmartBlock()},
                                          supported + "SMART fail(s) detected!\r\r\n" + Table,
                                          Pause::Prompt,
                                          {Identify, Smart, Smart}});
}

TEST(ActionRunner, SendsTheSmartSubcommandsInOrder) {
  Result result;
  Execute({{L"-smart"},
           true,
           {DataReply(SmartAndApmDrive()), FakeReply{}, SmartBlock()},
           "",
           Pause::Prompt,
           {}},
          result, true);
  const auto& requests = result.platform.requests;
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].bytes[32], 0xDA);  // RETURN STATUS first
  EXPECT_EQ(requests[2].bytes[32], 0xD0);  // then READ DATA
}

TEST(ActionRunner, OpensTheChosenDriveAndReportsItsNumber) {
  Result result;
  Execute({{L"-dsk", L"3", L"-stat"},
           true,
           {DataReply(ApmOnlyDrive(254))},
           "",
           Pause::Prompt,
           {}},
          result, true);
  ASSERT_EQ(result.platform.openedPaths.size(), 1u);
  EXPECT_EQ(result.platform.openedPaths[0], L"\\\\.\\PhysicalDrive3");
  EXPECT_EQ(result.platform.output, ExpectedBanner +
                                        " Drive3: QEMU HARDDISK \r\r\n APM is supported\r\r\n"
                                        "  APM status: disabled\r\r\n");
}

}  // namespace
