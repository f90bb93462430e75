// What the reset watcher decides from the kernel's log: which ATA ports were reset and are
// done with their error handling, so their disks' levels are checked, and when records were
// lost, so every kept disk is checked once. Pure: records and times in, work out.
#pragma once

#include <cstddef>
#include <cstdint>

// Ports waiting for their error handling to end. More at once than this (a machine's every
// port reset together) turns into one check of every kept disk.
constexpr int WatchedPortsCapacity = 16;

// After a port's "EH complete" its disks are checked at once. A host rescan ends with the
// device's "configured for" line and no "EH complete": the port is taken as done once it has
// been quiet this long. A reset with neither line after it (they were lost, or the link
// stayed down) is still looked at, later.
constexpr std::int64_t RevalidatedQuietMs = 1000;
constexpr std::int64_t ResetQuietMs = 30000;
// Lost records are made up for by one check of every kept disk, shortly after the first
// loss; a log that keeps overflowing gets such a check at most this often.
constexpr std::int64_t LostCheckDelayMs = 1000;
constexpr std::int64_t LostCheckSpacingMs = 60000;

constexpr std::int64_t NoDeadline = -1;

struct WatchedPort {
  unsigned port;
  std::int64_t dueAt;  // NoDeadline: the slot is free
};

struct ResetWatch {
  WatchedPort ports[WatchedPortsCapacity];
  bool sequenceKnown;
  std::uint64_t nextSequence;
  std::int64_t checkAllAt;  // NoDeadline: none asked
  std::int64_t lastCheckAll;
  bool checkedAll;
};

struct WatchWork {
  unsigned ports[WatchedPortsCapacity];  // ports whose disks to look at now
  int portCount;
  bool checkAll;           // look at every kept disk
  std::int64_t nextDueAt;  // when work comes due next; NoDeadline: only a new record brings it
};

ResetWatch StartResetWatch();

// One record as read from /dev/kmsg, at time `now` (milliseconds, any steady clock).
void NoteKernelRecord(ResetWatch& watch, const char* bytes, std::size_t size, std::int64_t now);

// The reader fell behind and the kernel overwrote records it had not read.
void NoteRecordsLost(ResetWatch& watch, std::int64_t now);

// Takes the work due at `now` out of the watch.
WatchWork TakeDueWork(ResetWatch& watch, std::int64_t now);
