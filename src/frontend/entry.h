// One run of the tool, from the argument vector to the exit code.
#pragma once

#include "platform/platform.h"

// The argument vector is wide text, element 0 the program's name. Always returns 0.
int RunTool(Platform& platform, int count, const wchar_t* const* vector);
