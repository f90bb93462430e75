// The Windows entry: the wide argument vector from the C runtime's start-up.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "frontend/entry.h"
#include "platform/windows/windows_calls.h"
#include "platform/windows/windows_platform.h"

int wmain(int count, wchar_t** vector) {
  // The output bytes are final (LF already expanded): no text-mode translation.
  _setmode(_fileno(stdout), _O_BINARY);
  WindowsPlatform platform(SystemCalls());
  return RunTool(platform, count, vector);
}
