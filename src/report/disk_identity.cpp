#include "report/disk_identity.h"

#include <cstdint>
#include <cstring>

#include "report/identify_words.h"

namespace {

constexpr int SerialWord = 10;  // words 10-19: the serial number
constexpr int SerialWords = 10;
constexpr int WwnWord = 108;  // words 108-111: the world wide name, most significant first
constexpr char AtaPrefix[] = "ata-";
constexpr char WwnPrefix[] = "wwn-";
// "ata-", both fields whole, the '_' between them and the terminator.
constexpr std::size_t AtaNameCapacity =
    sizeof AtaPrefix + 2 * static_cast<std::size_t>(IdentifyModelWords + SerialWords) + 1;

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsKept(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::strchr("#+-.:=@_", c) != nullptr;
}

// Appends the field of `words` words from `first` as udev writes it; false when it does not
// fit or holds a byte outside printable ASCII. `length` is the text's length so far.
bool AppendField(const IdentifyData& identify, int first, int words, char* name,
                 std::size_t capacity, std::size_t& length) {
  static_assert(SerialWords <= IdentifyModelWords, "the model's is the longer field");
  char field[2 * IdentifyModelWords];
  int count = 0;
  for (int w = first; w < first + words; ++w) {
    std::uint16_t word = IdentifyWord(identify, w);
    field[count++] = static_cast<char>(word >> 8);  // the first character is the high byte
    field[count++] = static_cast<char>(word & 0xFF);
  }
  // A NUL ends the text, as udev reads it.
  int end = 0;
  while (end < count && field[end] != '\0') ++end;
  int start = 0;
  while (start < end && IsSpace(field[start])) ++start;
  while (end > start && IsSpace(field[end - 1])) --end;
  for (int i = start; i < end; ++i) {
    char c = field[i];
    auto byte = static_cast<unsigned char>(c);
    if (!IsSpace(c) && (byte < 0x20 || byte > 0x7E)) return false;
    if (IsSpace(c)) {
      if (IsSpace(field[i - 1])) continue;  // a run of blanks is one '_'
      c = '_';
    } else if (!IsKept(c)) {
      c = '_';
    }
    if (length + 1 >= capacity) return false;
    name[length++] = c;
  }
  name[length] = '\0';
  return true;
}

bool FieldIsEmpty(const IdentifyData& identify, int first, int words) {
  for (int w = first; w < first + words; ++w) {
    std::uint16_t word = IdentifyWord(identify, w);
    const char pair[2] = {static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)};
    for (char c : pair) {
      if (c == '\0') return true;
      if (!IsSpace(c)) return false;
    }
  }
  return true;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

bool AtaDiskName(const IdentifyData& identify, char* name, std::size_t capacity) {
  std::size_t length = std::strlen(AtaPrefix);
  if (capacity <= length) return false;
  std::memcpy(name, AtaPrefix, length + 1);
  if (!AppendField(identify, IdentifyModelWord, IdentifyModelWords, name, capacity, length)) {
    return false;
  }
  if (FieldIsEmpty(identify, SerialWord, SerialWords)) return true;
  if (length + 1 >= capacity) return false;
  name[length++] = '_';
  name[length] = '\0';
  return AppendField(identify, SerialWord, SerialWords, name, capacity, length);
}

DiskIdentity MatchDiskName(const IdentifyData& identify, const char* byIdName) {
  if (StartsWith(byIdName, AtaPrefix)) {
    char name[AtaNameCapacity];
    if (!AtaDiskName(identify, name, sizeof name)) return DiskIdentity::CannotTell;
    return std::strcmp(name, byIdName) == 0 ? DiskIdentity::Same : DiskIdentity::Other;
  }
  if (StartsWith(byIdName, WwnPrefix)) {
    std::uint64_t wwn = 0;
    for (int w = WwnWord; w < WwnWord + 4; ++w) wwn = (wwn << 16) | IdentifyWord(identify, w);
    // A disk without a WWN has no such link: the name is another disk's.
    if (wwn == 0) return DiskIdentity::Other;
    char name[sizeof WwnPrefix + 2 + 16] = "wwn-0x";
    for (std::size_t digit = 0; digit < 16; ++digit) {
      name[sizeof WwnPrefix + 1 + digit] = "0123456789abcdef"[(wwn >> (60 - 4 * digit)) & 0xF];
    }
    name[sizeof name - 1] = '\0';
    // udev writes the hex digits in lower case; a name typed in upper case is the same disk.
    return SameIgnoringCase(name, byIdName) ? DiskIdentity::Same : DiskIdentity::Other;
  }
  return DiskIdentity::CannotTell;
}
