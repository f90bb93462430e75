#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/expected_output.h"
#include "fake/fake_platform.h"

namespace {

struct Parsed {
  Action action;
  int apmLevel;
  int driveIndex;
  bool fast;
  std::wstring drivePath;
};

Parsed Parse(std::vector<std::wstring> arguments) {
  arguments.insert(arguments.begin(), L"kestrune.exe");
  std::vector<const wchar_t*> vector;
  for (const std::wstring& argument : arguments) vector.push_back(argument.c_str());
  CommandLine commandLine = CreateCommandLine();
  ReadCommandLine(static_cast<int>(vector.size()), vector.data(), commandLine);
  Parsed parsed{commandLine.action, commandLine.apmLevel, commandLine.driveIndex, commandLine.fast,
                commandLine.drivePath};
  return parsed;
}

const std::wstring Drive0 = L"\\\\.\\PhysicalDrive0";

TEST(CommandLine, ReadsArgumentVectors) {
  struct Case {
    std::vector<std::wstring> arguments;
    Action action;
    int apmLevel;  // checked for EnableApm only
    int driveIndex;
    bool fast;
  } cases[] = {
      {{L"-fast"}, Action::None, 0, 0, true},
      {{L"-dis"}, Action::DisableApm, 0, 0, false},
      {{L"-stat"}, Action::ShowApmStatus, 0, 0, false},
      {{L"-smart"}, Action::SmartReport, 0, 0, false},
      {{L"-ena", L"128"}, Action::EnableApm, 128, 0, false},
      // Priority, not an error.
      {{L"-dis", L"-stat"}, Action::ShowApmStatus, 0, 0, false},
      {{L"-stat", L"-smart"}, Action::SmartReport, 0, 0, false},
      {{L"-smart", L"-ena", L"128"}, Action::SmartReport, 0, 0, false},
      {{L"-ena", L"128", L"-dis"}, Action::EnableApm, 128, 0, false},
      // Levels.
      {{L"-ena", L"0"}, Action::EnableApm, 0, 0, false},
      {{L"-ena", L"254"}, Action::EnableApm, 254, 0, false},
      {{L"-ena", L"0254"}, Action::EnableApm, 254, 0, false},
      {{L"-ena", L"255", L"-dis"}, Action::DisableApm, 0, 0, false},
      {{L"-ena", L"255"}, Action::None, 0, 0, false},
      {{L"-ena", L"+5"}, Action::None, 0, 0, false},
      {{L"-ena", L"5x"}, Action::None, 0, 0, false},
      {{L"-ena", L"-5"}, Action::None, 0, 0, false},
      {{L"-ena", L""}, Action::None, 0, 0, false},
      {{L"-ena", L" 5"}, Action::None, 0, 0, false},
      {{L"-ena", L"\x0665"}, Action::None, 0, 0, false},  // other scripts' digits are not digits
      {{L"-ena", L"4294967424"}, Action::None, 0, 0, false},  // 2^32 + 128 does not wrap to 128
      {{L"-ena", L"99999999999999999999999999"}, Action::None, 0, 0, false},
      {{L"-ena", L"2147483647"}, Action::None, 0, 0, false},
      {{L"-ena", L"7", L"-ena", L"9"}, Action::EnableApm, 7, 0, false},
      {{L"-ena", L"x", L"-ena", L"9"}, Action::None, 0, 0, false},
      {{L"-dis", L"-ena"}, Action::DisableApm, 0, 0, false},
      {{L"-ena", L"-ena", L"5"}, Action::None, 0, 0, false},  // the first -ena's value is "-ena"
      // Drives.
      {{L"-dsk", L"3", L"-dis"}, Action::DisableApm, 0, 3, false},
      {{L"-dsk", L"9", L"-dis"}, Action::DisableApm, 0, 9, false},
      {{L"-dsk", L"007", L"-dis"}, Action::DisableApm, 0, 7, false},
      {{L"-dsk", L"10", L"-dis"}, Action::DisableApm, 0, 0, false},
      {{L"-dsk", L"x", L"-dis"}, Action::DisableApm, 0, 0, false},
      {{L"-dsk", L"-fast", L"-stat"}, Action::ShowApmStatus, 0, 0, true},
      {{L"-dsk", L"1", L"-dsk", L"2", L"-dis"}, Action::DisableApm, 0, 1, false},
      {{L"-stat", L"-dsk"}, Action::ShowApmStatus, 0, 0, false},
      // A value also counts as an argument of its own.
      {{L"-dsk", L"-dis"}, Action::DisableApm, 0, 0, false},
      // Names: whole, ASCII case folded only.
      {{L"-DIS", L"-Fast"}, Action::DisableApm, 0, 0, true},
      {{L"-SmArT"}, Action::SmartReport, 0, 0, false},
      {{L"-ENA", L"12", L"-DSK", L"4"}, Action::EnableApm, 12, 4, false},
      {{L"-disable"}, Action::None, 0, 0, false},
      {{L"-dis5"}, Action::None, 0, 0, false},
      {{L"--dis"}, Action::None, 0, 0, false},
      {{L"/dis"}, Action::None, 0, 0, false},
      {{L"dis"}, Action::None, 0, 0, false},
      {{L"-d\x0130s"}, Action::None, 0, 0, false},  // no locale folding
      {{L"-fast", L"-fast", L"-stat"}, Action::ShowApmStatus, 0, 0, true},
      {{L""}, Action::None, 0, 0, false},
      {{L"-unknown", L"-stat", L"extra"}, Action::ShowApmStatus, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::wstring joined;
    for (const std::wstring& argument : c.arguments) joined += L"[" + argument + L"]";
    SCOPED_TRACE(std::string(joined.begin(), joined.end()));
    Parsed parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    if (c.action == Action::EnableApm) {
      EXPECT_EQ(parsed.apmLevel, c.apmLevel);
    }
    EXPECT_EQ(parsed.driveIndex, c.driveIndex);
    EXPECT_EQ(parsed.fast, c.fast);
    std::wstring path = Drive0;
    path.back() = static_cast<wchar_t>(L'0' + c.driveIndex);
    EXPECT_EQ(parsed.drivePath, path);
  }
}

TEST(CommandLine, StartsWithTheDefaults) {
  CommandLine commandLine = CreateCommandLine();
  EXPECT_EQ(commandLine.action, Action::None);
  EXPECT_EQ(commandLine.apmLevel, 0);
  EXPECT_EQ(commandLine.driveIndex, 0);
  EXPECT_FALSE(commandLine.fast);
  EXPECT_EQ(std::wstring(commandLine.drivePath), Drive0);
  EXPECT_EQ(Drive0.size(), 18u);
}

TEST(CommandLine, SearchesReturnTheIndexOfTheFirstMatch) {
  const wchar_t* vector[] = {L"prog", L"-x", L"-ena", L"12", L"-ena", L"13", L"-X"};
  EXPECT_EQ(FindSwitch(7, vector, L"-x"), 1);
  EXPECT_EQ(FindSwitch(7, vector, L"-y"), -1);
  EXPECT_EQ(FindSwitch(1, vector, L"prog"), -1);  // element 0 is never examined
  EXPECT_EQ(FindSwitch(0, vector, L"-x"), -1);
  std::int32_t value = -7;
  EXPECT_EQ(FindNumericOption(7, vector, L"-ena", value), 2);
  EXPECT_EQ(value, 12);
  value = -7;
  EXPECT_EQ(FindNumericOption(3, vector, L"-ena", value), -1);  // key last: no value
  EXPECT_EQ(value, -7);                                         // written only when found
  EXPECT_EQ(FindNumericOption(7, vector, L"-x", value), -1);
  EXPECT_EQ(value, -7);
}

TEST(CommandLine, NumericValuesSaturate) {
  struct Case {
    const wchar_t* text;
    std::int32_t value;
  } cases[] = {
      {L"0", 0},
      {L"000000000000000000042", 42},
      {L"2147483646", 2147483646},
      {L"2147483647", 2147483647},
      {L"2147483648", 2147483647},
      {L"4294967424", 2147483647},
      {L"18446744073709551744", 2147483647},
  };
  for (const Case& c : cases) {
    const wchar_t* vector[] = {L"prog", L"-n", c.text};
    std::int32_t value = -1;
    EXPECT_EQ(FindNumericOption(3, vector, L"-n", value), 1);
    EXPECT_EQ(value, c.value) << std::wstring(c.text).size();
  }
}

TEST(CommandLine, PrintsTheUsageText) {
  FakePlatform platform;
  platform.console = true;
  ConsoleText console;
  OpenConsoleText(console, platform);
  PrintUsage(console);
  EXPECT_EQ(platform.output, ExpectedUsage);
  EXPECT_EQ(platform.writes.size(), ExpectedTextLines("usage").size());  // one message a line
}

TEST(ExitPause, ChoosesPromptPauseOrNothing) {
  struct Case {
    bool fast;
    std::int32_t outcome;
    Action action;
    std::vector<std::string> events;  // after the run's own output
  } cases[] = {
      {true, 0, Action::DisableApm, {}},
      {true, 1, Action::EnableApm, {}},
      {true, 0, Action::SmartReport, {}},
      {false, 0, Action::None, {"write", "key"}},
      {false, 0, Action::ShowApmStatus, {"write", "key"}},
      {false, 0, Action::EnableApm, {"write", "key"}},
      {false, 1, Action::None, {"sleep 3000"}},
      {false, 1, Action::DisableApm, {"sleep 3000"}},
      {false, -5, Action::EnableApm, {"sleep 3000"}},
      {false, 1, Action::ShowApmStatus, {}},
      {false, 1, Action::SmartReport, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    FakePlatform platform;
    platform.console = true;
    ConsoleText console;
    OpenConsoleText(console, platform);
    FinishRun(console, platform, c.fast, c.outcome, c.action);
    EXPECT_EQ(platform.events, c.events);
    EXPECT_EQ(platform.output, c.events.empty() || c.events[0] != "write" ? "" : ExpectedPrompt);
  }
}

TEST(ExitPause, WritesCollectedOutputBeforeWaiting) {
  for (std::int32_t outcome : {0, 1}) {
    FakePlatform platform;  // a file or a pipe: output is collected
    ConsoleText console;
    OpenConsoleText(console, platform);
    Print(console, L"  APM is enabled, APM=%d\r\n", 128);
    FinishRun(console, platform, false, outcome, Action::EnableApm);
    std::vector<std::string> expected = {"write", outcome == 0 ? "key" : "sleep 3000"};
    EXPECT_EQ(platform.events, expected);
    FlushConsoleText(console);
    EXPECT_EQ(platform.events, expected);  // nothing held back
  }
}

}  // namespace
