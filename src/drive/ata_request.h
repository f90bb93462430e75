// The ATA pass-through request: one 552-byte buffer, a 40-byte header laid out as the
// 32-bit ATA_PASS_THROUGH_EX, followed directly by a 512-byte data area.
//
//  offset  size  field
//       0     2  Length              header size, 40
//       2     2  AtaFlags            ATA_FLAGS_DATA_IN (0x0002) for every command
//       4     1  PathId              }
//       5     1  TargetId            } not used by the tool, sent as 0
//       6     1  Lun                 }
//       7     1  ReservedAsUchar     }
//       8     4  DataTransferLength  512 for every command
//      12     4  TimeOutValue        seconds allowed for the request
//      16     4  ReservedAsUlong     0
//      20     4  DataBufferOffset    40: the data area follows the header
//      24     8  PreviousTaskFile    0
//      32     8  CurrentTaskFile     the command's registers; on return, the drive's
//                                    output registers
//      40   512  data area
//
// All multi-byte fields are little-endian, as on every platform the tool is built for.
#pragma once

#include <cstddef>
#include <cstdint>

// CurrentTaskFile byte order. On return byte 0 holds Error and byte 6 Status.
enum TaskFileByte : int {
  TaskFileFeatures = 0,
  TaskFileError = 0,
  TaskFileSectorCount = 1,
  TaskFileLbaLow = 2,
  TaskFileLbaMid = 3,
  TaskFileLbaHigh = 4,
  TaskFileDevice = 5,
  TaskFileCommand = 6,
  TaskFileStatus = 6,
  TaskFileReserved = 7,
};

constexpr int TaskFileSize = 8;
constexpr std::uint16_t AtaFlagsDataIn = 0x0002;
constexpr std::uint32_t AtaDataSize = 512;

struct AtaRequestHeader {
  std::uint16_t Length;
  std::uint16_t AtaFlags;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t ReservedAsUchar;
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  std::uint32_t ReservedAsUlong;
  std::uint32_t DataBufferOffset;
  std::uint8_t PreviousTaskFile[TaskFileSize];
  std::uint8_t CurrentTaskFile[TaskFileSize];
};

struct AtaRequest {
  AtaRequestHeader header;
  std::uint8_t data[AtaDataSize];
};

constexpr std::uint32_t AtaHeaderSize = 40;
constexpr std::uint32_t AtaRequestSize = 552;

static_assert(sizeof(AtaRequestHeader) == AtaHeaderSize, "header is the 32-bit layout");
static_assert(offsetof(AtaRequestHeader, AtaFlags) == 2, "header layout");
static_assert(offsetof(AtaRequestHeader, PathId) == 4, "header layout");
static_assert(offsetof(AtaRequestHeader, DataTransferLength) == 8, "header layout");
static_assert(offsetof(AtaRequestHeader, TimeOutValue) == 12, "header layout");
static_assert(offsetof(AtaRequestHeader, ReservedAsUlong) == 16, "header layout");
static_assert(offsetof(AtaRequestHeader, DataBufferOffset) == 20, "header layout");
static_assert(offsetof(AtaRequestHeader, PreviousTaskFile) == 24, "header layout");
static_assert(offsetof(AtaRequestHeader, CurrentTaskFile) == 32, "header layout");
static_assert(offsetof(AtaRequest, data) == AtaHeaderSize, "data area follows the header");
static_assert(sizeof(AtaRequest) == AtaRequestSize, "one 552-byte buffer");
