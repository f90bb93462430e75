#include "platform/posix/startup.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "frontend/entry.h"
#include "platform/posix/argument_text.h"
#include "platform/posix/standard_descriptors.h"

int RunFromMain(Platform& platform, int argc, char** argv) {
  // Before anything else opens a descriptor: otherwise the drive, the first thing opened,
  // could become standard output. Without /dev/null there is no safe run: no drive is
  // opened, and the exit code stays 0 as for every run.
  if (!FillClosedStandardDescriptors()) return 0;

  // A closed pipe must not end the run: a failed write is dropped and the exit code stays 0.
  signal(SIGPIPE, SIG_IGN);

  // The wide vector and all its texts in one block: a character per byte at most, plus a
  // terminator each. A usual command line fits on the stack; only a huge one takes the heap.
  std::size_t count = argc > 0 ? static_cast<std::size_t>(argc) : 0;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < count; ++i) characters += std::strlen(argv[i]) + 1;
  std::size_t size = (count + 1) * sizeof(wchar_t*) + characters * sizeof(wchar_t);
  alignas(wchar_t*) unsigned char local[4096];
  void* block = size <= sizeof local ? local : std::malloc(size);
  if (block == nullptr) count = 0;  // no memory for the arguments: run as if given none
  auto** vector = static_cast<wchar_t**>(block);
  wchar_t* text = block != nullptr ? reinterpret_cast<wchar_t*>(vector + count + 1) : nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    vector[i] = text;
    text += WidenArgument(argv[i], text) + 1;
  }
  if (vector != nullptr) vector[count] = nullptr;

  int exitCode = RunTool(platform, static_cast<int>(count), vector);
  if (block != local) std::free(block);
  return exitCode;
}
