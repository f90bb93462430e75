// The file of kept levels: file texts to the lines kept and the lines reported.
#include "keep/kept_levels.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Gives file texts to ReadKeptFile and compares the disks it keeps and the problems it reports.
// Read makes the call and turns both lists into short strings, using LevelWord and ProblemName, so
// that a table row can state its result as plain text. KeptFileRead goes through the table, and
// the KeptFileLimits tests build texts that overflow each list. A level that was not given is
// shown as "-", which keeps it apart from "off".
std::string LevelWord(const KeptLevel& level) {
  if (!level.given) return "-";
  return level.off ? "off" : std::to_string(level.level);
}

// "LINE NAME LEVEL BATTERY" for each disk, "LINE Problem[:OTHER]" for each problem.
struct ReadBack {
  std::vector<std::string> disks;
  std::vector<std::string> problems;
  // How many problems were found after the list was full; they are counted but their lines are not
  // recorded.
  int problemsNotKept;
};

// There is no default case, so a compiler that warns about switches can point out a new problem
// without a name here. A value outside the enum comes out as "?".
const char* ProblemName(KeptProblem problem) {
  switch (problem) {
    case KeptProblem::None:
      return "None";
    case KeptProblem::NotPrintable:
      return "NotPrintable";
    case KeptProblem::NoLevel:
      return "NoLevel";
    case KeptProblem::TooManyWords:
      return "TooManyWords";
    case KeptProblem::BadDiskName:
      return "BadDiskName";
    case KeptProblem::DiskNameTooLong:
      return "DiskNameTooLong";
    case KeptProblem::BadLevel:
      return "BadLevel";
    case KeptProblem::BadBatteryLevel:
      return "BadBatteryLevel";
    case KeptProblem::SameDisk:
      return "SameDisk";
    case KeptProblem::TooManyDisks:
      return "TooManyDisks";
    case KeptProblem::NotAWholeDisk:
      return "NotAWholeDisk";
    case KeptProblem::NotAnAtaDisk:
      return "NotAnAtaDisk";
  }
  return "?";
}

ReadBack Read(const std::string& text) {
  // A new KeptFile for each text, so nothing is left from an earlier read.
  auto file = std::make_unique<KeptFile>();
  // The size is passed along because some texts hold a zero byte, where a C string would end.
  ReadKeptFile(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), *file);
  ReadBack read{{}, {}, file->problemsNotKept};
  for (int i = 0; i < file->diskCount; ++i) {
    const KeptDisk& disk = file->disks[i];
    read.disks.push_back(std::to_string(disk.line) + " " + disk.name + " " + LevelWord(disk.level) +
                         " " + LevelWord(disk.batteryLevel));
  }
  for (int i = 0; i < file->problemCount; ++i) {
    const KeptLineProblem& problem = file->problems[i];
    std::string line = std::to_string(problem.line) + " " + ProblemName(problem.problem);
    if (problem.otherLine != 0) line += ":" + std::to_string(problem.otherLine);
    read.problems.push_back(line);
  }
  return read;
}

struct FileCase {
  const char* name;
  std::string text;
  std::vector<std::string> disks;
  std::vector<std::string> problems;
};

// The longest name accepted; the NameTooLong row adds one more n to make 256. It must be defined
// before FileCases, which uses it during the same start-up.
const std::string Name255(255, 'n');

// A failing case is named, not dumped as bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class KeptFileRead : public testing::TestWithParam<FileCase> {};

// Both lists are compared whole and in order, so a line that is lost, added or moved fails the
// row.
TEST_P(KeptFileRead, KeepsGoodLinesAsWrittenAndReportsEveryOther) {
  const FileCase& c = GetParam();
  ReadBack read = Read(c.text);
  EXPECT_EQ(read.disks, c.disks);
  EXPECT_EQ(read.problems, c.problems);
  // Were this not 0, the list of problems compared above would be incomplete.
  EXPECT_EQ(read.problemsNotKept, 0);
}

