#include "platform/windows/model_text.h"

#include <windows.h>

int WidenAnsiText(const char* text, wchar_t* wide, int capacity) {
  // Source length -1: the terminator is converted too and counted in the result.
  return MultiByteToWideChar(CP_ACP, 0, text, -1, wide, capacity);
}
