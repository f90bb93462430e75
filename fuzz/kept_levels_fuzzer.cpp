// The file of kept levels: any bytes. Each line is read again here, by a reader written
// apart from the one under test (strings, not byte offsets), and the two must agree: every
// line that holds words is either kept, with exactly the fields it was written with, or
// reported, never both and never neither; blank and comment lines are neither.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "keep/kept_levels.h"

namespace {

struct Expected {
  bool blank = false;
  bool good = false;
  std::string name;
  std::string level;    // "off" or the decimal level
  std::string battery;  // empty when not given
};

// "off" (any case) or 1..254 as written, normalised; empty when it is neither.
std::string LevelOf(const std::string& word) {
  std::string lower;
  for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "off") return "off";
  if (word.empty() || word.size() > 3) return "";
  for (char c : word) {
    if (c < '0' || c > '9') return "";
  }
  int value = std::stoi(word);
  return value >= 1 && value <= 254 ? std::to_string(value) : "";
}

Expected Derive(std::string line) {
  Expected expected;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Words: runs of bytes other than blank and tab; the first word starting with '#' ends them.
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    bool separator = i == line.size() || line[i] == ' ' || line[i] == '\t';
    if (separator) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    if (!inWord && line[i] == '#') break;
    inWord = true;
    word += line[i];
  }
  if (words.empty()) {
    expected.blank = true;
    return expected;
  }
  for (const std::string& w : words) {
    for (char c : w) {
      auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte >= 0x7F) return expected;
    }
  }
  if (words.size() < 2 || words.size() > 3) return expected;
  std::string name = words[0];
  const std::string folder = DiskByIdFolder;
  if (name[0] == '/') {
    if (name.compare(0, folder.size(), folder) != 0) return expected;
    name = name.substr(folder.size());
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.size() > 255) {
    return expected;
  }
  expected.name = name;
  expected.level = LevelOf(words[1]);
  if (expected.level.empty()) return expected;
  if (words.size() == 3) {
    expected.battery = LevelOf(words[2]);
    if (expected.battery.empty()) return expected;
  }
  expected.good = true;
  return expected;
}

std::string LevelText(const KeptLevel& level) {
  FUZZ_CHECK(level.given);
  if (level.off) return "off";
  FUZZ_CHECK(level.level >= 1 && level.level <= 254);
  return std::to_string(level.level);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = std::make_unique<KeptFile>();
  ReadKeptFile(data, size, *file);

  // The lines as this reader sees them: split at every LF; a final LF ends the last line.
  std::vector<std::string> lines;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  // Where each line went: 0 nowhere, 1 kept, 2 reported.
  std::vector<int> went(lines.size() + 1, 0);
  for (int i = 0; i < file->diskCount; ++i) {
    int number = file->disks[i].line;
    FUZZ_CHECK(number >= 1 && static_cast<std::size_t>(number) <= lines.size());
    auto line = static_cast<std::size_t>(number);
    FUZZ_CHECK(went[line] == 0);
    went[line] = 1;
  }
  for (int i = 0; i < file->problemCount; ++i) {
    int number = file->problems[i].line;
    FUZZ_CHECK(number >= 1 && static_cast<std::size_t>(number) <= lines.size());
    auto line = static_cast<std::size_t>(number);
    FUZZ_CHECK(went[line] == 0);
    FUZZ_CHECK(file->problems[i].problem != KeptProblem::None);
    went[line] = 2;
  }

  int kept = 0;
  int counted = 0;  // reported past the problems' capacity
  std::vector<std::string> goodNames;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    Expected expected = Derive(lines[n - 1]);
    if (expected.blank) {
      FUZZ_CHECK(went[n] == 0);
      continue;
    }
    bool earlier = false;
    for (const std::string& name : goodNames) earlier = earlier || name == expected.name;
    bool keep = expected.good && !earlier && static_cast<int>(goodNames.size()) < KeptDisksCapacity;
    if (!keep) {
      // Reported, or only counted once the problems are full.
      if (went[n] == 0) ++counted;
      FUZZ_CHECK(went[n] != 1);
      continue;
    }
    FUZZ_CHECK(went[n] == 1);
    const KeptDisk& disk = file->disks[kept++];
    FUZZ_CHECK(disk.line == static_cast<int>(n));
    FUZZ_CHECK(expected.name == disk.name);
    FUZZ_CHECK(expected.level == LevelText(disk.level));
    FUZZ_CHECK(expected.battery == (disk.batteryLevel.given ? LevelText(disk.batteryLevel) : ""));
    goodNames.push_back(expected.name);
  }
  FUZZ_CHECK(kept == file->diskCount);
  FUZZ_CHECK(counted == file->problemsNotKept);
  FUZZ_CHECK(file->problemsNotKept == 0 || file->problemCount == KeptProblemsCapacity);
  return 0;
}
