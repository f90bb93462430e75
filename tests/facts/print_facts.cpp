// Prints the command line's facts from the tool's own tables, one line each, for the check of
// the documents and the fuzzers that repeat them (check_facts.py):
//   switches NAME...  every switch: the action switches in priority order, then the others
//   priority NAME...  the action switches in priority order
//   pause NAME...     the action switches after whose success the run pauses
//   levels MIN MAX    the levels -ena takes
//   apply-switches NAME...   kestrune-apply's switches
//   apply-file DIGITS BYTES  the most digits of a kept level, the largest file read
#include <cstdio>

#include "frontend/command_line.h"
#include "keep/apply_run.h"

namespace {

// The switch names are ASCII.
void PrintName(const wchar_t* name) {
  std::putchar(' ');
  for (; *name != L'\0'; ++name) std::putchar(static_cast<char>(*name));
}

}  // namespace

int main() {
  std::fputs("switches", stdout);
  for (const ActionSwitch& row : ActionSwitches) PrintName(row.name);
  PrintName(DriveSwitch);
  PrintName(FastSwitch);
  std::fputs("\npriority", stdout);
  for (const ActionSwitch& row : ActionSwitches) PrintName(row.name);
  std::fputs("\npause", stdout);
  for (const ActionSwitch& row : ActionSwitches) {
    if (row.pausesAfterSuccess) PrintName(row.name);
  }
  std::printf("\nlevels %d %d\n", MinApmLevel, MaxApmLevel);
  std::fputs("apply-switches", stdout);
  for (const char* name : KeepSwitches) std::printf(" %s", name);
  std::printf("\napply-file %zu %zu\n", KeptLevelMaxDigits, KeptFileMaxBytes);
  return 0;
}
