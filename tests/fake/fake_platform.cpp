#include "fake/fake_platform.h"

#include <cstring>

#include "platform/posix/model_text.h"

DriveHandle FakePlatform::OpenDrive(const wchar_t* drivePath) {
  openedPaths.emplace_back(drivePath);
  events.emplace_back("open");
  return openSucceeds ? handle : InvalidDriveHandle;
}

void FakePlatform::CloseDrive(DriveHandle drive) {
  closedHandles.push_back(drive);
  events.emplace_back("close");
}

int FakePlatform::SendAtaPassThrough(DriveHandle drive, AtaRequest& request,
                                     std::uint32_t inputLength, std::uint32_t outputLength,
                                     std::uint32_t& bytesReturned) {
  SentRequest sent{};
  sent.drive = drive;
  std::memcpy(sent.bytes, &request, sizeof sent.bytes);
  sent.inputLength = inputLength;
  sent.outputLength = outputLength;
  sent.bytesReturnedOnEntry = bytesReturned;
  std::size_t index = requests.size();
  requests.push_back(sent);
  events.emplace_back("request");
  if (index >= replies.size()) return 0;
  const FakeReply& reply = replies[index];
  if (reply.fillsData) std::memcpy(request.data, reply.data, sizeof request.data);
  if (reply.writesRegisters) {
    std::memcpy(request.header.CurrentTaskFile, reply.registers, TaskFileSize);
  }
  bytesReturned = reply.result != 0 ? AtaRequestSize : 0;
  return reply.result;
}

void FakePlatform::WriteOutput(const char* bytes, std::size_t count) {
  output.append(bytes, count);
  writes.emplace_back(bytes, count);
  events.emplace_back("write");
}

void FakePlatform::WaitForKey() {
  ++keyWaits;
  events.emplace_back("key");
}

void FakePlatform::SleepMilliseconds(std::uint32_t milliseconds) {
  sleeps.push_back(milliseconds);
  events.emplace_back("sleep " + std::to_string(milliseconds));
}

int FakePlatform::WidenModelText(const char* text, wchar_t* wide, int capacity) {
  modelTexts.emplace_back(text);
  return WidenLatin1Text(text, wide, capacity);
}

std::vector<int> FakePlatform::CommandsSent() const {
  std::vector<int> commands;
  for (const SentRequest& sent : requests) {
    commands.push_back(sent.bytes[offsetof(AtaRequestHeader, CurrentTaskFile) + TaskFileCommand]);
  }
  return commands;
}
