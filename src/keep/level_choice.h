// Which of a disk's kept levels applies: the battery level while the machine runs on battery,
// when the line gives one, and the level otherwise.
#pragma once

#include "keep/kept_levels.h"

enum class PowerSource { Mains, Battery };

KeptLevel ChooseKeptLevel(const KeptDisk& disk, PowerSource source);
