// kestrune-apply's command line: each mode alone, a device only where a mode takes one, and
// everything else refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keep/apply_run.h"

namespace {

// Runs a table of command lines through ReadKeepArguments and compares whether each is accepted
// and which mode, device and file come out. File is passed in as the default path, and is expected
// back wherever a row has no --config. ModeOf turns the mode flags into one string, so a single
// comparison finds both a missing flag and an extra one. For a refused row only the return value
// is checked.
constexpr char File[] = "/etc/kestrune.conf";

struct ArgumentsCase {
  std::vector<const char*> arguments;  // after the program's name
  bool accepted;
  // When accepted: the mode set ("" for a plain run), the device and the file.
  std::string mode;
  // Null when no device is expected. EXPECT_STREQ takes two nulls as equal but tells null from an
  // empty string.
  const char* device;
  const char* file;
};

// Separate ifs, not a chain of else: two flags set together give a word such as "checkstatus",
// which matches no row.
std::string ModeOf(const KeepOptions& options) {
  std::string mode;
  if (options.check) mode += "check";
  if (options.status) mode += "status";
  if (options.powerChange) mode += "power-change";
  if (options.afterReset) mode += "after-reset";
  if (options.watch) mode += "watch";
  return mode;
}

TEST(KeepArguments, EachModeAloneAndADeviceOnlyWhereItIsTaken) {
  // The same mode twice is accepted but two different ones are not, and a device may stand before
  // or after its mode.
  const ArgumentsCase cases[] = {
      {{}, true, "", nullptr, File},
      {{"/dev/sda"}, true, "", "/dev/sda", File},
      {{"--config", "/tmp/k.conf", "/dev/sda"}, true, "", "/dev/sda", "/tmp/k.conf"},
      {{"--check"}, true, "check", nullptr, File},
      {{"--status", "--config", "/tmp/k.conf"}, true, "status", nullptr, "/tmp/k.conf"},
      {{"--power-change"}, true, "power-change", nullptr, File},
      {{"--after-reset", "/dev/sdb"}, true, "after-reset", "/dev/sdb", File},
      {{"/dev/sdb", "--after-reset"}, true, "after-reset", "/dev/sdb", File},
      {{"--watch"}, true, "watch", nullptr, File},
      {{"--check", "--check"}, true, "check", nullptr, File},
      // Refused.
      {{"--after-reset"}, false, "", nullptr, nullptr},
      {{"--status", "/dev/sda"}, false, "", nullptr, nullptr},
      {{"--check", "/dev/sda"}, false, "", nullptr, nullptr},
      {{"--power-change", "/dev/sda"}, false, "", nullptr, nullptr},
      {{"--watch", "/dev/sda"}, false, "", nullptr, nullptr},
      {{"--check", "--status"}, false, "", nullptr, nullptr},
      {{"--after-reset", "/dev/sda", "--watch"}, false, "", nullptr, nullptr},
      {{"/dev/sda", "/dev/sdb"}, false, "", nullptr, nullptr},
      {{"sda"}, false, "", nullptr, nullptr},
      {{"--config"}, false, "", nullptr, nullptr},
      {{"--bogus"}, false, "", nullptr, nullptr},
  };
  for (const ArgumentsCase& c : cases) {
    // The program's name fills argv[0], so the row without arguments still passes a count of 1.
    std::vector<const char*> argv{"kestrune-apply"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(" ") + argument;
    // New for each row, so no flag or path carries over from the row before.
    KeepOptions options;
    bool accepted = ReadKeepArguments(static_cast<int>(argv.size()), argv.data(), File, options);
    ASSERT_EQ(accepted, c.accepted) << shown;
    if (!accepted) continue;
    EXPECT_EQ(ModeOf(options), c.mode) << shown;
    EXPECT_STREQ(options.deviceNode, c.device) << shown;
    EXPECT_STREQ(options.configPath, c.file) << shown;
  }
}

}  // namespace
