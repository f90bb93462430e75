// The watcher's loop over a scripted kernel log (records, lost records, waits that time out,
// the end of the log), a scripted clock and scripted ports: which disks' after-reset runs it
// starts, and that it starts none when nothing was reset.
#include "keep/watch_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "keep/apply_run.h"
#include "keep/reset_watch.h"
#include "keep/scripted_system.h"

namespace {

constexpr char File[] = "/etc/kestrune.conf";

struct FeedItem {
  WatchRead read;
  std::string message;   // a kernel record's message (Record only)
  std::int64_t afterMs;  // the clock moves on this much before the item comes
};

FeedItem Line(const std::string& message, std::int64_t afterMs = 0) {
  return FeedItem{WatchRead::Record, message, afterMs};
}
FeedItem Lost(std::int64_t afterMs = 0) {
  return FeedItem{WatchRead::Lost, "", afterMs};
}

struct ScriptedWatch {
  std::vector<FeedItem> feed;
  std::map<unsigned, std::vector<std::string>> portDisks;  // port -> its disks' nodes
  ScriptedSystem* system = nullptr;
  std::map<std::size_t, std::string> fileAfter;  // feed item -> the file's text from then on

  std::size_t next = 0;
  std::uint64_t sequence = 500;
  std::int64_t clock = 0;
  std::vector<int> timeouts;
  std::vector<std::string> started;  // "NODE at MS"

  WatchSystem Table() { return WatchSystem{this, &NextRecord, &Now, &PortDisks, &StartApply}; }

  static ScriptedWatch& Of(void* context) { return *static_cast<ScriptedWatch*>(context); }

