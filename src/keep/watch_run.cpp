#include "keep/watch_run.h"

#include <cstdio>

#include "keep/apply_run.h"
#include "keep/kept_levels.h"
#include "keep/kernel_log.h"
#include "keep/reset_watch.h"

namespace {

constexpr std::size_t WatchLineCapacity = 640;

// The disks the file keeps that are present now, read when work comes due, so the newest
// file counts. False when the file cannot be read (said in the log).
bool FindKeptDisks(const KeepSystem& keep, const char* configPath, DiskNode* nodes, int& count) {
  count = 0;
  static_assert(KeptFileMaxBytes <= 65536, "the file's bytes live on the stack");
  std::uint8_t bytes[KeptFileMaxBytes];
  std::size_t size = 0;
  char reason[SystemReasonCapacity] = {};
  ReadFileResult read = keep.readFile(keep.context, configPath, bytes, sizeof bytes, size, reason);
  if (read != ReadFileResult::Read) {
    char line[WatchLineCapacity];
    std::snprintf(line, sizeof line, "%s: cannot be read after a reset: %s", configPath,
                  read == ReadFileResult::TooLarge ? "too large" : reason);
    keep.log(keep.context, LogPriority::Error, line);
    return false;
  }
  KeptFile file;
  ReadKeptFile(bytes, size, file);
  for (int d = 0; d < file.diskCount; ++d) {
    DiskNode node{};
    if (keep.findDisk(keep.context, file.disks[d].name, node) != FindDiskResult::Found) continue;
    bool listed = false;
    for (int n = 0; n < count && !listed; ++n) listed = nodes[n].number == node.number;
    if (!listed) nodes[count++] = node;
  }
  return true;
}

void DoWork(const KeepSystem& keep, const WatchSystem& watch, const char* configPath,
            const WatchWork& work) {
  DiskNode kept[KeptDisksCapacity];
  int keptCount = 0;
  if (!FindKeptDisks(keep, configPath, kept, keptCount)) return;
  if (work.checkAll) {
    for (int k = 0; k < keptCount; ++k) watch.startApply(watch.context, kept[k]);
    return;
  }
  for (int p = 0; p < work.portCount; ++p) {
    DiskNode disks[PortDisksCapacity];
    int count = watch.portDisks(watch.context, work.ports[p], disks, PortDisksCapacity);
    for (int d = 0; d < count; ++d) {
      for (int k = 0; k < keptCount; ++k) {
        if (kept[k].number == disks[d].number) watch.startApply(watch.context, kept[k]);
      }
    }
  }
}

}  // namespace

int RunResetWatch(const KeepSystem& keep, const WatchSystem& watch, const char* configPath) {
  ResetWatch state = StartResetWatch();
  char record[KernelRecordCapacity];
  std::int64_t nextDueAt = NoDeadline;
  for (;;) {
    int timeoutMs = -1;
    if (nextDueAt != NoDeadline) {
      std::int64_t left = nextDueAt - watch.now(watch.context);
      timeoutMs = left <= 0             ? 0
                  : left > ResetQuietMs ? static_cast<int>(ResetQuietMs)
                                        : static_cast<int>(left);
    }
    std::size_t size = 0;
    WatchRead read = watch.nextRecord(watch.context, timeoutMs, record, sizeof record, size);
    std::int64_t now = watch.now(watch.context);
    if (read == WatchRead::Ended) return KeepExitFailed;
    if (read == WatchRead::Record) NoteKernelRecord(state, record, size, now);
    if (read == WatchRead::Lost) NoteRecordsLost(state, now);
    WatchWork work = TakeDueWork(state, now);
    if (work.checkAll || work.portCount > 0) DoWork(keep, watch, configPath, work);
    nextDueAt = work.nextDueAt;
  }
}
