// The four things the tool reads out of an IDENTIFY DEVICE block.
#pragma once

#include <cstdint>

#include "drive/drive_data.h"
#include "platform/platform.h"

// Capacity of the model text buffer, terminator included.
constexpr int ModelTextCapacity = 32;

// The current APM level value that means APM is disabled.
constexpr std::uint8_t ApmLevelDisabled = 254;

// Fills `model` with the model number (words 27-46) as terminated wide text of at most
// ModelTextCapacity - 1 characters, widened by the platform as the system reads such text.
// Un-swaps bytes 54-93 of the block in place.
void ExtractModelName(Platform& platform, IdentifyData& identify, wchar_t* model);

bool IsSmartSupported(const IdentifyData& identify);            // word 82 bit 0
bool IsApmSupported(const IdentifyData& identify);              // word 83 bit 3
std::uint8_t GetCurrentApmLevel(const IdentifyData& identify);  // word 91 bits 7:0

bool IsApmEnabled(const IdentifyData& identify);  // word 86 bit 3
