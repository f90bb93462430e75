#include "keep/kept_levels.h"

#include <cstring>

#include "drive/ata_commands.h"

namespace {

constexpr std::size_t ByIdFolderLength = sizeof DiskByIdFolder - 1;
constexpr int MaxWords = 3;

struct Word {
  const std::uint8_t* text;
  std::size_t length;
};

bool IsBlank(std::uint8_t byte) {
  return byte == ' ' || byte == '\t';
}

bool IsPrintable(std::uint8_t byte) {
  return byte > 0x20 && byte < 0x7F;
}

bool WordIs(const Word& word, const char* text) {
  std::size_t length = std::strlen(text);
  return word.length == length && std::memcmp(word.text, text, length) == 0;
}

// "off" in any letter case, or 1..254 in at most KeptLevelMaxDigits decimal digits.
bool ReadLevel(const Word& word, KeptLevel& level) {
  level = KeptLevel{true, false, 0};
  if (word.length == 3) {
    bool off = true;
    for (std::size_t i = 0; i < 3; ++i) {
      if ((word.text[i] | 0x20) != "off"[i]) off = false;
    }
    if (off) {
      level.off = true;
      return true;
    }
  }
  if (word.length == 0 || word.length > KeptLevelMaxDigits) return false;
  unsigned value = 0;
  for (std::size_t i = 0; i < word.length; ++i) {
    if (word.text[i] < '0' || word.text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(word.text[i] - '0');
  }
  // Level 0 is reserved: a file that keeps it is wrong, not a disk that rejects it.
  if (value < 1 || value > static_cast<unsigned>(MaxApmLevel)) return false;
  level.level = static_cast<std::uint8_t>(value);
  return true;
}

// The name under the by-id folder: the word itself, or the word less the folder when it is
// a full path. One file name: no slash, not "." or "..".
KeptProblem ReadDiskName(const Word& word, char (&name)[KeptDiskNameCapacity]) {
  Word bare = word;
  if (word.length > 0 && word.text[0] == '/') {
    if (word.length < ByIdFolderLength ||
        std::memcmp(word.text, DiskByIdFolder, ByIdFolderLength) != 0) {
      return KeptProblem::BadDiskName;
    }
    bare.text += ByIdFolderLength;
    bare.length -= ByIdFolderLength;
  }
  if (bare.length == 0 || WordIs(bare, ".") || WordIs(bare, "..")) return KeptProblem::BadDiskName;
  if (std::memchr(bare.text, '/', bare.length) != nullptr) return KeptProblem::BadDiskName;
  if (bare.length >= KeptDiskNameCapacity) return KeptProblem::DiskNameTooLong;
  std::memcpy(name, bare.text, bare.length);
  name[bare.length] = '\0';
  return KeptProblem::None;
}

}  // namespace

KeptProblem ReadKeptLine(const std::uint8_t* text, std::size_t length, KeptDisk& disk,
                         bool& blank) {
  blank = false;
  if (length > 0 && text[length - 1] == '\r') --length;  // a CR LF line end

  // The words before the comment; every byte of them printable ASCII.
  Word words[MaxWords] = {};
  int count = 0;
  std::size_t i = 0;
  while (i < length) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '#') break;
    std::size_t start = i;
    while (i < length && !IsBlank(text[i])) {
      if (!IsPrintable(text[i])) return KeptProblem::NotPrintable;
      ++i;
    }
    if (count == MaxWords) return KeptProblem::TooManyWords;
    words[count++] = Word{text + start, i - start};
  }
  if (count == 0) {
    blank = true;
    return KeptProblem::None;
  }
  if (count == 1) return KeptProblem::NoLevel;

  KeptDisk read{};
  KeptProblem name = ReadDiskName(words[0], read.name);
  if (name != KeptProblem::None) return name;
  if (!ReadLevel(words[1], read.level)) return KeptProblem::BadLevel;
  if (count == 3 && !ReadLevel(words[2], read.batteryLevel)) return KeptProblem::BadBatteryLevel;
  disk = read;
  return KeptProblem::None;
}

void AddKeptProblem(KeptFile& file, int line, KeptProblem problem, int otherLine) {
  if (file.problemCount == KeptProblemsCapacity) {
    ++file.problemsNotKept;
    return;
  }
  file.problems[file.problemCount++] = KeptLineProblem{line, problem, otherLine};
}

void ReadKeptFile(const std::uint8_t* bytes, std::size_t size, KeptFile& file) {
  file.diskCount = 0;
  file.problemCount = 0;
  file.problemsNotKept = 0;
  std::size_t start = 0;
  int line = 0;
  while (start < size) {
    ++line;
    const void* newline = std::memchr(bytes + start, '\n', size - start);
    std::size_t end =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - bytes)
            : size;
    KeptDisk read{};
    bool blank = false;
    KeptProblem problem = ReadKeptLine(bytes + start, end - start, read, blank);
    start = end + 1;
    if (blank) continue;
    if (problem != KeptProblem::None) {
      AddKeptProblem(file, line, problem, 0);
      continue;
    }
    int earlier = 0;
    for (int d = 0; d < file.diskCount && earlier == 0; ++d) {
      if (std::strcmp(file.disks[d].name, read.name) == 0) earlier = file.disks[d].line;
    }
    if (earlier != 0) {
      AddKeptProblem(file, line, KeptProblem::SameDisk, earlier);
      continue;
    }
    if (file.diskCount == KeptDisksCapacity) {
      AddKeptProblem(file, line, KeptProblem::TooManyDisks, 0);
      continue;
    }
    read.line = line;
    file.disks[file.diskCount++] = read;
  }
}

const char* KeptProblemText(KeptProblem problem) {
  switch (problem) {
    case KeptProblem::None:
      return "no problem";
    case KeptProblem::NotPrintable:
      return "a byte that is not printable ASCII outside a comment";
    case KeptProblem::NoLevel:
      return "no level after the disk";
    case KeptProblem::TooManyWords:
      return "more than a disk, a level and a battery level";
    case KeptProblem::BadDiskName:
      return "the disk is not a name under /dev/disk/by-id/";
    case KeptProblem::DiskNameTooLong:
      return "the disk's name is longer than 255 bytes";
    case KeptProblem::BadLevel:
      return "the level is not 1..254 or off";
    case KeptProblem::BadBatteryLevel:
      return "the battery level is not 1..254 or off";
    case KeptProblem::SameDisk:
      return "the disk is already named on line";
    case KeptProblem::TooManyDisks:
      return "more than 256 disks";
    case KeptProblem::NotAWholeDisk:
      return "the disk's link leads to no whole disk";
    case KeptProblem::NotAnAtaDisk:
      return "the disk's link leads to no ATA disk (only /dev/sd* disks take ATA commands)";
  }
  return "unknown problem";
}
