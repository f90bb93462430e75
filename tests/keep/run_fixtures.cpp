/*
 * Builds scripted disk replies and runs one row of a kestrune-apply table against them. DiskAt
 * makes an IDENTIFY block, Answer wraps it as a reply, and Takes strings such replies into the
 * script of a disk being set. ExpectRun has Present load the row's scripts into a fresh
 * ScriptedSystem, passing each through OwnIdentity so the two disks can be told apart, then calls
 * RunKeepApply and compares what the system recorded with the row.
 */
#include "keep/run_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "keep/apply_run.h"

IdentifyData DiskAt(int level, bool supported) {
  auto word83 = static_cast<std::uint16_t>(supported ? 0x7408 : 0x7400);
  auto word86 = static_cast<std::uint16_t>(supported && level >= 0 ? 0x0008 : 0x0000);  // bit 3: on
  // A negative level means off and must stay out of the OR, since 0x4000 | -1 would set every bit.
  // Level 128 gives 0x4080.
  auto word91 = static_cast<std::uint16_t>(level < 0 ? 0x4000 : 0x4000 | level);
  return MakeIdentify("DISK", {{82, 0x4021}, {83, word83}, {86, word86}, {91, word91}});
}

FakeReply Answer(int level, bool supported) {
  return DataReply(DiskAt(level, supported));
}

FakeReply PowerMode(std::uint8_t mode) {
  FakeReply reply = RegisterReply(0x50);
  reply.registers[1] = mode;
  return reply;
}
FakeReply TimedOutReply() {
  FakeReply reply = RegisterReply(0x80, 0, 0);
  reply.result = 0;
  return reply;
}

namespace {

KeptLevel LevelOf(const std::string& text) {
  if (text == "off") return KeptLevel{true, true, 0};
  // std::stoi throws on text that is not a number, and the cast keeps only the low eight bits, so
  // a row must stay within 0 to 255.
  return KeptLevel{true, false, static_cast<std::uint8_t>(std::stoi(text))};
}

std::string TextOf(const KeptLevel& level) {
  return level.off ? "off" : std::to_string(level.level);
}

}  // namespace

// The order follows SetAndReadBack: Takes(254, 128) reports 254 to the first IDENTIFY and 128 to
// the one after SET FEATURES.
std::vector<FakeReply> Takes(int before, int after) {
  return {Awake, Answer(before), Done, Answer(after)};
}

std::vector<FakeReply> OwnIdentity(const std::string& node, std::vector<FakeReply> replies) {
  for (FakeReply& reply : replies) {
    if (reply.writesRegisters || !reply.fillsData) continue;
    IdentifyData identify;
    std::memcpy(&identify, reply.data, sizeof identify);
    // Byte 54 is in word 27, where the model begins.
    if (identify.bytes[54] == 0) continue;  // no model: not an IDENTIFY block
    bool a = node == "/dev/sda";
    SetIdentifyWord(identify, 27, a ? 0x4120 : 0x4220);  // "A " or "B "
    for (int w = 28; w < 47; ++w) SetIdentifyWord(identify, static_cast<std::size_t>(w), 0x2020);
    if (a) {
      SetIdentifyWord(identify, 108, 0x5000);
      SetIdentifyWord(identify, 111, 0x0A0A);
    }
    reply = DataReply(identify);
  }
  return replies;
}

void Present(ScriptedSystem& system, const RunCase& c) {
  system.links = {
      {"ata-A", "/dev/sda"}, {"wwn-0x5000000000000a0a", "/dev/sda"}, {"ata-B", "/dev/sdb"}};
  system.oddLinks = {{"ata-P", FindDiskResult::NotADisk}, {"nvme-N", FindDiskResult::NotAta}};
  system.partitions = {{"/dev/sda1", 0x801}};
  system.disks["/dev/sda"] = ScriptedDisk{"/dev/sda", 0x800, true, {}};
  system.disks["/dev/sdb"] = ScriptedDisk{"/dev/sdb", 0x810, true, {}};
  // Both disks are already in place, so one without a script in the row is still present, with no
  // replies.
  for (const auto& [node, replies] : c.replies) {
    if (node == "/dev/sda as B") {
      system.disks["/dev/sda"].replies = OwnIdentity("/dev/sdb", replies);
    } else {
      system.disks[node].replies = OwnIdentity(node, replies);
    }
  }
}

void ExpectRun(const RunCase& c) {
  ScriptedSystem system;
  Present(system, c);
  system.fileText = c.text;
  system.laterTexts = c.laterTexts;
  system.onBattery = c.onBattery;
  for (const auto& [name, level] : c.remembered) system.remembered[name] = LevelOf(level);
  std::vector<const char*> argv{"kestrune-apply"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  KeepOptions options;
  // A failed ASSERT returns from this function, so the run never starts with unread options.
  ASSERT_TRUE(ReadKeepArguments(static_cast<int>(argv.size()), argv.data(), File, options));

  int status = RunKeepApply(system.DrivePlatform(), system.Table(), options);

  EXPECT_EQ(status, c.exitStatus);
  EXPECT_EQ(system.SortedLog(), c.log);
  EXPECT_EQ(system.printed, c.printed);
  for (const char* node : {"/dev/sda", "/dev/sdb"}) {
    // A disk the row does not list must have received no commands.
    auto expected = c.commands.find(node);
    EXPECT_EQ(system.CommandsSentTo(node),
              expected == c.commands.end() ? std::vector<int>{} : expected->second)
        << node;
    // Every drive opened is closed once.
    auto drive = system.drives.find(node);
    if (drive != system.drives.end()) {
      EXPECT_EQ(drive->second.closedHandles.size(), 1u) << node;
    }
  }
  // An unset rememberedAfter is an empty map, which would demand that nothing is remembered, so
  // rows opt in.
  if (c.checkRemembered) {
    std::map<std::string, std::string> after;
    for (const auto& [name, level] : system.remembered) after[name] = TextOf(level);
    EXPECT_EQ(after, c.rememberedAfter);
  }
  // Each lock taken is released, and none is taken twice at once.
  std::map<std::string, int> held;
  for (const std::string& step : system.locks) {
    bool taking = step.rfind("lock ", 0) == 0;
    // Skips "lock " (5) or "unlock " (7) to reach the name. Lock then unlock counts 1, 0; a second
    // lock in between would reach 2 and fail.
    int& count = held[step.substr(taking ? 5 : 7)];
    count += taking ? 1 : -1;
    EXPECT_LE(count, 1) << step;
    EXPECT_GE(count, 0) << step;
  }
  for (const auto& [name, count] : held) EXPECT_EQ(count, 0) << name;
}
