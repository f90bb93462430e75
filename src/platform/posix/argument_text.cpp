#include "platform/posix/argument_text.h"

#include <cstddef>
#include <cstring>

static_assert(sizeof(wchar_t) >= 4, "every code point fits one wide character");

namespace {

// Decodes `text` as UTF-8 into `wide` and returns the number of characters; `length` + 1 at
// the first invalid sequence (overlong forms, surrogates and values above U+10FFFF included).
std::size_t DecodeUtf8(const unsigned char* text, std::size_t length, wchar_t* wide) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < length) {
    unsigned char lead = text[i];
    std::size_t extra = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
      minimum = 0x10000;
    } else {
      return length + 1;
    }
    if (length - i - 1 < extra) return length + 1;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char next = text[i + k];
      if ((next & 0xC0) != 0x80) return length + 1;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return length + 1;
    }
    wide[count++] = static_cast<wchar_t>(code);
    i += extra + 1;
  }
  return count;
}

}  // namespace

std::size_t WidenArgument(const char* argument, wchar_t* wide) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(argument);
  std::size_t length = std::strlen(argument);
  std::size_t count = DecodeUtf8(bytes, length, wide);
  if (count > length) {
    for (count = 0; count < length; ++count) wide[count] = static_cast<wchar_t>(bytes[count]);
  }
  wide[count] = L'\0';
  return count;
}
