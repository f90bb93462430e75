// The ATA registers of every command the tool sends: the one table of what goes to a drive.
//
//  command                 features  count    lba low/mid/high  device  command  timeout
//  IDENTIFY DEVICE         -         0x01     -                 -       0xEC     3 s
//  SET FEATURES enable APM 0x05      level    -                 -       0xEF     1 s
//  SET FEATURES disable APM 0x85     0x00     -                 -       0xEF     1 s
//  SMART READ DATA         0xD0      0x00     0x00 0x4F 0xC2    0x00    0xB0     1 s
//  SMART RETURN STATUS     0xDA      0x00     0x00 0x4F 0xC2    0x00    0xB0     1 s
//
// Registers the command does not prescribe ("-") are sent as 0.
#pragma once

#include <cstdint>

struct AtaRegisters {
  std::uint8_t features;
  std::uint8_t sectorCount;
  std::uint8_t lbaLow;
  std::uint8_t lbaMid;
  std::uint8_t lbaHigh;
  std::uint8_t device;
  std::uint8_t command;
  std::uint32_t timeOutSeconds;
};

constexpr std::uint8_t AtaCommandIdentifyDevice = 0xEC;
constexpr std::uint8_t AtaCommandSetFeatures = 0xEF;
constexpr std::uint8_t AtaCommandSmart = 0xB0;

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

// Status register bits.
constexpr std::uint8_t AtaStatusError = 0x01;
constexpr std::uint8_t AtaStatusBusy = 0x80;

// clang-format off
//                                                  features               count lba low/mid/high               device command                   timeout
constexpr AtaRegisters IdentifyDeviceRegisters    {0x00,                  0x01, 0x00, 0x00,        0x00,         0x00,  AtaCommandIdentifyDevice, 3};
// Sector Count carries the level; SetApm fills it in.
constexpr AtaRegisters EnableApmRegisters         {SetFeaturesEnableApm,  0x00, 0x00, 0x00,        0x00,         0x00,  AtaCommandSetFeatures,    1};
constexpr AtaRegisters DisableApmRegisters        {SetFeaturesDisableApm, 0x00, 0x00, 0x00,        0x00,         0x00,  AtaCommandSetFeatures,    1};
constexpr AtaRegisters SmartReadDataRegisters     {SmartReadData,         0x00, 0x00, SmartLbaMid, SmartLbaHigh, 0x00,  AtaCommandSmart,          1};
constexpr AtaRegisters SmartReturnStatusRegisters {SmartReturnStatus,     0x00, 0x00, SmartLbaMid, SmartLbaHigh, 0x00,  AtaCommandSmart,          1};
// clang-format on
