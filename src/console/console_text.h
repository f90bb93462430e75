// Standard output as the tool writes it, identical on every platform.
//
// Text is formatted with printf conventions on wide text ("%ls" for a wide string, so that
// every C library reads it alike). Each character U+0000..U+00FF becomes the byte of the same
// value and any other character becomes '?'. Every LF goes out as CR LF, so a message's own
// "\r\n" reaches the output as 0D 0D 0A. On a console each message is written at once; to a
// file or a pipe the bytes are collected in blocks of ConsoleBlockSize and a block is
// written when it is full and when the output is flushed. A message longer than
// ConsoleMessageCapacity - 1 characters is dropped whole, never cut or overrun.
#pragma once

#include <cstddef>

class Platform;

constexpr std::size_t ConsoleBlockSize = 4096;
// Longest formatted message plus its terminator: a SMART attribute line is 69 characters; the
// rest are shorter.
constexpr std::size_t ConsoleMessageCapacity = 512;

struct ConsoleText {
  Platform* platform;
  bool isConsole;
  std::size_t used;
  char block[ConsoleBlockSize];
};

// Binds the output to the platform and asks it once whether standard output is a console.
void OpenConsoleText(ConsoleText& console, Platform& platform);

// Formats one message and writes or collects its bytes.
void Print(ConsoleText& console, const wchar_t* format, ...);

// Writes whatever is collected. Called before the tool waits and at the end of the run.
void FlushConsoleText(ConsoleText& console);

// The byte rules alone: encodes `count` wide characters into `out`, which must hold
// 2 * count bytes. Returns the number of bytes written.
std::size_t EncodeConsoleText(const wchar_t* text, std::size_t count, char* out);