// Texts with a zero byte need the s suffix, since a plain literal would be cut at that byte when
// made into a string. Levels run from 1 to 254: 007 is kept as 7, but 0254 is refused although its
// value is in range. A # starts a comment only at the start of a word, so "ata-A#1 5 #comment"
// names ata-A#1. A carriage return is accepted before a line feed or in a comment, not inside a
// word. A refused line does not claim its name: after "ata-A 0", "ata-A 5" is kept.
const FileCase FileCases[] = {
    {"Empty", "", {}, {}},
    {"OnlyComments", "# kept levels\n#ata-X 254\n\n   \t\n  # indented\n", {}, {}},
    {"OneDisk", "ata-WDC_WD10_WXA1 128\n", {"1 ata-WDC_WD10_WXA1 128 -"}, {}},
    {"FullPathIsTheSameName",
     "/dev/disk/by-id/wwn-0x5000c500a1b2c3d4 200\n",
     {"1 wwn-0x5000c500a1b2c3d4 200 -"},
     {}},
    {"BatteryLevel", "ata-A 254 128\n", {"1 ata-A 254 128"}, {}},
    {"OffInAnyCase", "ata-A off\nata-B OFF Off\n", {"1 ata-A off -", "2 ata-B off off"}, {}},
    {"LevelBounds",
     "ata-A 1\nata-B 254\nata-C 007\n",
     {"1 ata-A 1 -", "2 ata-B 254 -", "3 ata-C 7 -"},
     {}},
    {"BlanksTabsAndTrailingComment",
     " \tata-A\t\t128   64 # laptop disk\n",
     {"1 ata-A 128 64"},
     {}},
    {"HashInsideANameIsPartOfIt", "ata-A#1 5 #comment\n", {"1 ata-A#1 5 -"}, {}},
    {"CrLfLineEnds",
     "# c\r\nata-A 128\r\n\r\nata-B off\r\n",
     {"2 ata-A 128 -", "4 ata-B off -"},
     {}},
    {"NoFinalLineEnd", "ata-A 128\nata-B 96", {"1 ata-A 128 -", "2 ata-B 96 -"}, {}},
    {"LongestName", Name255 + " 9\n", {"1 " + Name255 + " 9 -"}, {}},
    {"AnyBytesInAComment", "ata-A 5 # \xff\xfe\0\x01\r end\n"s, {"1 ata-A 5 -"}, {}},
    {"LineNumbersCountEveryLine",
     "\n\n# x\nata-A 1\n\nata-B 2\n",
     {"4 ata-A 1 -", "6 ata-B 2 -"},
     {}},

    {"NoLevel", "ata-A\n", {}, {"1 NoLevel"}},
    {"ReservedAndOutOfRangeLevels",
     "ata-A 0\nata-B 255\nata-C 1000\nata-D 0254\n",
     {},
     {"1 BadLevel", "2 BadLevel", "3 BadLevel", "4 BadLevel"}},
    {"LevelsThatAreNotNumbers",
     "ata-A -1\nata-B +5\nata-C 12x\nata-D of\nata-E offf\n",
     {},
     {"1 BadLevel", "2 BadLevel", "3 BadLevel", "4 BadLevel", "5 BadLevel"}},
    {"BadBatteryLevel",
     "ata-A 128 0\nata-B 128 on\n",
     {},
     {"1 BadBatteryLevel", "2 BadBatteryLevel"}},
    {"TooManyWords", "ata-A 1 2 3\n", {}, {"1 TooManyWords"}},
    {"KernelNamesAreNotTaken", "/dev/sda 128\nsda/x 1\n", {}, {"1 BadDiskName", "2 BadDiskName"}},
    {"ByIdPathsMustNameOneLink",
     "/dev/disk/by-id/ 5\n/dev/disk/by-id/a/b 5\n/dev/disk/by-id/.. 5\n. 5\n/dev/disk/by-idx 5\n",
     {},
     {"1 BadDiskName", "2 BadDiskName", "3 BadDiskName", "4 BadDiskName", "5 BadDiskName"}},
    {"NameTooLong", Name255 + "n 9\n", {}, {"1 DiskNameTooLong"}},
    {"BytesOutsidePrintableAscii",
     "ata-\0A 5\nata-A\r128\nata-\xc3\xa9 5\nata-A 12\x0b\n"s,
     {},
     {"1 NotPrintable", "2 NotPrintable", "3 NotPrintable", "4 NotPrintable"}},

    {"SameNameTwice",
     "ata-A 1\nata-B 2\nata-A 3\n",
     {"1 ata-A 1 -", "2 ata-B 2 -"},
     {"3 SameDisk:1"}},
    {"SameNameAsFullPath", "ata-A 1\n/dev/disk/by-id/ata-A 3\n", {"1 ata-A 1 -"}, {"2 SameDisk:1"}},
    {"ABadLineIsAsIfNotThere", "ata-A 0\nata-A 5\n", {"2 ata-A 5 -"}, {"1 BadLevel"}},
    {"GoodLinesAroundBadOnes",
     "ata-A 1\nbroken\nata-B 2\n",
     {"1 ata-A 1 -", "3 ata-B 2 -"},
     {"2 NoLevel"}},
};

// Test names allow no spaces or punctuation, so a new row's name has to be letters and digits, and
// different from the others.
INSTANTIATE_TEST_SUITE_P(Cases, KeptFileRead, testing::ValuesIn(FileCases),
                         [](const testing::TestParamInfo<FileCase>& info) {
                           return info.param.name;
                         });

TEST(KeptFileLimits, DisksPastTheCapacityAreReportedNotDropped) {
  std::string text;
  // The <= makes one line more than fits. The names all differ, so the last line, number
  // KeptDisksCapacity + 1, can only be refused for want of room.
  for (int i = 0; i <= KeptDisksCapacity; ++i) text += "ata-" + std::to_string(i) + " 128\n";
  ReadBack read = Read(text);
  // Compared by count alone, and fatal if wrong, since the problem expected below rests on the
  // list being exactly full.
  ASSERT_EQ(read.disks.size(), static_cast<std::size_t>(KeptDisksCapacity));
  EXPECT_EQ(read.problems,
            std::vector<std::string>{std::to_string(KeptDisksCapacity + 1) + " TooManyDisks"});
}

TEST(KeptFileLimits, ProblemsPastTheCapacityAreCounted) {
  std::string text = "ata-A 1\n";
  // A lone "x" is a name without a level, so each of these lines is one problem: the first
  // KeptProblemsCapacity fill the list and the other 44 are only counted.
  for (int i = 0; i < KeptProblemsCapacity + 44; ++i) text += "x\n";
  ReadBack read = Read(text);
  // The good line before them is still kept, however many problems follow.
  EXPECT_EQ(read.disks, std::vector<std::string>{"1 ata-A 1 -"});
  EXPECT_EQ(read.problems.size(), static_cast<std::size_t>(KeptProblemsCapacity));
  EXPECT_EQ(read.problemsNotKept, 44);
}

}  // namespace
