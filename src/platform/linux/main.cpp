// The tool's entry on Linux: the argument bytes as wide text, one run, exit code 0.
#include <signal.h>

#include <string>
#include <vector>

#include "frontend/entry.h"
#include "platform/linux/argument_text.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  // A closed pipe must not end the run: a failed write is dropped and the exit code stays 0.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::wstring> arguments;
  arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) arguments.push_back(WidenArgument(argv[i]));
  std::vector<const wchar_t*> vector;
  vector.reserve(arguments.size() + 1);
  for (const std::wstring& argument : arguments) vector.push_back(argument.c_str());
  vector.push_back(nullptr);

  LinuxPlatform platform;
  return RunTool(platform, static_cast<int>(arguments.size()), vector.data());
}
