// The command line as the tool reads it: each argument's bytes widened to wide text.
#pragma once

#include <cstddef>

// An argument that is valid UTF-8 is decoded; any other argument is taken one byte to one
// character (Latin-1), so every byte sequence gives some text and ASCII is always kept.
// `wide` must hold strlen(argument) + 1 characters: no decoding gives more characters than
// bytes. Writes the terminated text and returns its length.
std::size_t WidenArgument(const char* argument, wchar_t* wide);
