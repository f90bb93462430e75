#include "keep/kernel_log.h"

#include <cstring>

namespace {

// The ports' numbers come from a counter that only grows; more digits than this is no port.
constexpr unsigned MaxPortDigits = 6;

struct Text {
  const char* at;
  std::size_t length;
};

bool StartsWith(Text text, const char* prefix) {
  std::size_t length = std::strlen(prefix);
  return text.length >= length && std::memcmp(text.at, prefix, length) == 0;
}

bool EndsWith(Text text, const char* suffix) {
  std::size_t length = std::strlen(suffix);
  return text.length >= length && std::memcmp(text.at + text.length - length, suffix, length) == 0;
}

Text After(Text text, std::size_t count) {
  return Text{text.at + count, text.length - count};
}

// Reads a decimal number at the front of `text` into `value`; the count of digits read, or 0
// when there are none or more than `maxDigits`.
std::size_t ReadDecimal(Text text, unsigned maxDigits, std::uint64_t& value) {
  value = 0;
  std::size_t digits = 0;
  while (digits < text.length && text.at[digits] >= '0' && text.at[digits] <= '9') {
    if (digits == maxDigits) return 0;
    value = value * 10 + static_cast<std::uint64_t>(text.at[digits] - '0');
    ++digits;
  }
  return digits;
}

// The fields before ';' are numbers separated by ','; the first two are the priority and
// the sequence number.
constexpr unsigned MaxFieldDigits = 20;

}  // namespace

bool ReadKernelRecord(const char* bytes, std::size_t size, KernelRecord& record) {
  record = KernelRecord{false, 0, nullptr, 0};
  Text text{bytes, size};
  std::uint64_t priority = 0;
  std::size_t digits = ReadDecimal(text, MaxFieldDigits, priority);
  if (digits == 0 || digits == text.length || text.at[digits] != ',') return false;
  text = After(text, digits + 1);
  std::uint64_t sequence = 0;
  digits = ReadDecimal(text, MaxFieldDigits, sequence);
  if (digits == 0 || digits == text.length || text.at[digits] != ',') return false;
  const void* semicolon = std::memchr(text.at, ';', text.length);
  if (semicolon == nullptr) return false;
  const char* message = static_cast<const char*>(semicolon) + 1;
  std::size_t rest = size - static_cast<std::size_t>(message - bytes);
  const void* lineEnd = std::memchr(message, '\n', rest);
  // The facility is the priority's bits above the level's three. A process's write to
  // /dev/kmsg gets facility 1 (user) unless it names another, and it cannot name 0.
  record.fromKernel = priority >> 3 == 0;
  record.sequence = sequence;
  record.message = message;
  record.messageLength =
      lineEnd == nullptr ? rest
                         : static_cast<std::size_t>(static_cast<const char*>(lineEnd) - message);
  return true;
}

AtaLogLine ReadAtaLogLine(const char* message, std::size_t length) {
  Text text{message, length};
  AtaLogLine none{AtaLogKind::None, 0};
  if (!StartsWith(text, "ata")) return none;
  // libata's rate-limited reports name their function ("ata_eh_link_report: 4 callbacks
  // suppressed"), not the port; their lines are lost, whichever port they were about.
  if (EndsWith(text, " callbacks suppressed")) return AtaLogLine{AtaLogKind::Suppressed, 0};
  text = After(text, 3);
  std::uint64_t port = 0;
  std::size_t digits = ReadDecimal(text, MaxPortDigits, port);
  if (digits == 0 || text.at[0] == '0') return none;
  text = After(text, digits);
  bool device = false;
  if (StartsWith(text, ".")) {
    // ataN.DD: a device of the port (00 and 01 on a parallel channel), or a link behind a
    // port multiplier; either way a reset of port N.
    std::uint64_t number = 0;
    if (ReadDecimal(After(text, 1), 2, number) != 2) return none;
    text = After(text, 3);
    device = true;
  }
  if (!StartsWith(text, ": ")) return none;
  text = After(text, 2);
  auto found = static_cast<unsigned>(port);
  if (StartsWith(text, "configured for ")) return AtaLogLine{AtaLogKind::Revalidated, found};
  if (StartsWith(text, "hard resetting link") || StartsWith(text, "soft resetting link") ||
      StartsWith(text, "SATA link up ")) {
    return AtaLogLine{AtaLogKind::LinkReset, found};
  }
  // The port's own line: a device's or a link's never ends its error handling.
  if (!device && text.length == std::strlen("EH complete") && StartsWith(text, "EH complete")) {
    return AtaLogLine{AtaLogKind::Recovered, found};
  }
  return none;
}
