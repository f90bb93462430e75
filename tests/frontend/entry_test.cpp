#include "frontend/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"

namespace {

const std::string Banner = "kestrune.exe - APM disable/enable tool for SATA HDD\r\r\n";
const std::string Usage =
    "this program requires administrative rights\r\r\n"
    " kestrune.exe [-dsk N] -dis/-ena NNN/-stat [-fast]\r\r\n"
    "  -dsk N select disk drive, N=0..9 (if scipped then assumed -dsk 0) \r\r\n"
    "  -dis disable APM\r\r\n"
    "  -ena NNN enable APM, NNN=0..254 - desired APM value\r\r\n"
    "  -stat show current APM value\r\r\n"
    "  -smart read SMART data from drive\r\r\n"
    "  -fast close window immediately\r\r\n";
const std::string Prompt = "\r\r\nPress any key to exit...\r\r\n";
const std::string Invalid = "Invalid command-line parameters\r\r\n";

int RunWith(FakePlatform& platform, std::vector<std::wstring> arguments) {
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
      {"no arguments", {L"kestrune.exe"}, Banner + Usage + Prompt, 1},
      {"-fast alone", {L"kestrune.exe", L"-fast"}, Banner + Invalid, 0},
      {"invalid", {L"kestrune.exe", L"-ena", L"255"}, Banner + Invalid + Prompt, 1},
      {"unknown switch", {L"kestrune.exe", L"-disable"}, Banner + Invalid + Prompt, 1},
      {"empty argument", {L"kestrune.exe", L""}, Banner + Invalid + Prompt, 1},
      {"no program name", {}, Banner + Invalid + Prompt, 1},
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
  for (std::vector<std::wstring> arguments :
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
  EXPECT_EQ(platform.output, Banner + Invalid);
}

}  // namespace
