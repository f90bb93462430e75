// Conversion of the drive's model bytes to wide text, as the system does it.
#pragma once

// Converts the terminated byte text `text` (its terminator included) to wide text in
// `wide`, which holds `capacity` wide characters including the terminator. Windows uses the
// system's ANSI code page; elsewhere each byte becomes the character of the same value.
// Returns the number of wide characters written, terminator included, or 0 when the text
// does not fit.
int WidenAnsiText(const char* text, wchar_t* wide, int capacity);
