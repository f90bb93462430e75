// The ATA registers of every command the tool sends: the one table of what goes to a drive.
// Registers a command does not prescribe are sent as 0. The protocol is the one the ATA
// command really uses, for transports that must name it (SCSI ATA PASS-THROUGH); the Windows
// request describes every command as a 512-byte data-in transfer.
#pragma once

#include <cstdint>

enum class AtaProtocol : std::uint8_t { NonData, PioDataIn };

struct AtaRegisters {
  std::uint8_t features;
  std::uint8_t sectorCount;
  std::uint8_t lbaLow;
  std::uint8_t lbaMid;
  std::uint8_t lbaHigh;
  std::uint8_t device;
  std::uint8_t command;
  std::uint32_t timeOutSeconds;
  AtaProtocol protocol;
};

constexpr std::uint8_t AtaCommandIdentifyDevice = 0xEC;
constexpr std::uint8_t AtaCommandSetFeatures = 0xEF;
constexpr std::uint8_t AtaCommandSmart = 0xB0;
constexpr std::uint8_t AtaCommandCheckPowerMode = 0xE5;

constexpr std::uint8_t SetFeaturesEnableApm = 0x05;
constexpr std::uint8_t SetFeaturesDisableApm = 0x85;
constexpr std::uint8_t SmartReadData = 0xD0;
constexpr std::uint8_t SmartReturnStatus = 0xDA;

// The SMART signature the host sends in LBA Mid/High, and the pair by which the drive
// reports an exceeded threshold in reply to SMART RETURN STATUS.
constexpr std::uint8_t SmartLbaMid = 0x4F;
constexpr std::uint8_t SmartLbaHigh = 0xC2;
constexpr std::uint8_t SmartThresholdExceededLbaMid = 0xF4;
constexpr std::uint8_t SmartThresholdExceededLbaHigh = 0x2C;

// The seconds every request is allowed, and the least any transport gives one. A drive that
// APM spun down answers only once it has spun up again, which takes a desktop disk 10 to 20 s
// and some more; a request cut off before that fails, and the host resets the link.
constexpr std::uint32_t RequestTimeOutSeconds = 60;

// Status register bits.
constexpr std::uint8_t AtaStatusError = 0x01;
constexpr std::uint8_t AtaStatusBusy = 0x80;

// Every command the tool sends, one row each, keyed by its Command and Features registers;
// transports that must know a command's protocol look it up here (FindAtaCommand), and the
// names below are found here too, so a command is written down once, as its row.
// clang-format off
inline constexpr AtaRegisters AtaCommandTable[] = {
//  features               count lba low/mid/high               device command                   timeout                protocol
    {0x00,                  0x01, 0x00, 0x00,        0x00,         0x00,  AtaCommandIdentifyDevice, RequestTimeOutSeconds, AtaProtocol::PioDataIn},  // IDENTIFY DEVICE
    {SetFeaturesEnableApm,  0x00, 0x00, 0x00,        0x00,         0x00,  AtaCommandSetFeatures,    RequestTimeOutSeconds, AtaProtocol::NonData},    // enable APM; SetApm puts the level in Sector Count
    {SetFeaturesDisableApm, 0x00, 0x00, 0x00,        0x00,         0x00,  AtaCommandSetFeatures,    RequestTimeOutSeconds, AtaProtocol::NonData},    // disable APM
    {SmartReadData,         0x00, 0x00, SmartLbaMid, SmartLbaHigh, 0x00,  AtaCommandSmart,          RequestTimeOutSeconds, AtaProtocol::PioDataIn},  // SMART READ DATA
    {SmartReturnStatus,     0x00, 0x00, SmartLbaMid, SmartLbaHigh, 0x00,  AtaCommandSmart,          RequestTimeOutSeconds, AtaProtocol::NonData},    // SMART RETURN STATUS
    {0x00,                  0x00, 0x00, 0x00,        0x00,         0x00,  AtaCommandCheckPowerMode, RequestTimeOutSeconds, AtaProtocol::NonData},    // CHECK POWER MODE; the mode comes back in Sector Count
};
// clang-format on

// A request that timed out comes back with BSY alone where the command byte was sent.
constexpr bool NoCommandIsBusyAlone() {
  for (const AtaRegisters& row : AtaCommandTable) {
    if (row.command == AtaStatusBusy) return false;
  }
  return true;
}
static_assert(NoCommandIsBusyAlone(), "a timed-out request is told by BSY alone");

// The table's row for a command with this Command and Features register, or null for a
// command the tool does not send.
constexpr const AtaRegisters* FindAtaCommand(std::uint8_t command, std::uint8_t features) {
  for (const AtaRegisters& row : AtaCommandTable) {
    if (row.command == command && row.features == features) return &row;
  }
  return nullptr;
}

// The row of a command the tool sends, for the names below: a command without a row makes
// their initialisation no constant expression, so the build fails rather than the run.
constexpr const AtaRegisters& AtaCommandRow(std::uint8_t command, std::uint8_t features) {
  return *FindAtaCommand(command, features);
}

inline constexpr const AtaRegisters& IdentifyDeviceRegisters =
    AtaCommandRow(AtaCommandIdentifyDevice, 0x00);
inline constexpr const AtaRegisters& EnableApmRegisters =
    AtaCommandRow(AtaCommandSetFeatures, SetFeaturesEnableApm);
inline constexpr const AtaRegisters& DisableApmRegisters =
    AtaCommandRow(AtaCommandSetFeatures, SetFeaturesDisableApm);
inline constexpr const AtaRegisters& SmartReadDataRegisters =
    AtaCommandRow(AtaCommandSmart, SmartReadData);
inline constexpr const AtaRegisters& SmartReturnStatusRegisters =
    AtaCommandRow(AtaCommandSmart, SmartReturnStatus);
inline constexpr const AtaRegisters& CheckPowerModeRegisters =
    AtaCommandRow(AtaCommandCheckPowerMode, 0x00);

// The Sector Count CHECK POWER MODE returns for a drive in Standby; every other value is a
// drive spinning (80h idle, FFh active or idle, 40h/41h with its NV cache).
constexpr std::uint8_t PowerModeStandby = 0x00;
