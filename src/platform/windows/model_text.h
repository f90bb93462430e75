// The drive's model bytes as wide text on Windows.
#pragma once

#include <windows.h>

// Converts the terminated `text` (terminator included) from the system's ANSI code page into
// `wide`, which holds `capacity` characters; returns the characters written, terminator
// included, or 0 when the text does not fit.
int WidenAnsiText(const char* text, wchar_t* wide, int capacity);

// The same through `convert`, which stands for MultiByteToWideChar. The system's ANSI code
// page may be UTF-8 (65001, where "Use Unicode UTF-8 for worldwide language support" is set).
int WidenAnsiTextWith(decltype(&::MultiByteToWideChar) convert, const char* text, wchar_t* wide,
                      int capacity);
