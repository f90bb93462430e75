// The four things the tool reads out of an IDENTIFY DEVICE block.
#pragma once

#include <cstdint>

#include "drive/drive_data.h"
#include "platform/platform.h"

// Capacity of the model text buffer, terminator included.
constexpr int ModelTextCapacity = 32;

// The current APM level value that means APM is disabled.
constexpr std::uint8_t ApmLevelDisabled = 254;

// Fills `model` with the model number (IdentifyModelWord on) as terminated wide text of at most
// ModelTextCapacity - 1 characters, widened by the platform as the system reads such text.
// Un-swaps the model field's bytes in place.
void ExtractModelName(Platform& platform, IdentifyData& identify, wchar_t* model);

// The fields of identify_words.h: SmartSupportedBit, ApmSupportedBit, CurrentApmLevelWord,
// ApmEnabledBit.
bool IsSmartSupported(const IdentifyData& identify);
bool IsApmSupported(const IdentifyData& identify);
std::uint8_t GetCurrentApmLevel(const IdentifyData& identify);
bool IsApmEnabled(const IdentifyData& identify);
