// The command line: switches, the drive number, the selected action and its APM level.
#pragma once

#include <cstdint>

#include "console/console_text.h"

class Platform;

// What a run does. The exit pause compares the numeric values.
enum class Action : int {
  None = 0,
  DisableApm = 1,
  EnableApm = 2,
  ShowApmStatus = 3,
  SmartReport = 4,
};

constexpr int DrivePathCapacity = 32;  // wide characters, terminator included
constexpr const wchar_t* DefaultDrivePath = L"\\\\.\\PhysicalDrive0";
constexpr int DrivePathDigit = 17;  // position of the final digit
constexpr int MaxDriveIndex = 9;
constexpr int MaxApmLevel = 254;

struct CommandLine {
  Action action;
  std::uint16_t apmLevel;  // meaningful only for EnableApm
  std::int32_t driveIndex;
  bool fast;
  wchar_t drivePath[DrivePathCapacity];
};

// Initial values, the default drive path among them.
CommandLine CreateCommandLine();

// Index (1 to count-1) of the first argument equal to key, or -1. Names compare whole,
// with ASCII letters folded and nothing else.
int FindSwitch(int count, const wchar_t* const* vector, const wchar_t* key);

// Index of the first argument equal to key when the argument after it is all decimal
// digits; `value` then receives it, saturated at 2147483647. -1 otherwise; only the first
// occurrence of key that has a following argument is examined.
int FindNumericOption(int count, const wchar_t* const* vector, const wchar_t* key,
                      std::int32_t& value);

// The action by priority -smart, -stat, -ena (valid level), -dis; writes apmLevel only for
// EnableApm.
Action SelectAction(int count, const wchar_t* const* vector, std::uint16_t& apmLevel);

void ReadCommandLine(int count, const wchar_t* const* vector, CommandLine& commandLine);

void PrintUsage(ConsoleText& console);

// Prints the key prompt and waits for a key; output is written out first.
void PromptForKey(ConsoleText& console, Platform& platform);

// The exit pause: nothing with -fast; the key prompt after a failure; three seconds after
// a successful change; nothing otherwise.
void FinishRun(ConsoleText& console, Platform& platform, bool fast, std::int32_t outcome,
               Action action);
