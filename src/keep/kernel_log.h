// Records of the kernel's log as /dev/kmsg gives them, one per read:
//
//   PRIORITY,SEQUENCE,MICROSECONDS,FLAGS[,...];MESSAGE\n[ KEY=VALUE\n]...
//
// and the few lines in them that say libata reset an ATA port or finished with it. Measured
// on kernels 6.1 and 6.12 (AHCI and PIIX): a command that times out gives "ataN.00:
// exception ...", "ataN: hard resetting link", "ataN: SATA link up ...", "ataN.00:
// configured for UDMA/100", "ataN: EH complete"; a host rescan gives only the link-up (or
// soft reset) and "configured for" lines, with no "EH complete".
#pragma once

#include <cstddef>
#include <cstdint>

// /dev/kmsg refuses a read into a buffer smaller than the record; the kernel's records stay
// well under this (a line of at most 1 KiB, escaped, and its few dictionary lines).
constexpr std::size_t KernelRecordCapacity = 8192;

struct KernelRecord {
  bool fromKernel;         // facility 0: written by the kernel, never by a process
  std::uint64_t sequence;  // the record's number; one more for each record logged
  const char* message;     // points into the record's bytes, not terminated
  std::size_t messageLength;
};

// False for bytes that are no record (a missing field or ';').
bool ReadKernelRecord(const char* bytes, std::size_t size, KernelRecord& record);

enum class AtaLogKind {
  None,         // no line of libata's resets
  LinkReset,    // "ataN: hard resetting link", "soft resetting link", "SATA link up"
  Revalidated,  // "ataN.DD: configured for MODE": the device was read again after a reset
  Recovered,    // "ataN: EH complete": the port's error handling ended
  Suppressed,   // "ata...: N callbacks suppressed": libata lines were left out of the log
};

struct AtaLogLine {
  AtaLogKind kind;
  unsigned port;  // N of ataN (the port's print id, as /sys/class/ata_port/ataN); 0 if none
};

// What a kernel record's message says of an ATA port.
AtaLogLine ReadAtaLogLine(const char* message, std::size_t length);
