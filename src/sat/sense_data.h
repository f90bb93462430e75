// Reading the outcome of one ATA pass-through sent as a SCSI command: the verdict from the
// reply's status and the sense key, and the drive's output registers from the sense data.
//
// Descriptor-format sense (response code 0x72/0x73), ATA Status Return descriptor (0x09):
//  sense byte  0 0x72   1 key   2 ASC   3 ASCQ   7 additional length   8.. descriptors
//  descriptor  0 0x09   1 0x0c  3 Error  5 Count  7 LBA Low  9 LBA Mid  11 LBA High
//              12 Device  13 Status
// Fixed-format sense (0x70/0x71), the SAT layout of the same registers:
//  sense byte  2 key  3 Error  4 Status  5 Device  6 Count  9 LBA Low  10 LBA Mid
//              11 LBA High  12 ASC  13 ASCQ
#pragma once

#include <cstddef>
#include <cstdint>

// How the request ended, in terms every SCSI pass-through shares: each transport maps its
// system's status fields into one of these, and the sense data is read the same way for all.
enum class SatReplyStatus {
  Good,            // the device completed the command: SCSI status GOOD
  CheckCondition,  // the device answered CHECK CONDITION: the sense data says how it ended
  OtherStatus,     // the device answered with another SCSI status (BUSY, TASK SET FULL, ...)
  TransportError,  // the request or its reply was lost between the host and the device
  TimedOut,        // the request ran out of time
  NotSent,         // the system refused the request; no reply and no sense data exist
};

constexpr std::uint8_t ScsiStatusGood = 0x00;
constexpr std::uint8_t ScsiStatusCheckCondition = 0x02;

struct SenseReading {
  bool carriedOut;            // the request was carried out
  bool hasRegisters;          // `registers` holds the drive's output registers
  std::uint8_t registers[8];  // in CurrentTaskFile order: Error, Count, LBA Low/Mid/High,
                              // Device, Status, and 0
};

// Total over any input: `sense` may be null, and only `length` bytes are read, and of those
// none past the additional length (byte 7). Carried out: Good, or CheckCondition with current
// sense (70h/72h) of key NO SENSE or RECOVERED ERROR. Registers come from an ATA Status Return
// descriptor whatever the verdict (NotSent aside), else from fixed-format sense in the SAT
// layout only when it reports ATA pass-through information (key NO SENSE or RECOVERED ERROR,
// ASC/ASCQ 00/1D), since kernels lay out the fixed registers of failures differently.
// Deferred sense (71h/73h) reports an earlier command: it gives neither a "carried out" nor
// registers.
SenseReading ReadSenseData(SatReplyStatus status, const std::uint8_t* sense, std::size_t length);
