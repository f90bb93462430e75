// A scripted platform for tests: answers drive requests from a script and records every
// call, in order, so a test can check what was sent, written and waited for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/ata_request.h"
#include "platform/platform.h"

// How the fake answers one pass-through request.
struct FakeReply {
  int result = 1;                       // the call's result
  bool writesRegisters = false;         // whether the platform writes CurrentTaskFile back
  std::uint8_t registers[8] = {};       // Error, Count, LBA Low/Mid/High, Device, Status, -
  bool fillsData = true;                // whether the platform writes the data area
  std::uint8_t data[AtaDataSize] = {};  // copied into the data area
};

struct SentRequest {
  DriveHandle drive;
  std::uint8_t bytes[AtaRequestSize];  // the buffer as it reached the platform
  std::uint32_t inputLength;
  std::uint32_t outputLength;
  std::uint32_t bytesReturnedOnEntry;
};

constexpr DriveHandle FakeDriveHandle = 7;

class FakePlatform : public Platform {
 public:
  // Script.
  bool openSucceeds = true;
  DriveHandle handle = FakeDriveHandle;  // what a successful open returns
  bool console = false;
  std::vector<FakeReply> replies;  // one per request, in order; a request beyond them fails

  // Record.
  std::vector<std::wstring> openedPaths;
  std::vector<SentRequest> requests;
  std::vector<DriveHandle> closedHandles;
  std::string output;               // every byte written
  std::vector<std::string> writes;  // each write call
  std::vector<std::string> events;  // "open", "request", "close", "write", "key", "sleep N"
  int keyWaits = 0;
  std::vector<std::uint32_t> sleeps;
  std::vector<std::string> modelTexts;  // each text handed to WidenModelText

  DriveHandle OpenDrive(const wchar_t* drivePath) override;
  void CloseDrive(DriveHandle drive) override;
  int SendAtaPassThrough(DriveHandle drive, AtaRequest& request, std::uint32_t inputLength,
                         std::uint32_t outputLength, std::uint32_t& bytesReturned) override;
  void WriteOutput(const char* bytes, std::size_t count) override;
  bool OutputIsConsole() override { return console; }
  void WaitForKey() override;
  void SleepMilliseconds(std::uint32_t milliseconds) override;
  // Latin-1, as the Linux build reads model bytes; records each text it is given.
  int WidenModelText(const char* text, wchar_t* wide, int capacity) override;

  // The command byte (CurrentTaskFile byte 6) of each request, in order.
  std::vector<int> CommandsSent() const;
};
