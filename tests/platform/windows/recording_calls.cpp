#include "recording_calls.h"

#include <ntddscsi.h>

#include <cstddef>
#include <cstring>

namespace {

CallScript script;

BOOL WINAPI RecordIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputLength,
                            LPVOID output, DWORD outputLength, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped) {
  RecordedIoControl call;
  call.device = device;
  call.code = code;
  call.sameBuffer = input == output;
  call.inputLength = inputLength;
  call.outputLength = outputLength;
  call.bytesReturnedOnEntry = *bytesReturned;
  call.overlapped = overlapped != nullptr;
  auto* buffer = static_cast<std::uint8_t*>(output);
  call.bytes.assign(buffer, buffer + outputLength);
  script.ioControls.push_back(call);
  if (script.writesReply) {
    auto* header = static_cast<ATA_PASS_THROUGH_EX*>(output);
    std::memcpy(header->CurrentTaskFile, script.replyRegisters, 8);
    if (header->DataBufferOffset + sizeof script.replyData <= outputLength)
      std::memcpy(buffer + header->DataBufferOffset, script.replyData, sizeof script.replyData);
  }
  *bytesReturned = outputLength;
  return script.ioControlResult;
}

HANDLE WINAPI RecordOpen(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
  script.opens.push_back(RecordedOpen{path, access, share, security != nullptr, disposition, flags,
                                      templateFile != nullptr});
  return script.openResult;
}

BOOL WINAPI RecordClose(HANDLE handle) {
  script.closes.push_back(handle);
  script.consoleLog.push_back("close");
  return TRUE;
}

BOOL WINAPI RecordGetConsoleMode(HANDLE handle, LPDWORD mode) {
  script.consoleLog.push_back("getmode");
  script.modeQueried = handle;
  if (!script.consoleModeKnown) return FALSE;
  *mode = script.consoleMode;
  return TRUE;
}

BOOL WINAPI RecordSetConsoleMode(HANDLE, DWORD mode) {
  script.consoleLog.push_back("setmode " + std::to_string(mode));
  script.consoleMode = mode;
  return TRUE;
}

BOOL WINAPI RecordReadConsoleInput(HANDLE, PINPUT_RECORD records, DWORD length, LPDWORD count) {
  script.consoleLog.push_back("read");
  if (script.reads++ == script.otherModeAtRead) {
    script.consoleMode = script.otherMode;
    script.consoleLog.push_back("other program: mode " + std::to_string(script.otherMode));
  }
  if (script.deliversControlEvent) {
    script.deliversControlEvent = false;
    if (script.controlHandler == nullptr) return FALSE;
    BOOL handled = script.controlHandler(script.controlEvent);
    script.consoleLog.push_back("event " + std::to_string(script.controlEvent) +
                                (handled ? ": handled" : ": passed on"));
    return FALSE;
  }
  if (script.events.empty() || length < 1) return FALSE;
  records[0] = script.events.front();
  script.events.erase(script.events.begin());
  *count = 1;
  return TRUE;
}

BOOL WINAPI RecordSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (add) {
    script.consoleLog.push_back("handler add");
    script.controlHandler = handler;
  } else {
    script.consoleLog.push_back(handler == script.controlHandler ? "handler remove"
                                                                 : "handler remove (another)");
    if (handler == script.controlHandler) script.controlHandler = nullptr;
  }
  return TRUE;
}

}  // namespace

CallScript& ResetCallScript() {
  script = CallScript();
  return script;
}

CallScript& Script() {
  return script;
}

WindowsCalls RecordingCalls() {
  return WindowsCalls{&RecordOpen,
                      &RecordClose,
                      &RecordIoControl,
                      &RecordGetConsoleMode,
                      &RecordSetConsoleMode,
                      &RecordReadConsoleInput,
                      &RecordSetConsoleCtrlHandler};
}
