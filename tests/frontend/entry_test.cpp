#include "frontend/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/expected_output.h"
#include "fake/fake_platform.h"

namespace {

int RunWith(FakePlatform& platform, const std::vector<std::wstring>& arguments) {
  std::vector<const wchar_t*> vector;
  for (const std::wstring& argument : arguments) vector.push_back(argument.c_str());
  return RunTool(platform, static_cast<int>(vector.size()), vector.data());
}

TEST(Entry, RunsWithoutADrive) {
  struct Case {
    const char* name;
    std::vector<std::wstring> arguments;
    std::string output;
    int keyWaits;
  } cases[] = {
      {"no arguments", {L"kestrune.exe"}, ExpectedBanner + ExpectedUsage + ExpectedPrompt, 1},
      {"-fast alone", {L"kestrune.exe", L"-fast"}, ExpectedBanner + ExpectedInvalid, 0},
      {"invalid",
       {L"kestrune.exe", L"-ena", L"255"},
       ExpectedBanner + ExpectedInvalid + ExpectedPrompt,
       1},
      {"unknown switch",
       {L"kestrune.exe", L"-disable"},
       ExpectedBanner + ExpectedInvalid + ExpectedPrompt,
       1},
      {"empty argument",
       {L"kestrune.exe", L""},
       ExpectedBanner + ExpectedInvalid + ExpectedPrompt,
       1},
      {"no program name", {}, ExpectedBanner + ExpectedInvalid + ExpectedPrompt, 1},
  };
  for (bool console : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      FakePlatform platform;
      platform.console = console;
      EXPECT_EQ(RunWith(platform, c.arguments), 0);
      EXPECT_EQ(platform.output, c.output);
      EXPECT_EQ(platform.keyWaits, c.keyWaits);
      EXPECT_TRUE(platform.sleeps.empty());
      EXPECT_TRUE(platform.openedPaths.empty());  // the drive is never opened
    }
  }
}

TEST(Entry, WritesEverythingBeforeWaitingForAKey) {
  // To a file or a pipe the output is collected; it must not sit unwritten during the wait.
  for (const std::vector<std::wstring>& arguments :
       {std::vector<std::wstring>{L"kestrune.exe"}, {L"kestrune.exe", L"-x"}}) {
    FakePlatform platform;
    RunWith(platform, arguments);
    ASSERT_EQ(platform.events.back(), "key");
    std::string written;
    for (const std::string& write : platform.writes) written += write;
    EXPECT_EQ(written, platform.output);
    EXPECT_EQ(platform.writes.size(), 1u);
  }
}

TEST(Entry, TakesHugeArgumentVectors) {
  std::vector<std::wstring> arguments = {L"kestrune.exe"};
  for (int i = 0; i < 5000; ++i) arguments.push_back(i % 2 ? L"-ena" : std::wstring(1000, L'9'));
  arguments.push_back(L"-fast");
  FakePlatform platform;
  EXPECT_EQ(RunWith(platform, arguments), 0);
  EXPECT_EQ(platform.output, ExpectedBanner + ExpectedInvalid);
}

}  // namespace
