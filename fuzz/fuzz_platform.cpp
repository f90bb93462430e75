#include "fuzz_platform.h"

#include <cstring>
#include <cwchar>

DriveHandle FuzzPlatform::OpenDrive(const wchar_t* drivePath) {
  // Reading the path up to its terminator is what a real platform does with it.
  openedPaths.emplace_back(drivePath, std::wcslen(drivePath));
  return openSucceeds ? handle : InvalidDriveHandle;
}

void FuzzPlatform::CloseDrive(DriveHandle drive) {
  closedHandles.push_back(drive);
}

int FuzzPlatform::SendAtaPassThrough(DriveHandle drive, AtaRequest& request,
                                     std::uint32_t inputLength, std::uint32_t outputLength,
                                     std::uint32_t& bytesReturned) {
  FuzzRequest sent{};
  sent.drive = drive;
  std::memcpy(sent.taskFile, request.header.CurrentTaskFile, TaskFileSize);
  sent.inputLength = inputLength;
  sent.outputLength = outputLength;
  sent.bytesReturnedOnEntry = bytesReturned;
  sent.afterClose = !closedHandles.empty();
  requests.push_back(sent);
  if (replies == nullptr) return 0;

  std::uint8_t kind = TakeByte(*replies);
  constexpr int Results[] = {0, 1, -1, 0x40000000};
  int result = Results[kind & 0x03];
  if ((kind & ReplyWritesRegisters) != 0) {
    TakeBytes(*replies, request.header.CurrentTaskFile, TaskFileSize);
  }
  // Writes the whole data area, as the real transports may: the buffer must hold it.
  if ((kind & ReplyFillsData) != 0) TakeBytes(*replies, request.data, AtaDataSize);
  bytesReturned = result != 0 ? AtaRequestSize : 0;
  return result;
}

void FuzzPlatform::WriteOutput(const char* bytes, std::size_t count) {
  output.append(bytes, count);
}
