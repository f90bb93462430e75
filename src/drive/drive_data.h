// The blocks the drive commands deliver, exactly as the drive sent them.
#pragma once

#include <cstdint>

// IDENTIFY DEVICE: 256 little-endian 16-bit words; word n is bytes 2n and 2n+1.
struct IdentifyData {
  std::uint8_t bytes[512];
};

// One 12-byte attribute slot of the SMART READ DATA block.
struct SmartAttribute {
  std::uint8_t id;  // 0 marks an empty slot
  std::uint8_t flags[2];
  std::uint8_t current;
  std::uint8_t worst;
  std::uint8_t raw[6];  // least significant byte first
  std::uint8_t reserved;
};

constexpr int SmartAttributeSlots = 30;

// The first 362 bytes of the SMART READ DATA block; the rest of the sector (status,
// capabilities, checksum) is not kept.
struct SmartData {
  std::uint8_t revision[2];
  SmartAttribute attributes[SmartAttributeSlots];
};

static_assert(sizeof(IdentifyData) == 512, "IDENTIFY block");
static_assert(sizeof(SmartAttribute) == 12, "SMART attribute slot");
static_assert(sizeof(SmartData) == 362, "kept part of the SMART block");
