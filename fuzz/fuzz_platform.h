// A platform for the fuzz targets: records everything the tool asks of it, in order, and
// answers drive requests from the fuzzer's bytes.
//
// One reply, as read from the stream for each request:
//   byte  kind: bits 1:0 the call's result (0 failed, 1, -1, 0x40000000: all non-zero
//         values mean carried out); bit 2 the platform writes CurrentTaskFile back;
//         bit 3 the data area is filled
//   8     the registers written back (only with bit 2)
//   512   the data area (only with bit 3)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "drive/ata_request.h"
#include "platform/platform.h"

constexpr std::uint8_t ReplyWritesRegisters = 0x04;
constexpr std::uint8_t ReplyFillsData = 0x08;

struct FuzzRequest {
  DriveHandle drive;
  std::uint8_t taskFile[TaskFileSize];  // CurrentTaskFile as it reached the platform
  std::uint32_t inputLength;
  std::uint32_t outputLength;
  std::uint32_t bytesReturnedOnEntry;
  bool afterClose;  // sent after the drive was closed
};

class FuzzPlatform : public Platform {
 public:
  // Script.
  bool openSucceeds = false;
  DriveHandle handle = 3;
  bool console = false;
  ByteStream* replies = nullptr;  // no stream: every request fails

  // Record.
  std::vector<std::wstring> openedPaths;
  std::vector<DriveHandle> closedHandles;
  std::vector<FuzzRequest> requests;
  std::string output;
  int keyWaits = 0;
  std::vector<std::uint32_t> sleeps;

  DriveHandle OpenDrive(const wchar_t* drivePath) override;
  void CloseDrive(DriveHandle drive) override;
  int SendAtaPassThrough(DriveHandle drive, AtaRequest& request, std::uint32_t inputLength,
                         std::uint32_t outputLength, std::uint32_t& bytesReturned) override;
  void WriteOutput(const char* bytes, std::size_t count) override;
  bool OutputIsConsole() override { return console; }
  void WaitForKey() override { ++keyWaits; }
  void SleepMilliseconds(std::uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
};
