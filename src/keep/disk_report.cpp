/*
 * Turns one ApplyOutcome into one log line and its priority. ReportDisk writes the "name (node): "
 * prefix, then a switch on the result fills in the rest. After a reset, ReportAfterReset gets the
 * first try at the wording, and the outcomes it declines fall through to the ordinary switch.
 */
#include "keep/disk_report.h"

#include <cstdio>

#include "keep/disk_job.h"

namespace {

// "WORD 128", or "off".
LevelText DescribeLevelAs(const KeptLevel& level, const char* word) {
  // The longest text for a three-digit level, "level 254", takes ten bytes with its terminator,
  // within the 16 of LevelText. `given` is not looked at, so a caller must print the text only
  // where the level is known.
  LevelText described{};
  if (level.off) {
    std::snprintf(described.text, sizeof described.text, "off");
  } else {
    std::snprintf(described.text, sizeof described.text, "%s %u", word, unsigned{level.level});
  }
  return described;
}

// The line after a reset the kernel made without an event, for the outcomes that differ.
bool ReportAfterReset(const DiskLine& disk, const KeptLevel& sent, const ApplyOutcome& outcome,
                      char* rest, std::size_t room, LogPriority& priority) {
  const char* battery = disk.onBattery ? " on battery" : "";
  LevelText wanted = DescribeLevel(sent);
  LevelText found = DescribeLevelAs(outcome.before, "at");  // what it was found at
  switch (outcome.result) {
    case ApplyResult::Set:
      priority = LogPriority::Info;
      // For a disk found at 128 and set to 254 on battery this gives "found at 128 after a reset,
      // level 254 set on battery".
      if (sent.off) {
        std::snprintf(rest, room, "found %s after a reset, APM switched off%s", found.text,
                      battery);
      } else {
        std::snprintf(rest, room, "found %s after a reset, %s set%s", found.text, wanted.text,
                      battery);
      }
      return true;
    case ApplyResult::AlreadySet:
      priority = LogPriority::Info;
      std::snprintf(rest, room, "still %s after a reset", sent.off ? "off" : wanted.text);
      return true;
    case ApplyResult::LeftAsleep:
      // A warning, unlike the ordinary LeftAsleep: the reset lost the level and the disk stays
      // without it for now.
      priority = LogPriority::Warning;
      std::snprintf(rest, room, "in standby after a reset: not woken, set at its next event");
      return true;
    default:
      // Neither `rest` nor `priority` has been written at this point, so the caller can go on as
      // if this had not been called.
      return false;
  }
}

}  // namespace

LevelText DescribeLevel(const KeptLevel& level) {
  return DescribeLevelAs(level, "level");
}

void ReportDisk(const KeepSystem& system, const DiskLine& disk, const KeptLevel& sent,
                const ApplyOutcome& outcome) {
  char line[LogLineCapacity];
  int used = std::snprintf(line, sizeof line, "%s (%s): ", disk.name, disk.node);
  std::size_t at = used > 0 ? static_cast<std::size_t>(used) : 0;
  // snprintf returns the length it wanted, not what it wrote. A prefix of 700 characters would put
  // `at` past the 640-byte buffer; held to 639 it leaves `room` at 1, and the later writes add
  // only a terminator.
  if (at >= sizeof line) at = sizeof line - 1;
  char* rest = line + at;
  std::size_t room = sizeof line - at;
  const char* battery = disk.onBattery ? " on battery" : "";
  LevelText wanted = DescribeLevel(sent);
  // Built for every outcome, but printed only where the first IDENTIFY answered; likewise `after`
  // is printed only for NotTaken, which needs a read-back.
  LevelText before = DescribeLevel(outcome.before);
  LevelText after = DescribeLevel(outcome.after);
  // Failures keep this priority; only the cases that count as success lower it to Info.
  LogPriority priority = LogPriority::Error;
  if (disk.afterReset && ReportAfterReset(disk, sent, outcome, rest, room, priority)) {
    Log(system, priority, line);
    return;
  }
  switch (outcome.result) {
    case ApplyResult::Set:
      priority = LogPriority::Info;
      if (sent.off) {
        std::snprintf(rest, room, "APM switched off%s (was %s)", battery, before.text);
      } else {
        std::snprintf(rest, room, "APM %s set%s (was %s)", wanted.text, battery, before.text);
      }
      break;
    case ApplyResult::AlreadySet:
      priority = LogPriority::Info;
      if (sent.off) {
        std::snprintf(rest, room, "APM already off%s", battery);
      } else {
        std::snprintf(rest, room, "APM %s already set%s", wanted.text, battery);
      }
      break;
    // Reached only when the remembered level equals the one wanted: the other way to be left
    // asleep, `neverWake`, comes with a reset and was reported above.
    case ApplyResult::LeftAsleep:
      priority = LogPriority::Info;
      std::snprintf(rest, room, "in standby, not woken: APM %s%s was set before it slept",
                    wanted.text, battery);
      break;
    case ApplyResult::NotTaken:
      std::snprintf(rest, room, "APM %s%s not taken: the disk reports %s (was %s)", wanted.text,
                    battery, after.text, before.text);
      break;
    case ApplyResult::ApmNotSupported:
      std::snprintf(rest, room, "not set: APM is not supported");
      break;
    case ApplyResult::Aborted:
      std::snprintf(rest, room, "APM %s%s not set: the disk aborted the command (was %s)",
                    wanted.text, battery, before.text);
      break;
    case ApplyResult::TimedOut:
      // `before` is given only if the first IDENTIFY answered, so here the timeout hit SET
      // FEATURES. Otherwise it hit that IDENTIFY and there is no old level to name.
      if (outcome.before.given) {
        std::snprintf(rest, room, "APM %s%s not set: the disk timed out (was %s)", wanted.text,
                      battery, before.text);
      } else {
        std::snprintf(rest, room, "not set: the disk timed out");
      }
      break;
    case ApplyResult::NoAnswer:
      std::snprintf(rest, room, "not set: the disk did not answer");
      break;
    case ApplyResult::NoReadBack:
      std::snprintf(rest, room, "APM %s%s sent, but the disk did not answer when read back",
                    wanted.text, battery);
      break;
    // An empty `otherName` means the disk's fields made no name, so a fixed phrase fills the
    // brackets.
    case ApplyResult::OtherDisk:
      std::snprintf(rest, room, "not set: the device is now another disk (%s)",
                    outcome.otherName[0] != '\0' ? outcome.otherName : "its IDENTIFY differs");
      break;
  }
  Log(system, priority, line);
}
