#include "keep/reset_watch.h"

#include "keep/kernel_log.h"

namespace {

void AskCheckAll(ResetWatch& watch, std::int64_t now) {
  if (watch.checkAllAt != NoDeadline) return;  // one check covers every loss before it
  std::int64_t at = now + LostCheckDelayMs;
  if (watch.checkedAll && watch.lastCheckAll + LostCheckSpacingMs > at) {
    at = watch.lastCheckAll + LostCheckSpacingMs;
  }
  watch.checkAllAt = at;
}

// The port's disks come due at `dueAt`, whatever an earlier line of the port said: the
// newest line tells best how far its error handling has come.
void MarkPort(ResetWatch& watch, unsigned port, std::int64_t dueAt, std::int64_t now) {
  WatchedPort* free = nullptr;
  for (WatchedPort& watched : watch.ports) {
    if (watched.dueAt != NoDeadline && watched.port == port) {
      watched.dueAt = dueAt;
      return;
    }
    if (watched.dueAt == NoDeadline && free == nullptr) free = &watched;
  }
  if (free == nullptr) {
    AskCheckAll(watch, now);
    return;
  }
  *free = WatchedPort{port, dueAt};
}

void PortRecovered(ResetWatch& watch, unsigned port, std::int64_t now) {
  // An error handling that reset nothing (a media error retried) leaves the level alone.
  for (WatchedPort& watched : watch.ports) {
    if (watched.dueAt != NoDeadline && watched.port == port) watched.dueAt = now;
  }
}

}  // namespace

ResetWatch StartResetWatch() {
  ResetWatch watch{};
  for (WatchedPort& watched : watch.ports) watched = WatchedPort{0, NoDeadline};
  watch.sequenceKnown = false;
  watch.nextSequence = 0;
  watch.checkAllAt = NoDeadline;
  watch.lastCheckAll = 0;
  watch.checkedAll = false;
  return watch;
}

void NoteKernelRecord(ResetWatch& watch, const char* bytes, std::size_t size, std::int64_t now) {
  KernelRecord record;
  if (!ReadKernelRecord(bytes, size, record)) return;
  // Every record has the next number; a gap is records gone unread.
  if (watch.sequenceKnown && record.sequence > watch.nextSequence) AskCheckAll(watch, now);
  if (!watch.sequenceKnown || record.sequence >= watch.nextSequence) {
    watch.sequenceKnown = true;
    watch.nextSequence = record.sequence + 1;
  }
  if (!record.fromKernel) return;
  AtaLogLine line = ReadAtaLogLine(record.message, record.messageLength);
  switch (line.kind) {
    case AtaLogKind::LinkReset:
      MarkPort(watch, line.port, now + ResetQuietMs, now);
      break;
    case AtaLogKind::Revalidated:
      MarkPort(watch, line.port, now + RevalidatedQuietMs, now);
      break;
    case AtaLogKind::Recovered:
      PortRecovered(watch, line.port, now);
      break;
    case AtaLogKind::Suppressed:
      AskCheckAll(watch, now);
      break;
    case AtaLogKind::None:
      break;
  }
}

void NoteRecordsLost(ResetWatch& watch, std::int64_t now) {
  AskCheckAll(watch, now);
}

WatchWork TakeDueWork(ResetWatch& watch, std::int64_t now) {
  WatchWork work{};
  work.portCount = 0;
  work.checkAll = watch.checkAllAt != NoDeadline && watch.checkAllAt <= now;
  if (work.checkAll) {
    watch.checkAllAt = NoDeadline;
    watch.lastCheckAll = now;
    watch.checkedAll = true;
  }
  work.nextDueAt = watch.checkAllAt;
  for (WatchedPort& watched : watch.ports) {
    if (watched.dueAt == NoDeadline) continue;
    if (watched.dueAt <= now) {
      // A check of every kept disk looks at this port's too.
      if (!work.checkAll) work.ports[work.portCount++] = watched.port;
      watched.dueAt = NoDeadline;
      continue;
    }
    if (work.nextDueAt == NoDeadline || watched.dueAt < work.nextDueAt) {
      work.nextDueAt = watched.dueAt;
    }
  }
  return work;
}
