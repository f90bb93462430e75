#include "frontend/command_line.h"

#include <cwchar>

#include "console/messages.h"
#include "platform/platform.h"

namespace {

wchar_t FoldAsciiCase(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c;
}

bool NamesEqual(const wchar_t* argument, const wchar_t* key) {
  if (argument == nullptr) return false;
  for (; *argument != L'\0' && *key != L'\0'; ++argument, ++key) {
    if (FoldAsciiCase(*argument) != FoldAsciiCase(*key)) return false;
  }
  return *argument == *key;
}

bool IsAllDigits(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return false;
  for (; *text != L'\0'; ++text) {
    if (*text < L'0' || *text > L'9') return false;
  }
  return true;
}

std::int32_t ToSaturatedNumber(const wchar_t* digits) {
  constexpr std::int32_t Max = 2147483647;
  std::int32_t value = 0;
  for (; *digits != L'\0'; ++digits) {
    std::int32_t digit = *digits - L'0';
    if (value > (Max - digit) / 10) return Max;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

CommandLine CreateCommandLine() {
  CommandLine commandLine;
  std::wcsncpy(commandLine.drivePath, DefaultDrivePath, DrivePathCapacity);
  return commandLine;
}

int FindSwitch(int count, const wchar_t* const* vector, const wchar_t* key) {
  for (int i = 1; i < count; ++i) {
    if (NamesEqual(vector[i], key)) return i;
  }
  return -1;
}

int FindNumericOption(int count, const wchar_t* const* vector, const wchar_t* key,
                      std::int32_t& value) {
  for (int i = 1; i < count; ++i) {
    if (!NamesEqual(vector[i], key)) continue;
    if (i == count - 1) continue;  // no value follows
    const wchar_t* text = vector[i + 1];
    if (!IsAllDigits(text)) return -1;  // the first occurrence decides
    value = ToSaturatedNumber(text);
    return i;
  }
  return -1;
}

bool PausesAfterSuccess(Action action) {
  for (const ActionSwitch& row : ActionSwitches) {
    if (row.action == action) return row.pausesAfterSuccess;
  }
  return true;
}

Action SelectAction(int count, const wchar_t* const* vector, std::uint16_t& apmLevel) {
  for (const ActionSwitch& row : ActionSwitches) {
    if (!row.takesLevel) {
      if (FindSwitch(count, vector, row.name) > 0) return row.action;
      continue;
    }
    std::int32_t level = 0;
    if (FindNumericOption(count, vector, row.name, level) > 0 && level >= MinApmLevel &&
        level <= MaxApmLevel) {
      apmLevel = static_cast<std::uint16_t>(level);
      return row.action;
    }
  }
  return Action::None;
}

void ReadCommandLine(int count, const wchar_t* const* vector, CommandLine& commandLine) {
  commandLine.fast = FindSwitch(count, vector, FastSwitch) > 0;
  std::int32_t drive = 0;
  if (FindNumericOption(count, vector, DriveSwitch, drive) > 0 && drive <= MaxDriveIndex) {
    commandLine.driveIndex = drive;
    commandLine.drivePath[DrivePathDigit] = static_cast<wchar_t>(L'0' + drive);
    commandLine.drivePath[DrivePathDigit + 1] = L'\0';
  }
  commandLine.action = SelectAction(count, vector, commandLine.apmLevel);
}

void PrintUsage(ConsoleText& console) {
  for (const wchar_t* line : UsageLines) Print(console, line);
}

void PromptForKey(ConsoleText& console, Platform& platform) {
  Print(console, KeyPromptText);
  FlushConsoleText(console);
  platform.WaitForKey();
}

void FinishRun(ConsoleText& console, Platform& platform, bool fast, std::int32_t outcome,
               Action action) {
  if (fast) return;
  if (outcome == 0) {
    PromptForKey(console, platform);
  } else if (PausesAfterSuccess(action)) {
    FlushConsoleText(console);
    platform.SleepMilliseconds(3000);
  }
}
