// Carries the selected action out on the chosen drive and prints every message of it.
#pragma once

#include <cstdint>

#include "console/console_text.h"
#include "frontend/command_line.h"
#include "platform/platform.h"

// Opens the drive, identifies it, prints its model line and does the action. The drive is
// closed after the last message of every path that opened it. Returns the outcome flag:
// non-zero only after a successful change, or when a SMART report finds no SMART support.
std::int32_t RunAction(ConsoleText& console, Platform& platform, const CommandLine& commandLine);
