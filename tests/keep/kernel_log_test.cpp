// The kernel's log records and libata's lines in them: a table of lines, including the ones
// that come close, and the records captured on kernels 6.1 and 6.12 replayed through the
// watcher's decisions.
#include "keep/kernel_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fake/capture_files.h"
#include "keep/reset_watch.h"

namespace {

struct RecordCase {
  const char* bytes;
  bool read;
  bool fromKernel;
  std::uint64_t sequence;
  const char* message;
};

TEST(KernelRecord, FieldsAndMessage) {
  const RecordCase cases[] = {
      {"6,410,9035055,-;ata1: hard resetting link\n", true, true, 410, "ata1: hard resetting link"},
      // Dictionary lines after the message are not part of it.
      {"3,7,5,-;sd 0:0:0:0: oops\n SUBSYSTEM=scsi\n DEVICE=+scsi:0:0:0:0\n", true, true, 7,
       "sd 0:0:0:0: oops"},
      // A kernel built with the caller's id adds a field.
      {"6,12,99,-,caller=T42;ata2: EH complete\n", true, true, 12, "ata2: EH complete"},
      {"6,12,99,c;no line end", true, true, 12, "no line end"},
      // A process's write to /dev/kmsg: facility 1, whatever it says.
      {"12,415,13365136,-;ata1: hard resetting link\n", true, false, 415,
       "ata1: hard resetting link"},
      {"8,1,1,-;x\n", true, false, 1, "x"},
      {"7,1,1,-;x\n", true, true, 1, "x"},
      {"6,410,9035055,-ata1: no semicolon\n", false, false, 0, ""},
      {"6;ata1: EH complete\n", false, false, 0, ""},
      {",1,2,-;x\n", false, false, 0, ""},
      {"6,,2,-;x\n", false, false, 0, ""},
      {"6,1", false, false, 0, ""},
      {"", false, false, 0, ""},
      {"123456789012345678901,1,1,-;x\n", false, false, 0, ""},
  };
  for (const RecordCase& c : cases) {
    KernelRecord record;
    EXPECT_EQ(ReadKernelRecord(c.bytes, std::strlen(c.bytes), record), c.read) << c.bytes;
    if (!c.read) continue;
    EXPECT_EQ(record.fromKernel, c.fromKernel) << c.bytes;
    EXPECT_EQ(record.sequence, c.sequence) << c.bytes;
    EXPECT_EQ(std::string(record.message, record.messageLength), c.message) << c.bytes;
  }
}

struct LineCase {
  const char* message;
  AtaLogKind kind;
  unsigned port;
};

TEST(AtaLogLine, LibataResetLinesAndTheirNearMisses) {
  const LineCase cases[] = {
      {"ata1: hard resetting link", AtaLogKind::LinkReset, 1},
      {"ata1: soft resetting link", AtaLogKind::LinkReset, 1},
      {"ata12: SATA link up 6.0 Gbps (SStatus 133 SControl 300)", AtaLogKind::LinkReset, 12},
      {"ata3.15: hard resetting link", AtaLogKind::LinkReset, 3},  // behind a port multiplier
      {"ata1.00: configured for UDMA/100", AtaLogKind::Revalidated, 1},
      {"ata2.01: configured for MWDMA2", AtaLogKind::Revalidated, 2},
      {"ata7: EH complete", AtaLogKind::Recovered, 7},
      {"ata_eh_link_report: 3 callbacks suppressed", AtaLogKind::Suppressed, 0},
      {"ata1: 5 callbacks suppressed", AtaLogKind::Suppressed, 0},
      {"ata999999: EH complete", AtaLogKind::Recovered, 999999},
      // Lines of the same reports that say nothing was reset, or that no disk is there.
      {"ata1.00: exception Emask 0x0 SAct 0x0 SErr 0x0 action 0x6 frozen", AtaLogKind::None, 0},
      {"ata1.00: failed command: READ DMA", AtaLogKind::None, 0},
      {"ata3: SATA link down (SStatus 0 SControl 300)", AtaLogKind::None, 0},
      {"ata1.00: device reported invalid CHS sector 0", AtaLogKind::None, 0},
      {"ata1.00: LPM support broken, forcing max_power", AtaLogKind::None, 0},
      // Close, but not libata's lines.
      {"ata1.00: EH complete", AtaLogKind::None, 0},
      {"ata1: EH completed", AtaLogKind::None, 0},
      {"ata1: EH complete ", AtaLogKind::None, 0},
      {"ata1:EH complete", AtaLogKind::None, 0},
      {"ata: EH complete", AtaLogKind::None, 0},
      {"ata0: EH complete", AtaLogKind::None, 0},
      {"ata01: EH complete", AtaLogKind::None, 0},
      {"ata1234567: EH complete", AtaLogKind::None, 0},
      {"ata1.0: configured for UDMA/100", AtaLogKind::None, 0},
      {"ata1.000: configured for UDMA/100", AtaLogKind::None, 0},
      {"ata1.00: configured for", AtaLogKind::None, 0},
      {"data1: EH complete", AtaLogKind::None, 0},
      {"scsi host0: ata1: EH complete", AtaLogKind::None, 0},
      {"ata1", AtaLogKind::None, 0},
      {"", AtaLogKind::None, 0},
  };
  for (const LineCase& c : cases) {
    AtaLogLine line = ReadAtaLogLine(c.message, std::strlen(c.message));
    EXPECT_EQ(line.kind, c.kind) << c.message;
    EXPECT_EQ(line.port, c.port) << c.message;
  }
}

TEST(AtaLogLine, ReadsNoFurtherThanTheMessage) {
  // The message ends where the record says; what follows it in the buffer is not read.
  const char bytes[] = "ata1: EH complete and more";
  EXPECT_EQ(ReadAtaLogLine(bytes, std::strlen("ata1: EH complete")).kind, AtaLogKind::Recovered);
  EXPECT_EQ(ReadAtaLogLine(bytes, std::strlen("ata1: EH")).kind, AtaLogKind::None);
  EXPECT_EQ(ReadAtaLogLine(bytes, 4).kind, AtaLogKind::None);
}

// The captured records of one case, each its first line and its dictionary lines.
std::vector<std::string> CapturedRecords(const std::string& heading) {
  std::ifstream file(CapturePath("kmsg-resets.txt"));
  std::vector<std::string> records;
  std::string line;
  bool inCase = false;
  while (std::getline(file, line)) {
    if (line.rfind("## ", 0) == 0) {
      inCase = line.rfind("## " + heading, 0) == 0;
    } else if (inCase && !line.empty() && line[0] == ' ' && !records.empty()) {
      records.back() += line + "\n";
    } else if (inCase && !line.empty() && line[0] != '#') {
      records.push_back(line + "\n");
    }
  }
  return records;
}

// The record's time in milliseconds (its third field, microseconds since boot).
std::int64_t RecordMs(const std::string& record) {
  std::size_t first = record.find(',');
  std::size_t second = record.find(',', first + 1);
  return std::stoll(record.substr(second + 1)) / 1000;
}

struct Due {
  unsigned port;
  std::int64_t atMs;
  bool operator==(const Due& other) const { return port == other.port && atMs == other.atMs; }
};

void PrintTo(const Due& due, std::ostream* out) {
  *out << "ata" << due.port << " at " << due.atMs << " ms";
}

struct CapturedCase {
  const char* heading;
  std::vector<Due> due;  // each port that comes due, and when (the records' clock)
};

TEST(KernelLogCaptures, EachResetComesDueOnceItsErrorHandlingEnded) {
  const CapturedCase cases[] = {
      // A host rescan: the two disks' links come up again and are configured; the ports
      // without a disk stay down. No "EH complete": each is due after a quiet second.
      {"6.1 ahci host rescan", {{1, 3630 + RevalidatedQuietMs}, {2, 3959 + RevalidatedQuietMs}}},
      {"6.12 ahci host rescan", {{1, 5117 + RevalidatedQuietMs}, {2, 5440 + RevalidatedQuietMs}}},
      // A rescan of the parallel channels resets nothing and logs nothing.
      {"6.1 piix host rescan", {}},
      {"6.12 piix host rescan", {}},
      // A read that timed out: its "EH complete" makes the port due at once.
      {"6.1 ahci read timed out", {{1, 9351}}},
      {"6.12 ahci read timed out", {{1, 10950}}},
      {"6.1 piix read timed out", {{1, 10031}}},
      {"6.12 piix read timed out", {{1, 11292}}},
  };
  for (const CapturedCase& c : cases) {
    std::vector<std::string> records = CapturedRecords(c.heading);
    ASSERT_FALSE(records.empty()) << c.heading;
    // As the watcher's loop runs: work is taken when it comes due or when a record comes.
    ResetWatch watch = StartResetWatch();
    std::vector<Due> due;
    std::int64_t nextDueAt = NoDeadline;
    auto take = [&](std::int64_t now) {
      WatchWork work = TakeDueWork(watch, now);
      EXPECT_FALSE(work.checkAll) << c.heading;
      for (int p = 0; p < work.portCount; ++p) due.push_back(Due{work.ports[p], now});
      nextDueAt = work.nextDueAt;
    };
    for (const std::string& record : records) {
      while (nextDueAt != NoDeadline && nextDueAt <= RecordMs(record)) take(nextDueAt);
      NoteKernelRecord(watch, record.data(), record.size(), RecordMs(record));
      take(RecordMs(record));
    }
    while (nextDueAt != NoDeadline) take(nextDueAt);
    EXPECT_EQ(due, c.due) << c.heading;
  }
}

}  // namespace
