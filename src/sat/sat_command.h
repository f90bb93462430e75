// The SCSI command block that carries one ATA request through a SCSI transport (SG_IO on
// Linux): ATA PASS-THROUGH (16), opcode 0x85, with the protocol the ATA command really uses.
//
//  CDB byte  meaning
//         0  0x85
//         1  protocol << 1: 3 non-data, 4 PIO data-in
//         2  CK_COND 0x20 | T_DIR 0x08 (from device) | BYTE_BLOCK 0x04 | T_LENGTH 2 (count field)
//         4  Features             3, 5, 7, 9, 11: the high bytes of a 48-bit command, 0
//         6  Sector Count         (for data-in: the number of 512-byte blocks, 1)
//      8/10/12  LBA Low/Mid/High
//        13  Device
//        14  Command
//        15  Control, 0
//
// Non-data commands set CK_COND so the drive's output registers come back in the sense data;
// data-in commands do not (several AHCI and USB paths abort them when it is set).
#pragma once

#include <cstdint>

struct AtaRequest;

constexpr int SatCommandLength = 16;
constexpr std::uint8_t SatOpcodeAtaPassThrough16 = 0x85;

enum class SatDirection { None, FromDevice };

struct SatCommand {
  std::uint8_t cdb[SatCommandLength];
  SatDirection direction;
  std::uint32_t transferLength;  // bytes into request.data; 0 for non-data
  std::uint32_t timeoutMilliseconds;
  bool registersRequested;  // CK_COND set: a complete reply carries the output registers
};

// Builds the command block for the request's CurrentTaskFile and TimeOutValue (seconds,
// saturated when it does not fit in milliseconds). Returns false, leaving `command` zeroed,
// for a command that is not a row of the register table (src/drive/ata_registers.h), whose
// row gives the protocol.
bool BuildSatCommand(const AtaRequest& request, SatCommand& command);
