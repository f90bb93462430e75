#include "platform/posix/model_text.h"

int WidenLatin1Text(const char* text, wchar_t* wide, int capacity) {
  for (int i = 0; i < capacity; ++i) {
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    if (text[i] == '\0') return i + 1;
  }
  return 0;
}
