// The scripted disks of kestrune-apply's run tables: IDENTIFY blocks at a level, the replies
// of a disk that takes a level, two present disks with their own identities, and one row's
// run and checks.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fake/drive_fixtures.h"
#include "keep/scripted_system.h"

constexpr char File[] = "/etc/kestrune.conf";
constexpr int CheckPower = 0xE5;
constexpr int Identify = 0xEC;
constexpr int SetFeatures = 0xEF;
constexpr int Off = -1;

// An IDENTIFY block of a disk with APM (word 83 bit 3) at `level`, or off, or without APM.
IdentifyData DiskAt(int level, bool supported = true);
FakeReply Answer(int level, bool supported = true);
// CHECK POWER MODE's replies: the mode in Sector Count.
FakeReply PowerMode(std::uint8_t mode);
// A request the host gave up on: BSY alone in the Status register.
FakeReply TimedOutReply();

// Inline, so that the tables of every file that uses them are made after them.
inline const FakeReply Done = RegisterReply(0x50);
inline const FakeReply Awake = PowerMode(0xFF);
inline const FakeReply Standby = PowerMode(0x00);
inline const FakeReply Timeout = TimedOutReply();
inline const std::vector<int> SetAndReadBack{CheckPower, Identify, SetFeatures, Identify};
inline const std::vector<int> LookedAt{CheckPower, Identify};

// The replies of a disk that had `before` and reports `after` once set.
std::vector<FakeReply> Takes(int before, int after);

// The identity of the disk at `node` in each IDENTIFY block of its script: /dev/sda is model
// "A" with WWN 5000000000000a0a, /dev/sdb model "B", neither with a serial.
std::vector<FakeReply> OwnIdentity(const std::string& node, std::vector<FakeReply> replies);

struct RunCase {
  const char* name;
  std::string text;
  std::vector<const char*> arguments;  // after the program's name
  bool onBattery;
  std::map<std::string, std::vector<FakeReply>> replies;  // node -> its script
  std::vector<std::string> log;                           // sorted
  int exitStatus;
  std::map<std::string, std::vector<int>> commands;  // node -> the commands it received
  // The file as each later read finds it (the last one for every read after).
  std::vector<std::string> laterTexts = {};
  // The levels remembered in the run folder before the run, and after it when checked.
  std::map<std::string, std::string> remembered = {};  // name -> "128" or "off"
  bool checkRemembered = false;
  std::map<std::string, std::string> rememberedAfter = {};
  std::string printed = {};  // standard output
};

// A failing case is named, not dumped as bytes.
inline void PrintTo(const RunCase& c, std::ostream* out) {
  *out << c.name;
}

// Two disks are present: /dev/sda as ata-A (also wwn-0x5000000000000a0a) and /dev/sdb as
// ata-B; ata-P is a partition's link, nvme-N an NVMe disk's, ata-GONE no link at all, and
// /dev/sda1 a partition.
// /dev/sda's replies come with /dev/sdb's identity when the case's replies name it
// "/dev/sda as B" (its node swapped for the other disk since the lookup).
void Present(ScriptedSystem& system, const RunCase& c);

// Runs the row and checks its status, log, commands, memory and output, and that every
// disk opened is closed once and every lock taken is released.
void ExpectRun(const RunCase& c);
