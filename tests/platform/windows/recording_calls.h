// Stand-ins for the Windows system calls that record what reaches them and answer from a
// script. The calls are plain function pointers, so the record lives in one shared object.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/windows_calls.h"

struct RecordedIoControl {
  HANDLE device;
  DWORD code;
  bool sameBuffer;  // input and output are one buffer
  DWORD inputLength;
  DWORD outputLength;
  DWORD bytesReturnedOnEntry;
  bool overlapped;
  std::vector<std::uint8_t> bytes;  // the output buffer as it reached the call
};

struct RecordedOpen {
  std::wstring path;
  DWORD access;
  DWORD share;
  bool security;
  DWORD disposition;
  DWORD flags;
  bool templateFile;
};

struct CallScript {
  // DeviceIoControl: its result, and what the "driver" writes back: the registers into the
  // native CurrentTaskFile and the data at the DataBufferOffset the request carries.
  BOOL ioControlResult = TRUE;
  bool writesReply = false;
  std::uint8_t replyRegisters[8] = {};
  std::uint8_t replyData[512] = {};
  std::vector<RecordedIoControl> ioControls;

  // CreateFileW and CloseHandle.
  HANDLE openResult = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x1234));
  std::vector<RecordedOpen> opens;
  std::vector<HANDLE> closes;

  // The console input: its mode, the events it delivers (then reads fail).
  bool consoleModeKnown = true;
  DWORD consoleMode = 0x1F7;
  std::vector<INPUT_RECORD> events;
  std::vector<std::string> consoleLog;  // "getmode", "setmode N", "read", "close", and below
  HANDLE modeQueried = nullptr;         // the handle of the last "getmode"
  // Another program sharing the console sets this mode at the read with this index (0 the
  // first), before the read delivers its event; -1: none does.
  int otherModeAtRead = -1;
  DWORD otherMode = 0;
  int reads = 0;

  // SetConsoleCtrlHandler: the handler installed now ("handler add", "handler remove"). With
  // a control event set, the first read delivers it to the installed handler, as the system
  // would from a thread of its own ("event N: handled" or "event N: passed on"), and fails.
  PHANDLER_ROUTINE controlHandler = nullptr;
  DWORD controlEvent = 0;
  bool deliversControlEvent = false;
};

// Clears the script and returns it.
CallScript& ResetCallScript();
CallScript& Script();

// Every call replaced by its recording stand-in.
WindowsCalls RecordingCalls();
