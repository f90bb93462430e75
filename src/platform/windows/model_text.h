// The drive's model bytes as wide text on Windows.
#pragma once

// Converts the terminated `text` (terminator included) from the system's ANSI code page into
// `wide`, which holds `capacity` characters; returns the characters written, terminator
// included, or 0 when the text does not fit.
int WidenAnsiText(const char* text, wchar_t* wide, int capacity);
