// The command line as the tool reads it: each argument's bytes widened to wide text.
#pragma once

#include <string>

// An argument that is valid UTF-8 is decoded; any other argument is taken one byte to one
// character (Latin-1), so every byte sequence gives some text and ASCII is always kept.
std::wstring WidenArgument(const char* argument);