  static WatchRead NextRecord(void* context, int timeoutMs, char* bytes, std::size_t capacity,
                              std::size_t& size) {
    ScriptedWatch& watch = Of(context);
    watch.timeouts.push_back(timeoutMs);
    size = 0;
    if (watch.next == watch.feed.size()) return WatchRead::Ended;
    const FeedItem& item = watch.feed[watch.next];
    // A wait shorter than the time to the next item ends first, with nothing read.
    if (timeoutMs >= 0 && item.afterMs > timeoutMs) {
      watch.clock += timeoutMs;
      watch.feed[watch.next].afterMs -= timeoutMs;
      return WatchRead::TimedOut;
    }
    watch.clock += item.afterMs;
    auto saved = watch.fileAfter.find(watch.next);
    if (saved != watch.fileAfter.end()) watch.system->fileText = saved->second;
    ++watch.next;
    if (item.read != WatchRead::Record) return item.read;
    std::string record = "6," + std::to_string(watch.sequence++) + ",1,-;" + item.message + "\n";
    EXPECT_LE(record.size(), capacity);
    record.copy(bytes, record.size());
    size = record.size();
    return WatchRead::Record;
  }
  static std::int64_t Now(void* context) { return Of(context).clock; }
  static int PortDisks(void* context, unsigned port, DiskNode* disks, int capacity) {
    ScriptedWatch& watch = Of(context);
    int count = 0;
    for (const std::string& node : watch.portDisks[port]) {
      if (count == capacity) break;
      DiskNode& disk = disks[count++];
      std::snprintf(disk.path, sizeof disk.path, "%s", node.c_str());
      disk.number = watch.system->disks.at(node).number;
    }
    return count;
  }
  static void StartApply(void* context, const DiskNode& disk) {
    ScriptedWatch& watch = Of(context);
    watch.started.push_back(std::string(disk.path) + " at " + std::to_string(watch.clock));
  }
};

// Three disks on three ports; the file keeps A and B; C has no line.
struct Machine {
  ScriptedSystem system;
  ScriptedWatch watch;
  Machine() {
    system.fileText = "ata-A 254\nata-B 128 64\nata-GONE 200\n";
    system.links = {{"ata-A", "/dev/sda"}, {"ata-B", "/dev/sdb"}};
    system.disks["/dev/sda"] = ScriptedDisk{"/dev/sda", 0x800, true, {}};
    system.disks["/dev/sdb"] = ScriptedDisk{"/dev/sdb", 0x810, true, {}};
    system.disks["/dev/sdc"] = ScriptedDisk{"/dev/sdc", 0x820, true, {}};
    watch.portDisks = {{1, {"/dev/sda"}}, {2, {"/dev/sdb"}}, {3, {"/dev/sdc"}}};
    watch.system = &system;
  }
  int Run() { return RunResetWatch(system.Table(), watch.Table(), File); }
};

const std::vector<FeedItem> TimedOutRead = {
    Line("ata1.00: exception Emask 0x0 SAct 0x0 SErr 0x0 action 0x6 frozen"),
    Line("ata1.00: failed command: READ DMA"),
    Line("ata1: hard resetting link"),
    Line("ata1: SATA link up 1.5 Gbps (SStatus 113 SControl 300)", 300),
    Line("ata1.00: configured for UDMA/100", 1),
    Line("ata1: EH complete", 1),
};

struct LoopCase {
  const char* name;
  std::vector<FeedItem> feed;
  std::vector<std::string> started;
};

void PrintTo(const LoopCase& c, std::ostream* out) {
  *out << c.name;
}

class WatchLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(WatchLoop, StartsOneRunPerKeptDiskOfAResetPortAndNoneOtherwise) {
  const LoopCase& c = GetParam();
  Machine machine;
  machine.watch.feed = c.feed;
  EXPECT_EQ(machine.Run(), KeepExitFailed);  // the scripted log ends
  EXPECT_EQ(machine.watch.started, c.started);
  EXPECT_TRUE(machine.system.opened.empty());  // the watcher itself opens no disk
}

std::vector<FeedItem> Joined(std::vector<FeedItem> first, const std::vector<FeedItem>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, WatchLoop,
    testing::Values(
        LoopCase{"NothingLogged", {}, {}},
        LoopCase{"OtherLinesOnly",
                 {Line("usb 1-1: new high-speed USB device"), Line("ata1: EH complete", 10),
                  Line("ata2: SATA link down (SStatus 0 SControl 300)", 5000),
                  Line("EXT4-fs (sda1): mounted filesystem", 60000)},
                 {}},
        LoopCase{"TimedOutReadOnTheKeptDisk", TimedOutRead, {"/dev/sda at 302"}},
        // The run starts at the "EH complete", not after the wait that follows it.
        LoopCase{"ResetThenQuiet",
                 Joined(TimedOutRead, {Line("usb: later", 100000)}),
                 {"/dev/sda at 302"}},
        // A rescan: link up and configured, no "EH complete"; due after a quiet second.
        LoopCase{
            "HostRescan",
            {Line("ata2: SATA link up 1.5 Gbps (SStatus 113 SControl 300)", 50),
             Line("ata2.00: configured for UDMA/100", 1),
             Line("ata4: SATA link down (SStatus 0 SControl 300)", 300), Line("usb: later", 5000)},
            {"/dev/sdb at " + std::to_string(51 + RevalidatedQuietMs)}},
        LoopCase{"ResetOfADiskWithNoLine",
                 {Line("ata3: hard resetting link"), Line("ata3: EH complete", 10)},
                 {}},
        LoopCase{"ResetOfAPortThatIsGone",
                 {Line("ata9: hard resetting link"), Line("ata9: EH complete", 10)},
                 {}},
        LoopCase{"TwoPortsResetTogether",
                 {Line("ata1: hard resetting link"), Line("ata2: hard resetting link", 1),
                  Line("ata2: EH complete", 300), Line("ata1: EH complete", 20)},
                 {"/dev/sdb at 301", "/dev/sda at 321"}},
        // Records overwritten before they were read: every kept disk present, once.
        LoopCase{"RecordsLost",
                 {Line("usb: before"), Lost(5), Lost(1), Line("usb: after", 10),
                  Line("usb: later", 5000)},
                 {"/dev/sda at " + std::to_string(5 + LostCheckDelayMs),
                  "/dev/sdb at " + std::to_string(5 + LostCheckDelayMs)}},
        LoopCase{"RecordsLostWhileAPortResets",
                 Joined(Joined({Lost()}, TimedOutRead), {Line("usb: later", 5000)}),
                 {"/dev/sda at 302", "/dev/sda at " + std::to_string(LostCheckDelayMs),
                  "/dev/sdb at " + std::to_string(LostCheckDelayMs)}}),
    [](const testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

TEST(WatchLoop, IdleItWaitsWithoutATimeout) {
  Machine machine;
  machine.watch.feed = {Line("usb: one"), Line("usb: two", 1000)};
  machine.Run();
  // Every wait without a limit: no timer wakes it while nothing is due.
  EXPECT_EQ(machine.watch.timeouts, (std::vector<int>{-1, -1, -1}));
}

TEST(WatchLoop, TheFileIsReadWhenWorkComesDueSoItsNewestLinesCount) {
  Machine machine;
  machine.watch.feed = {Line("ata1: hard resetting link"),      Line("ata1: EH complete", 10),
                        Line("ata2: hard resetting link", 100), Line("ata2: EH complete", 10),
                        Line("ata1: hard resetting link", 100), Line("ata1: EH complete", 10)};
  // Saved between the first reset and the second: B's line gone, A's kept.
  machine.watch.fileAfter[2] = "ata-A 254\n";
  machine.Run();
  EXPECT_EQ(machine.watch.started, (std::vector<std::string>{"/dev/sda at 10", "/dev/sda at 230"}));
  EXPECT_EQ(machine.system.readPaths, (std::vector<std::string>{File, File, File}));
}

TEST(WatchLoop, AnUnreadableFileIsLoggedAndStartsNothing) {
  Machine machine;
  machine.system.fileResult = ReadFileResult::Unreadable;
  machine.watch.feed = TimedOutRead;
  machine.Run();
  EXPECT_TRUE(machine.watch.started.empty());
  EXPECT_EQ(machine.system.logged,
            std::vector<std::string>{
                "E /etc/kestrune.conf: cannot be read after a reset: Permission denied"});
}

TEST(WatchLoop, TwoLinesForOneDiskStartOneRun) {
  Machine machine;
  machine.system.fileText = "ata-A 254\nwwn-0x5000 128\n";
  machine.system.links["wwn-0x5000"] = "/dev/sda";
  machine.watch.feed = TimedOutRead;
  machine.Run();
  EXPECT_EQ(machine.watch.started, std::vector<std::string>{"/dev/sda at 302"});
}

}  // namespace
