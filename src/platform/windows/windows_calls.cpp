#include "platform/windows/windows_calls.h"

WindowsCalls SystemCalls() {
  return WindowsCalls{&::CreateFileW,          &::CloseHandle,    &::DeviceIoControl,
                      &::GetConsoleMode,       &::SetConsoleMode, &::ReadConsoleInputA,
                      &::SetConsoleCtrlHandler};
}
