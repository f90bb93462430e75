// The machine's power source, as the kernel's power supply class shows it.
#pragma once

// True when the machine runs on battery: some power supply in `folder`
// ("/sys/class/power_supply") powers the system and no supply of type Mains is online. With
// no supply at all (a desktop, a server, a virtual machine) it runs on mains. Supplies whose
// scope is Device (a wireless mouse's battery) power something else and are not counted.
bool RunsOnBattery(const char* folder);
