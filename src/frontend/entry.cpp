#include "frontend/entry.h"

#include "console/console_text.h"
#include "console/messages.h"
#include "frontend/action_runner.h"
#include "frontend/command_line.h"

int RunTool(Platform& platform, int count, const wchar_t* const* vector) {
  ConsoleText console;
  OpenConsoleText(console, platform);
  CommandLine commandLine = CreateCommandLine();
  Print(console, BannerText);

  if (count == 1) {
    PrintUsage(console);
    PromptForKey(console, platform);
  } else {
    std::int32_t outcome = 0;
    if (count < 1) {
      Print(console, InvalidParametersText);
    } else {
      ReadCommandLine(count, vector, commandLine);
      if (commandLine.action == Action::None) {
        Print(console, InvalidParametersText);
      } else {
        outcome = RunAction(console, platform, commandLine);
      }
    }
    FinishRun(console, platform, commandLine.fast, outcome, commandLine.action);
  }

  FlushConsoleText(console);
  return 0;
}
