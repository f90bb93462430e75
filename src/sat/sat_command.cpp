#include "sat/sat_command.h"

#include <cstring>

#include "drive/ata_registers.h"
#include "drive/ata_request.h"

namespace {

constexpr std::uint8_t ProtocolNonData = 3;
constexpr std::uint8_t ProtocolPioDataIn = 4;

constexpr std::uint8_t CheckCondition = 0x20;
constexpr std::uint8_t TransferFromDevice = 0x08;
constexpr std::uint8_t LengthInBlocks = 0x04;
constexpr std::uint8_t LengthInSectorCount = 0x02;

constexpr std::uint32_t MaxTimeoutSeconds = 0xFFFFFFFFu / 1000u;

}  // namespace

bool BuildSatCommand(const AtaRequest& request, SatCommand& command) {
  std::memset(&command, 0, sizeof command);
  const std::uint8_t* taskFile = request.header.CurrentTaskFile;
  const AtaRegisters* known = FindAtaCommand(taskFile[TaskFileCommand], taskFile[TaskFileFeatures]);
  if (known == nullptr) return false;
  std::uint8_t protocol =
      known->protocol == AtaProtocol::PioDataIn ? ProtocolPioDataIn : ProtocolNonData;

  std::uint8_t* cdb = command.cdb;
  cdb[0] = SatOpcodeAtaPassThrough16;
  cdb[1] = static_cast<std::uint8_t>(protocol << 1);
  cdb[4] = taskFile[TaskFileFeatures];
  cdb[6] = taskFile[TaskFileSectorCount];
  cdb[8] = taskFile[TaskFileLbaLow];
  cdb[10] = taskFile[TaskFileLbaMid];
  cdb[12] = taskFile[TaskFileLbaHigh];
  cdb[13] = taskFile[TaskFileDevice];
  cdb[14] = taskFile[TaskFileCommand];
  if (protocol == ProtocolPioDataIn) {
    // One 512-byte block, its length given in the count field.
    cdb[2] = TransferFromDevice | LengthInBlocks | LengthInSectorCount;
    cdb[6] = 1;
    command.direction = SatDirection::FromDevice;
    command.transferLength = AtaDataSize;
  } else {
    cdb[2] = CheckCondition;
    command.registersRequested = true;
    command.direction = SatDirection::None;
    command.transferLength = 0;
  }

  std::uint32_t seconds = request.header.TimeOutValue;
  command.timeoutMilliseconds = seconds > MaxTimeoutSeconds ? 0xFFFFFFFFu : seconds * 1000u;
  return true;
}
