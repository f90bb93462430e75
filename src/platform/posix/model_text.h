// The drive's model bytes as wide text on POSIX systems.
#pragma once

// Latin-1: each byte becomes the character of the same value, so the bytes print back
// unchanged. Converts the terminated `text` (terminator included) into `wide`, which holds
// `capacity` characters; returns the characters written, terminator included, or 0 when the
// text does not fit.
int WidenLatin1Text(const char* text, wchar_t* wide, int capacity);
