// kestrune-apply's entry on Linux: the system's functions in the table the run reads.
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "keep/apply_run.h"
#include "keep/kept_levels.h"
#include "keep/linux_watch.h"
#include "platform/linux/block_device.h"
#include "platform/linux/drive_device.h"
#include "platform/linux/file_bytes.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/run_folder.h"
#include "platform/linux/system_log.h"
#include "platform/posix/standard_descriptors.h"

namespace {

// The file of an installed system, which the build names.
constexpr char KeptFilePath[] = KESTRUNE_CONFIG_FILE;
constexpr char SystemLogIdentifier[] = "kestrune";
constexpr char SysfsRoot[] = "/sys";
constexpr char PowerSupplyFolder[] = "/sys/class/power_supply";
constexpr char RunFolder[] = KESTRUNE_RUN_DIR;
// Longer than a run for one disk takes whose every command waits out its timeout.
constexpr int LockWaitMilliseconds = 240 * 1000;

struct LinuxKeepContext {
  LinuxCalls calls;
  bool toSystemLog;
  bool toStandardError;
};

LinuxKeepContext& Context(void* context) {
  return *static_cast<LinuxKeepContext*>(context);
}

ReadFileResult ReadFile(void* /*context*/, const char* path, std::uint8_t* bytes,
                        std::size_t capacity, std::size_t& size,
                        char (&reason)[SystemReasonCapacity]) {
  int error = 0;
  FileBytesResult result = ReadFileBytes(path, bytes, capacity, size, error);
  if (result == FileBytesResult::TooLarge) return ReadFileResult::TooLarge;
  if (result == FileBytesResult::Read) return ReadFileResult::Read;
  if (result == FileBytesResult::NotRegular) {
    std::snprintf(reason, sizeof reason, "not a regular file but %s", FileKindText(error));
    return ReadFileResult::Unreadable;
  }
  std::snprintf(reason, sizeof reason, "%s", std::strerror(error));
  return ReadFileResult::Unreadable;
}

bool CopyNode(const BlockDevice& device, DiskNode& node) {
  if (std::strlen(device.node) >= sizeof node.path) return false;
  std::snprintf(node.path, sizeof node.path, "%s", device.node);
  node.number = device.number;
  return true;
}

// The ATA pass-through reaches SCSI disks (libata's, and USB bridges that translate it) only.
bool TakesAtaCommands(const char* node) {
  const char* name = std::strrchr(node, '/');
  name = name != nullptr ? name + 1 : node;
  return std::strncmp(name, "sd", 2) == 0;
}

FindDiskResult FindDisk(void* /*context*/, const char* byIdName, DiskNode& node) {
  char path[sizeof DiskByIdFolder + KeptDiskNameCapacity];
  std::snprintf(path, sizeof path, "%s%s", DiskByIdFolder, byIdName);
  BlockDevice device;
  switch (FindBlockDevice(path, SysfsRoot, device)) {
    case BlockDeviceKind::Absent:
      return FindDiskResult::Absent;
    case BlockDeviceKind::WholeDisk:
      if (!CopyNode(device, node)) return FindDiskResult::NotADisk;
      return TakesAtaCommands(device.node) ? FindDiskResult::Found : FindDiskResult::NotAta;
    case BlockDeviceKind::NotABlockDevice:
    case BlockDeviceKind::Partition:
      break;
  }
  return FindDiskResult::NotADisk;
}

bool IdentifyNode(void* /*context*/, const char* path, DiskNode& node) {
  BlockDevice device;
  BlockDeviceKind kind = FindBlockDevice(path, SysfsRoot, device);
  if (kind != BlockDeviceKind::WholeDisk && kind != BlockDeviceKind::Partition) return false;
  node.partition = kind == BlockDeviceKind::Partition;
  return CopyNode(device, node);
}

DriveHandle OpenDisk(void* context, const DiskNode& node) {
  const LinuxCalls& calls = Context(context).calls;
  DriveHandle drive = OpenDeviceNode(calls, node.path);
  if (drive == InvalidDriveHandle) return drive;
  // The node still is the disk its name led to.
  struct stat info;
  if (calls.fstat(static_cast<int>(drive), &info) != 0 ||
      static_cast<std::uint64_t>(info.st_rdev) != node.number) {
    CloseDriveDevice(calls, drive);
    return InvalidDriveHandle;
  }
  return drive;
}

bool OnBattery(void* /*context*/) {
  return RunsOnBattery(PowerSupplyFolder);
}

void Log(void* context, LogPriority priority, const char* line) {
  const LinuxKeepContext& keep = Context(context);
  if (keep.toStandardError) WriteErrorLine(line);
  if (!keep.toSystemLog) return;
  int level = priority == LogPriority::Info      ? LOG_INFO
              : priority == LogPriority::Warning ? LOG_WARNING
                                                 : LOG_ERR;
  WriteSystemLog(level, line);
}

DiskLock LockDisk(void* /*context*/, const char* byIdName, int& lock) {
  switch (LockRunFile(RunFolder, byIdName, LockWaitMilliseconds, lock)) {
    case RunLock::Taken:
      return DiskLock::Taken;
    case RunLock::Busy:
      return DiskLock::Busy;
    case RunLock::Failed:
      break;
  }
  return DiskLock::Failed;
}

void UnlockDisk(void* /*context*/, int lock) {
  UnlockRunFile(lock);
}

bool RecallLevel(void* /*context*/, const char* byIdName, DriveHandle drive, KeptLevel& level) {
  return RecallRunLevel(RunFolder, byIdName, static_cast<int>(drive), level);
}

void RememberLevel(void* /*context*/, const char* byIdName, DriveHandle drive,
                   const KeptLevel* level) {
  RememberRunLevel(RunFolder, byIdName, static_cast<int>(drive), level);
}

}  // namespace

int main(int argc, char** argv) {
  if (!FillClosedStandardDescriptors()) return KeepExitFailed;
  signal(SIGPIPE, SIG_IGN);

  KeepOptions options;
  if (!ReadKeepArguments(argc, argv, KeptFilePath, options)) {
    WriteErrorLine(KeepUsageText);
    return KeepExitFailed;
  }
  // A check and a status are for the one who runs them; a run that sets disks is for the
  // journal too, once.
  bool forTheReader = options.check || options.status;
  LinuxKeepContext context{SystemCalls(), !forTheReader, forTheReader || !StandardErrorIsJournal()};
  if (context.toSystemLog) OpenSystemLog(SystemLogIdentifier);
  KeepSystem system{&context, &ReadFile, &FindDisk,   &IdentifyNode, &OpenDisk,     &OnBattery,
                    &Log,     &LockDisk, &UnlockDisk, &RecallLevel,  &RememberLevel};
  if (options.watch) return RunLinuxResetWatch(system, options);
  LinuxPlatform platform(context.calls);
  return RunKeepApply(platform, system, options);
}
