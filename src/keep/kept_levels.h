// The file of kept APM levels, /etc/kestrune.conf: one disk a line,
//
//   DISK LEVEL [BATTERY-LEVEL]
//
// DISK is a name under /dev/disk/by-id/ (ata-MODEL_SERIAL, wwn-0x...) or that link's full
// path; each LEVEL is 1..254 or "off". Words are separated by blanks and tabs; a word that
// starts with '#' begins a comment that runs to the end of the line; blank lines are
// ignored. A bad line is left out whole and reported with its number.
//
// Reading is a pure function of the file's bytes, whatever they are: every line that is not
// blank or a comment is either kept as written or reported, never half-read.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char DiskByIdFolder[] = "/dev/disk/by-id/";

// A by-id name is one file name (at most NAME_MAX bytes) and its terminator.
constexpr std::size_t KeptDiskNameCapacity = 256;
constexpr int KeptDisksCapacity = 256;
constexpr int KeptProblemsCapacity = 256;

// A level is written in decimal digits, at most this many: "007" is 7, "0128" is refused.
constexpr std::size_t KeptLevelMaxDigits = 3;

// The largest file read; a longer one is not read at all.
constexpr std::size_t KeptFileMaxBytes = 65536;

// A level as the file gives it: APM off, or enabled at 1..254.
struct KeptLevel {
  bool given;  // false: the line has no such level
  bool off;
  std::uint8_t level;  // 1..254 when not off
};

struct KeptDisk {
  int line;                         // 1 for the file's first line
  char name[KeptDiskNameCapacity];  // the name under /dev/disk/by-id/, without the folder
  KeptLevel level;
  KeptLevel batteryLevel;  // not given: the same level on battery
};

enum class KeptProblem : std::uint8_t {
  None,
  NotPrintable,
  NoLevel,
  TooManyWords,
  BadDiskName,
  DiskNameTooLong,
  BadLevel,
  BadBatteryLevel,
  SameDisk,  // otherLine names the earlier good line
  TooManyDisks,
  NotAWholeDisk,  // the link leads to a partition or to no block device
  NotAnAtaDisk,   // the link leads to a disk the ATA pass-through does not reach
};

struct KeptLineProblem {
  int line;
  KeptProblem problem;
  int otherLine;  // for SameDisk, else 0
};

struct KeptFile {
  KeptDisk disks[KeptDisksCapacity];
  int diskCount;
  KeptLineProblem problems[KeptProblemsCapacity];
  int problemCount;
  int problemsNotKept;  // bad lines past the problems' capacity, counted only
};

// Reads one line, its terminating LF excluded (a CR just before it is allowed). Returns
// None with `disk` filled for a disk line, None with `blank` set for a blank or comment line,
// or what is wrong; `disk.line` is 0, for the caller to fill.
KeptProblem ReadKeptLine(const std::uint8_t* text, std::size_t length, KeptDisk& disk, bool& blank);

// Reads the whole file. A line that names the disk of an earlier good line by the same name
// is a SameDisk problem; names that reach one disk by different links are found by the
// caller, which knows where the links lead.
void ReadKeptFile(const std::uint8_t* bytes, std::size_t size, KeptFile& file);

// Adds a problem for `line`, or counts it when the problems are full.
void AddKeptProblem(KeptFile& file, int line, KeptProblem problem, int otherLine);

// What is wrong, as the text of "FILE:LINE: what is wrong"; SameDisk's is followed by the
// earlier line's number.
const char* KeptProblemText(KeptProblem problem);
