// The pause on POSIX systems.
#pragma once

#include <cstdint>

// Sleeps the whole time, again after a signal handler interrupts it.
void SleepWholeMilliseconds(std::uint32_t milliseconds);
