#include "console/console_text.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"

namespace {

void Collect(ConsoleText& console, const char* bytes, std::size_t count) {
  while (count > 0) {
    std::size_t room = ConsoleBlockSize - console.used;
    std::size_t part = count < room ? count : room;
    std::memcpy(console.block + console.used, bytes, part);
    console.used += part;
    bytes += part;
    count -= part;
    if (console.used == ConsoleBlockSize) FlushConsoleText(console);
  }
}

}  // namespace

void OpenConsoleText(ConsoleText& console, Platform& platform) {
  console.platform = &platform;
  console.isConsole = platform.OutputIsConsole();
  console.used = 0;
}

std::size_t EncodeConsoleText(const wchar_t* text, std::size_t count, char* out) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Compared as unsigned: wchar_t is signed on some compilers.
    auto code = static_cast<unsigned long>(text[i]) & 0xFFFFFFFFul;
    if (code == L'\n') out[length++] = '\r';
    out[length++] = code <= 0xFF ? static_cast<char>(code) : '?';
  }
  return length;
}

void Print(ConsoleText& console, const wchar_t* format, ...) {
  wchar_t message[ConsoleMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start is just above.
  int count = std::vswprintf(message, ConsoleMessageCapacity, format, arguments);
  va_end(arguments);
  // A message that does not fit: glibc says -1, mingw the length it wanted, which would run
  // the encoder past both buffers. Either way nothing of it is written.
  if (count <= 0 || static_cast<std::size_t>(count) >= ConsoleMessageCapacity) return;

  char bytes[2 * ConsoleMessageCapacity];
  std::size_t length = EncodeConsoleText(message, static_cast<std::size_t>(count), bytes);
  if (console.isConsole) {
    console.platform->WriteOutput(bytes, length);
  } else {
    Collect(console, bytes, length);
  }
}

void FlushConsoleText(ConsoleText& console) {
  if (console.used == 0) return;
  console.platform->WriteOutput(console.block, console.used);
  console.used = 0;
}
