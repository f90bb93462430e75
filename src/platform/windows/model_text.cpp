#include "platform/windows/model_text.h"

int WidenAnsiText(const char* text, wchar_t* wide, int capacity) {
  return WidenAnsiTextWith(&::MultiByteToWideChar, text, wide, capacity);
}

int WidenAnsiTextWith(decltype(&::MultiByteToWideChar) convert, const char* text, wchar_t* wide,
                      int capacity) {
  // No flags: a UTF-8 code page takes none but MB_ERR_INVALID_CHARS and refuses the call with
  // any other. Source length -1: the terminator is converted too and counted in the result.
  return convert(CP_ACP, 0, text, -1, wide, capacity);
}
