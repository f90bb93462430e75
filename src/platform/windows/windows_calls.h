// The system calls the Windows platform makes, gathered so tests can stand in for them.
#pragma once

#include <windows.h>

struct WindowsCalls {
  decltype(&::CreateFileW) createFile;
  decltype(&::CloseHandle) closeHandle;
  decltype(&::DeviceIoControl) deviceIoControl;
  decltype(&::GetConsoleMode) getConsoleMode;
  decltype(&::SetConsoleMode) setConsoleMode;
  decltype(&::ReadConsoleInputA) readConsoleInput;
  decltype(&::SetConsoleCtrlHandler) setConsoleCtrlHandler;
};

// The real system calls.
WindowsCalls SystemCalls();
