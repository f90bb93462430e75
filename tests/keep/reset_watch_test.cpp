// The watcher's decisions, fed record by record: a port's disks come due only after libata
// reset that port, once; records lost or left out make every kept disk due once, not every
// time; a process cannot make a disk due by writing libata's lines.
#include "keep/reset_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds "MESSAGE" as a kernel record with the next sequence number, or a record as given
// when it starts with a digit.
struct Feed {
  ResetWatch watch = StartResetWatch();
  std::uint64_t sequence = 100;

  void Kernel(const std::string& message, std::int64_t now) {
    Record("6," + std::to_string(sequence++) + ",1,-;" + message + "\n", now);
  }
  void Record(const std::string& record, std::int64_t now) {
    NoteKernelRecord(watch, record.data(), record.size(), now);
  }
  std::vector<unsigned> Ports(std::int64_t now, bool* checkAll = nullptr) {
    WatchWork work = TakeDueWork(watch, now);
    if (checkAll != nullptr) *checkAll = work.checkAll;
    return std::vector<unsigned>(work.ports, work.ports + work.portCount);
  }
};

using Ports = std::vector<unsigned>;

TEST(ResetWatch, APortIsDueOnceAfterItsResetAndNotBefore) {
  Feed feed;
  feed.Kernel("ata3: hard resetting link", 0);
  EXPECT_EQ(feed.Ports(0), Ports{});
  feed.Kernel("ata3: SATA link up 1.5 Gbps (SStatus 113 SControl 300)", 300);
  feed.Kernel("ata3.00: configured for UDMA/100", 301);
  // Still in its error handling: a disk read now would be read before the port is done.
  EXPECT_EQ(feed.Ports(302), Ports{});
  EXPECT_EQ(TakeDueWork(feed.watch, 302).nextDueAt, 301 + RevalidatedQuietMs);
  feed.Kernel("ata3: EH complete", 302);
  EXPECT_EQ(feed.Ports(302), Ports{3});
  // Once.
  EXPECT_EQ(feed.Ports(100000), Ports{});
  EXPECT_EQ(TakeDueWork(feed.watch, 100000).nextDueAt, NoDeadline);
}

TEST(ResetWatch, ResetsOfSeveralPortsComeDueEachOnce) {
  Feed feed;
  feed.Kernel("ata1: SATA link up 1.5 Gbps (SStatus 113 SControl 300)", 0);
  feed.Kernel("ata1.00: configured for UDMA/100", 1);
  feed.Kernel("ata2: SATA link up 1.5 Gbps (SStatus 113 SControl 300)", 300);
  feed.Kernel("ata2.00: configured for UDMA/100", 301);
  feed.Kernel("ata1: hard resetting link", 500);  // port 1 again, before it came due
  feed.Kernel("ata1.00: configured for UDMA/100", 800);
  EXPECT_EQ(feed.Ports(1000), Ports{});
  EXPECT_EQ(feed.Ports(301 + RevalidatedQuietMs), Ports{2});
  EXPECT_EQ(feed.Ports(800 + RevalidatedQuietMs), Ports{1});
  EXPECT_EQ(feed.Ports(100000), Ports{});
}

TEST(ResetWatch, AResetWithoutItsLaterLinesIsStillLookedAt) {
  Feed feed;
  feed.Kernel("ata4: hard resetting link", 0);
  EXPECT_EQ(feed.Ports(ResetQuietMs - 1), Ports{});
  EXPECT_EQ(feed.Ports(ResetQuietMs), Ports{4});
}

TEST(ResetWatch, NothingComesDueWithoutAReset) {
  Feed feed;
  const char* lines[] = {
      // An error handled without a reset (a media error retried) ends in "EH complete".
      "ata1.00: exception Emask 0x0 SAct 0x0 SErr 0x0 action 0x0",
      "ata1.00: failed command: READ FPDMA QUEUED",
      "ata1: EH complete",
      "ata2: SATA link down (SStatus 0 SControl 300)",
      "usb 1-1: reset high-speed USB device number 2 using xhci_hcd",
      "EXT4-fs (sda1): mounted filesystem",
  };
  for (int round = 0; round < 1000; ++round) {
    for (const char* line : lines) feed.Kernel(line, round);
  }
  bool checkAll = true;
  EXPECT_EQ(feed.Ports(1000000, &checkAll), Ports{});
  EXPECT_FALSE(checkAll);
  EXPECT_EQ(TakeDueWork(feed.watch, 1000000).nextDueAt, NoDeadline);
}

