#include "platform/ansi_text.h"

int WidenAnsiText(const char* text, wchar_t* wide, int capacity) {
  // Latin-1: one byte, one character of the same value, so the bytes print back unchanged.
  for (int i = 0; i < capacity; ++i) {
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    if (text[i] == '\0') return i + 1;
  }
  return 0;
}
