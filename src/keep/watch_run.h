// kestrune-apply --watch: follows the kernel's log and, when libata has reset an ATA port
// and is done with it, starts the after-reset run of each kept disk on that port. Nothing is
// sent to a disk unless its port was reset, or records of the log were lost (then every kept
// disk is looked at once). Idle, it waits in one read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keep/keep_system.h"

// The most whole disks one port has (two on a parallel channel; a port multiplier's links).
constexpr int PortDisksCapacity = 16;

enum class WatchRead {
  Record,    // one record read into the bytes
  Lost,      // records were overwritten before they were read
  TimedOut,  // nothing came in the time allowed
  Ended,     // the log cannot be read any more
};

struct WatchSystem {
  void* context;
  // Waits at most `timeoutMs` (-1: without limit) for the kernel's next record.
  WatchRead (*nextRecord)(void* context, int timeoutMs, char* bytes, std::size_t capacity,
                          std::size_t& size);
  std::int64_t (*now)(void* context);  // milliseconds of a steady clock
  // The whole disks of ATA port N (/sys/class/ata_port/ataN); how many were put in `disks`.
  int (*portDisks)(void* context, unsigned port, DiskNode* disks, int capacity);
  // Starts the after-reset run of one disk and returns without waiting for it, so a slow
  // disk holds up no other and no record.
  void (*startApply)(void* context, const DiskNode& disk);
};

// Runs until the log ends; then KeepExitFailed, so the service is started again.
int RunResetWatch(const KeepSystem& keep, const WatchSystem& watch, const char* configPath);