TEST(ResetWatch, AProcessWritingLibatasLinesMakesNothingDue) {
  Feed feed;
  // Facility 1 (user) and 3 (daemon), as /dev/kmsg gives a process's writes.
  feed.Record("12,100,1,-;ata1: hard resetting link\n", 0);
  feed.Record("14,101,1,-;ata1.00: configured for UDMA/100\n", 0);
  feed.Record("30,102,1,-;ata1: EH complete\n", 0);
  feed.Record("12,103,1,-;ata_eh_link_report: 3 callbacks suppressed\n", 0);
  bool checkAll = true;
  EXPECT_EQ(feed.Ports(100000, &checkAll), Ports{});
  EXPECT_FALSE(checkAll);
}

TEST(ResetWatch, LostRecordsMakeEveryKeptDiskDueOnce) {
  struct LossCase {
    const char* name;
    void (*lose)(Feed& feed, std::int64_t now);
  };
  const LossCase cases[] = {
      {"the reader fell behind",
       [](Feed& feed, std::int64_t now) { NoteRecordsLost(feed.watch, now); }},
      {"a gap in the numbers",
       [](Feed& feed, std::int64_t now) {
         feed.sequence += 5;
         feed.Kernel("sd 0:0:0:0: something", now);
       }},
      {"libata's lines suppressed",
       [](Feed& feed, std::int64_t now) {
         feed.Kernel("ata_eh_link_report: 3 callbacks suppressed", now);
       }},
  };
  for (const LossCase& c : cases) {
    Feed feed;
    feed.Kernel("first", 0);
    c.lose(feed, 10);
    c.lose(feed, 20);  // several losses close together: one check
    bool checkAll = true;
    feed.Ports(10 + LostCheckDelayMs - 1, &checkAll);
    EXPECT_FALSE(checkAll) << c.name;
    feed.Ports(10 + LostCheckDelayMs, &checkAll);
    EXPECT_TRUE(checkAll) << c.name;
    feed.Ports(100000000, &checkAll);
    EXPECT_FALSE(checkAll) << c.name;
  }
}

TEST(ResetWatch, ALogThatKeepsOverflowingIsCheckedAtMostEverySoOften) {
  Feed feed;
  std::vector<std::int64_t> checks;
  for (std::int64_t now = 0; now < 3 * LostCheckSpacingMs; now += 100) {
    NoteRecordsLost(feed.watch, now);
    bool checkAll = false;
    feed.Ports(now, &checkAll);
    if (checkAll) checks.push_back(now);
  }
  EXPECT_EQ(checks,
            (std::vector<std::int64_t>{LostCheckDelayMs, LostCheckDelayMs + LostCheckSpacingMs,
                                       LostCheckDelayMs + 2 * LostCheckSpacingMs}));
}

TEST(ResetWatch, MorePortsAtOnceThanItHoldsBecomeOneCheckOfEveryDisk) {
  Feed feed;
  for (unsigned port = 1; port <= WatchedPortsCapacity; ++port) {
    feed.Kernel("ata" + std::to_string(port) + ": hard resetting link", 0);
  }
  bool checkAll = true;
  feed.Ports(0, &checkAll);
  EXPECT_FALSE(checkAll);
  feed.Kernel("ata" + std::to_string(WatchedPortsCapacity + 1) + ": hard resetting link", 0);
  EXPECT_EQ(feed.Ports(LostCheckDelayMs, &checkAll), Ports{});
  EXPECT_TRUE(checkAll);
}

TEST(ResetWatch, ACheckOfEveryDiskCoversThePortsDueWithIt) {
  Feed feed;
  feed.Kernel("ata1: hard resetting link", 0);
  feed.Kernel("ata1: EH complete", 0);
  NoteRecordsLost(feed.watch, 0);
  bool checkAll = false;
  EXPECT_EQ(feed.Ports(LostCheckDelayMs, &checkAll), Ports{});
  EXPECT_TRUE(checkAll);
}

}  // namespace
