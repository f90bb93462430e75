#include "keep/linux_watch.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "keep/watch_run.h"
#include "platform/linux/apply_spawn.h"
#include "platform/linux/ata_port_disks.h"
#include "platform/linux/kernel_log_reader.h"

namespace {

constexpr char KernelLogPath[] = "/dev/kmsg";
constexpr char SysfsRoot[] = "/sys";
// The watcher starts its runs from its own file, whatever name it was started by.
constexpr char OwnProgram[] = "/proc/self/exe";

struct WatchContext {
  int kernelLog;
  const char* configPath;
  const KeepSystem* keep;
};

WatchContext& Watching(void* context) {
  return *static_cast<WatchContext*>(context);
}

WatchRead NextRecord(void* context, int timeoutMs, char* bytes, std::size_t capacity,
                     std::size_t& size) {
  return ReadKernelLogRecord(Watching(context).kernelLog, timeoutMs, bytes, capacity, size);
}

std::int64_t NowMs(void* /*context*/) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int PortDisks(void* /*context*/, unsigned port, DiskNode* disks, int capacity) {
  return FindAtaPortDisks(SysfsRoot, port, disks, capacity);
}

void StartApply(void* context, const DiskNode& disk) {
  const WatchContext& watch = Watching(context);
  if (StartAfterResetRun(OwnProgram, watch.configPath, disk.path)) return;
  char line[DiskNodeCapacity + 64];
  std::snprintf(line, sizeof line, "%s: the run after a reset could not be started", disk.path);
  watch.keep->log(watch.keep->context, LogPriority::Error, line);
}

}  // namespace

int RunLinuxResetWatch(const KeepSystem& system, const KeepOptions& options) {
  WatchContext context{OpenKernelLog(KernelLogPath), options.configPath, &system};
  if (context.kernelLog < 0) {
    char line[128];
    std::snprintf(line, sizeof line, "%s: cannot be read: %s", KernelLogPath, std::strerror(errno));
    system.log(system.context, LogPriority::Error, line);
    return KeepExitFailed;
  }
  // The runs it starts are reaped by the kernel; nothing waits for them.
  signal(SIGCHLD, SIG_IGN);
  WatchSystem watch{&context, &NextRecord, &NowMs, &PortDisks, &StartApply};
  return RunResetWatch(system, watch, options.configPath);
}
