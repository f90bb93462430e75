// The kernel's log as the reset watcher reads it: any bytes, cut into records at each zero
// byte. A record's first byte moves the clock on (times 10 ms); a record of the one byte 0xFF
// is a read that found records lost. Each record is read again here by a reader written
// apart (regular expressions over strings), and the two must agree on every field and every
// line of libata's. Over the whole feed the watcher's decisions must hold: a port comes due
// only after a kernel record reset it, and once per reset; every kept disk is looked at only
// after records were lost, left out or more ports reset than it holds.
//
// Input: the records, zero bytes between them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "keep/kernel_log.h"
#include "keep/reset_watch.h"

namespace {

struct ExpectedRecord {
  bool read = false;
  bool fromKernel = false;
  std::uint64_t sequence = 0;
  std::string message;
};

ExpectedRecord DeriveRecord(const std::string& bytes) {
  static const std::regex header("^([0-9]{1,20}),([0-9]{1,20}),[^;]*;");
  ExpectedRecord expected;
  std::smatch match;
  if (!std::regex_search(bytes, match, header)) return expected;
  // Numbers of 20 digits may not fit; such records are left to the reader's own bound.
  if (match[1].length() == 20 || match[2].length() == 20) return expected;
  expected.read = true;
  expected.fromKernel = std::stoull(match[1].str()) < 8;
  expected.sequence = std::stoull(match[2].str());
  std::string rest = bytes.substr(static_cast<std::size_t>(match.length(0)));
  expected.message = rest.substr(0, rest.find('\n'));
  return expected;
}

AtaLogLine DeriveLine(const std::string& message) {
  static const std::regex port("^ata([1-9][0-9]{0,5})(\\.[0-9]{2})?: ([\\s\\S]*)$");
  if (message.rfind("ata", 0) == 0 && message.size() >= 21 &&
      message.compare(message.size() - 21, 21, " callbacks suppressed") == 0) {
    return AtaLogLine{AtaLogKind::Suppressed, 0};
  }
  std::smatch match;
  if (message.find('\n') != std::string::npos || !std::regex_match(message, match, port)) {
    return AtaLogLine{AtaLogKind::None, 0};
  }
  auto number = static_cast<unsigned>(std::stoul(match[1].str()));
  bool device = match[2].matched;
  std::string text = match[3].str();
  auto starts = [&](const char* prefix) { return text.rfind(prefix, 0) == 0; };
  if (starts("configured for ")) return AtaLogLine{AtaLogKind::Revalidated, number};
  if (starts("hard resetting link") || starts("soft resetting link") || starts("SATA link up ")) {
    return AtaLogLine{AtaLogKind::LinkReset, number};
  }
  if (!device && text == "EH complete") return AtaLogLine{AtaLogKind::Recovered, number};
  return AtaLogLine{AtaLogKind::None, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> records;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    records.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  ResetWatch watch = StartResetWatch();
  std::int64_t now = 0;
  std::map<unsigned, int> resetsNotDue;  // port -> reset lines since it last came due
  bool lossSinceCheck = false;
  bool sequenceKnown = false;
  std::uint64_t nextSequence = 0;
  for (const std::string& chunk : records) {
    if (chunk.empty()) continue;
    now += std::int64_t{10} * static_cast<unsigned char>(chunk[0]);
    if (chunk.size() == 1 && static_cast<unsigned char>(chunk[0]) == 0xFF) {
      NoteRecordsLost(watch, now);
      lossSinceCheck = true;
    } else {
      std::string record = chunk.substr(1);
      KernelRecord read;
      bool ok = ReadKernelRecord(record.data(), record.size(), read);
      ExpectedRecord expected = DeriveRecord(record);
      if (expected.read) {
        FUZZ_CHECK(ok);
        FUZZ_CHECK(read.fromKernel == expected.fromKernel);
        FUZZ_CHECK(read.sequence == expected.sequence);
        FUZZ_CHECK(std::string(read.message, read.messageLength) == expected.message);
      } else if (ok) {
        FUZZ_CHECK(read.message >= record.data() &&
                   read.message + read.messageLength <= record.data() + record.size());
      }
      if (ok) {
        AtaLogLine line = ReadAtaLogLine(read.message, read.messageLength);
        AtaLogLine derived = DeriveLine(std::string(read.message, read.messageLength));
        FUZZ_CHECK(line.kind == derived.kind);
        FUZZ_CHECK(line.port == derived.port);
        if (sequenceKnown && read.sequence > nextSequence) lossSinceCheck = true;
        if (!sequenceKnown || read.sequence >= nextSequence) {
          sequenceKnown = true;
          nextSequence = read.sequence + 1;
        }
        if (read.fromKernel && line.kind == AtaLogKind::Suppressed) lossSinceCheck = true;
        bool reset = line.kind == AtaLogKind::LinkReset || line.kind == AtaLogKind::Revalidated;
        if (read.fromKernel && reset) {
          ++resetsNotDue[line.port];
          // More ports waiting than the watcher holds: it checks every disk instead.
          int waiting = 0;
          for (const auto& port : resetsNotDue) waiting += port.second > 0 ? 1 : 0;
          if (waiting > WatchedPortsCapacity) lossSinceCheck = true;
        }
      }
      NoteKernelRecord(watch, record.data(), record.size(), now);
    }
    WatchWork work = TakeDueWork(watch, now);
    FUZZ_CHECK(work.portCount >= 0 && work.portCount <= WatchedPortsCapacity);
    FUZZ_CHECK(!work.checkAll || lossSinceCheck);
    FUZZ_CHECK(work.nextDueAt == NoDeadline || work.nextDueAt > now);
    for (int p = 0; p < work.portCount; ++p) {
      FUZZ_CHECK(resetsNotDue[work.ports[p]] > 0);
      for (int q = 0; q < p; ++q) FUZZ_CHECK(work.ports[q] != work.ports[p]);
      resetsNotDue[work.ports[p]] = 0;
    }
    // A check of every disk covers the ports due with it; those still waiting stay so.
    if (work.checkAll) lossSinceCheck = false;
  }
  return 0;
}
