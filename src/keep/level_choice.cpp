#include "keep/level_choice.h"

KeptLevel ChooseKeptLevel(const KeptDisk& disk, PowerSource source) {
  if (source == PowerSource::Battery && disk.batteryLevel.given) return disk.batteryLevel;
  return disk.level;
}
