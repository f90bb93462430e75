// The command line: switches, the drive number, the selected action and its APM level.
#pragma once

#include <cstdint>

#include "console/console_text.h"
#include "drive/ata_commands.h"

class Platform;

// The one thing a run does after identifying the drive, chosen by the action switches (see
// ActionSwitches); None when the command line selects nothing, which makes it invalid.
enum class Action : int {
  None = 0,
  DisableApm = 1,
  EnableApm = 2,
  ShowApmStatus = 3,
  SmartReport = 4,
};

// An action switch: its name, its action, whether a level follows it, and whether a
// successful run of it ends with the three-second pause (it changed the drive).
struct ActionSwitch {
  const wchar_t* name;
  Action action;
  bool takesLevel;
  bool pausesAfterSuccess;
};

// Every action switch, in priority order: the first that the command line gives (with a
// valid level, for one that takes a level) chooses the action.
inline constexpr ActionSwitch ActionSwitches[] = {
    {L"-smart", Action::SmartReport, false, false},
    {L"-stat", Action::ShowApmStatus, false, false},
    {L"-ena", Action::EnableApm, true, true},
    {L"-dis", Action::DisableApm, false, true},
};

// The switches that choose no action.
constexpr const wchar_t* DriveSwitch = L"-dsk";  // followed by the drive number
constexpr const wchar_t* FastSwitch = L"-fast";

// -ena takes the levels MinApmLevel to MaxApmLevel (drive/ata_commands.h), in decimal
// digits only.

constexpr int DrivePathCapacity = 32;  // wide characters, terminator included
constexpr const wchar_t* DefaultDrivePath = L"\\\\.\\PhysicalDrive0";
constexpr int DrivePathDigit = 17;  // position of the final digit
constexpr int MaxDriveIndex = 9;

// Each field starts at its default; CreateCommandLine adds the default drive path.
struct CommandLine {
  Action action = Action::None;
  std::uint16_t apmLevel = 0;  // meaningful only for EnableApm
  std::int32_t driveIndex = 0;
  bool fast = false;
  wchar_t drivePath[DrivePathCapacity] = {};
};

// Whether a successful run of `action` ends with the three-second pause. An action without a
// switch (None) never runs and so never succeeds; it is taken as pausing.
bool PausesAfterSuccess(Action action);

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

// The action of the first switch of ActionSwitches that is given; writes apmLevel only for
// EnableApm.
Action SelectAction(int count, const wchar_t* const* vector, std::uint16_t& apmLevel);

void ReadCommandLine(int count, const wchar_t* const* vector, CommandLine& commandLine);

void PrintUsage(ConsoleText& console);

// Prints the key prompt and waits for a key; output is written out first.
void PromptForKey(ConsoleText& console, Platform& platform);

// The exit pause: nothing with -fast; the key prompt after a failure; three seconds after
// a success of an action that pauses (PausesAfterSuccess); nothing otherwise.
void FinishRun(ConsoleText& console, Platform& platform, bool fast, std::int32_t outcome,
               Action action);
