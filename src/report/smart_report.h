// The SMART attribute table as the tool prints it.
#pragma once

#include "console/console_text.h"
#include "drive/drive_data.h"

// Prints the title, the header line and one line per used slot, in slot order.
void PrintSmartAttributes(ConsoleText& console, const SmartData& smart);
