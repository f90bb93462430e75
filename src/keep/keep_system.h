// What kestrune-apply needs from the system, as a table of plain functions: the program's
// main fills it with the system's, tests with scripted ones. Every call gets `context`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keep/kept_levels.h"
#include "platform/platform.h"

constexpr std::size_t DiskNodeCapacity = 128;
constexpr std::size_t SystemReasonCapacity = 128;

// A disk's device node and its device number, which says whether two names are one disk.
struct DiskNode {
  char path[DiskNodeCapacity];
  std::uint64_t number;
  bool partition;  // identifyNode found a partition, not a whole disk
};

enum class FindDiskResult { Found, Absent, NotADisk, NotAta };
enum class ReadFileResult { Read, Unreadable, TooLarge };
enum class LogPriority { Info, Warning, Error };
enum class DiskLock { Taken, Busy, Failed };

struct KeepSystem {
  void* context;
  // Reads the whole file into `bytes`; TooLarge when it holds more than `capacity` bytes.
  // `reason` receives why a file is unreadable (the system's error text).
  ReadFileResult (*readFile)(void* context, const char* path, std::uint8_t* bytes,
                             std::size_t capacity, std::size_t& size,
                             char (&reason)[SystemReasonCapacity]);
  // Where /dev/disk/by-id/NAME leads: Absent when there is no such link (the disk is not
  // present), NotADisk when it leads to something that is not a whole disk, NotAta when the
  // whole disk is of a kind the ATA pass-through does not reach (NVMe, loop, virtio, ...).
  FindDiskResult (*findDisk)(void* context, const char* byIdName, DiskNode& node);
  // The device a node given on the command line is; false when it is not a block device.
  bool (*identifyNode)(void* context, const char* path, DiskNode& node);
  // Opens a found disk for the pass-through; InvalidDriveHandle when it cannot be opened.
  DriveHandle (*openDisk)(void* context, const DiskNode& node);
  bool (*onBattery)(void* context);
  // One line of the run's report, without its line end. Called from several threads at once.
  void (*log)(void* context, LogPriority priority, const char* line);
  // Takes the lock of the disk a by-id name names, so that runs for one disk never overlap,
  // waiting a bounded time; Busy when another run held it all that time, Failed when it cannot
  // be taken (: the run folder cannot be used). `lock` receives what unlockDisk releases.
  DiskLock (*lockDisk)(void* context, const char* byIdName, int& lock);
  void (*unlockDisk)(void* context, int lock);
  // The level last set on the disk now open as `drive` under this name, when the memory is
  // of this very disk and nothing since can have reset it; false otherwise.
  bool (*recallLevel)(void* context, const char* byIdName, DriveHandle drive, KeptLevel& level);
  // Remembers `level` as the disk's; a null `level` forgets.
  void (*rememberLevel)(void* context, const char* byIdName, DriveHandle drive,
                        const KeptLevel* level);
};
