// The argument vector: any arguments of any bytes, through the widening of the Linux entry,
// ReadCommandLine and the whole run with a drive that cannot be opened.
//
// Input: the argument bytes, separated by 0x00 bytes, widened as the Linux entry does it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/messages.h"
#include "fake/fake_platform.h"
#include "frontend/command_line.h"
#include "frontend/entry.h"
#include "fuzz_check.h"
#include "platform/posix/argument_text.h"

namespace {

constexpr std::size_t MaxArguments = 64;

// The argument bytes as the Linux entry hands them to the tool.
std::vector<std::string> SplitArguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0x00) {
      if (arguments.size() == MaxArguments) break;
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  return arguments;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Every byte sequence gives text: its UTF-8 reading when it is valid UTF-8, else one
// character per byte. Either way ASCII stays as it is.
std::wstring CheckedWiden(const std::string& bytes) {
  std::wstring wide(bytes.size() + 1, L'#');
  std::size_t length = WidenArgument(bytes.c_str(), wide.data());
  FUZZ_CHECK(length <= bytes.size() && wide[length] == L'\0');
  wide.resize(length);
  FUZZ_CHECK(wide.size() <= bytes.size() && wide.empty() == bytes.empty());
  std::string encoded;
  for (wchar_t c : wide) {
    auto code = static_cast<char32_t>(c);
    FUZZ_CHECK(code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF));
    AppendUtf8(encoded, code);
  }
  if (encoded != bytes) {
    FUZZ_CHECK(wide.size() == bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      FUZZ_CHECK(wide[i] == static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
    }
  }
  return wide;
}

bool SameName(const std::wstring& argument, const wchar_t* name) {
  std::size_t length = std::wcslen(name);
  if (argument.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    wchar_t c = argument[i];
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    if (c != name[i]) return false;
  }
  return true;
}

bool AnyArgumentIs(const std::vector<std::wstring>& arguments, const wchar_t* name) {
  for (const std::wstring& argument : arguments) {
    if (SameName(argument, name)) return true;
  }
  return false;
}

// True when some occurrence of `name` is followed by an all-digit value equal to `value`.
bool SomeOptionHasValue(const std::vector<std::wstring>& arguments, const wchar_t* name,
                        long long value) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (!SameName(arguments[i], name)) continue;
    const std::wstring& text = arguments[i + 1];
    if (text.empty()) continue;
    long long number = 0;
    bool digits = true;
    for (wchar_t c : text) {
      if (c < L'0' || c > L'9') {
        digits = false;
        break;
      }
      if (number < 10000000000LL) number = number * 10 + (c - L'0');
    }
    if (digits && number == value) return true;
  }
  return false;
}

struct Selected {
  Action action;
  std::wstring drivePath;
};

Selected CheckCommandLine(const std::vector<std::wstring>& arguments, int count,
                          const wchar_t* const* vector) {
  CommandLine commandLine = CreateCommandLine();
  ReadCommandLine(count, vector, commandLine);

  int action = static_cast<int>(commandLine.action);
  FUZZ_CHECK(action >= 0 && action <= 4);
  FUZZ_CHECK(commandLine.driveIndex >= 0 && commandLine.driveIndex <= MaxDriveIndex);
  std::wstring path = DefaultDrivePath;
  path.back() = static_cast<wchar_t>(L'0' + commandLine.driveIndex);
  FUZZ_CHECK(std::wcsncmp(commandLine.drivePath, path.c_str(), DrivePathCapacity) == 0);

  // What was selected is backed by the arguments ([0] is the program's name).
  std::vector<std::wstring> given(arguments.begin() + 1, arguments.end());
  FUZZ_CHECK(commandLine.fast == AnyArgumentIs(given, L"-fast"));
  FUZZ_CHECK((commandLine.action == Action::SmartReport) == AnyArgumentIs(given, L"-smart"));
  if (commandLine.action == Action::ShowApmStatus) FUZZ_CHECK(AnyArgumentIs(given, L"-stat"));
  if (commandLine.action == Action::DisableApm) FUZZ_CHECK(AnyArgumentIs(given, L"-dis"));
  if (commandLine.action == Action::EnableApm) {
    FUZZ_CHECK(commandLine.apmLevel <= MaxApmLevel);
    FUZZ_CHECK(SomeOptionHasValue(given, L"-ena", commandLine.apmLevel));
  }
  if (commandLine.driveIndex != 0) {
    FUZZ_CHECK(SomeOptionHasValue(given, L"-dsk", commandLine.driveIndex));
  }

  std::uint16_t level = 0xBEEF;
  Action selected = SelectAction(count, vector, level);
  FUZZ_CHECK(selected == commandLine.action);
  FUZZ_CHECK(selected == Action::EnableApm ? level == commandLine.apmLevel : level == 0xBEEF);

  for (const wchar_t* key : {L"-dsk", L"-ena", L"-fast", L"-dis"}) {
    int found = FindSwitch(count, vector, key);
    FUZZ_CHECK(found == -1 || (found >= 1 && found < count));
    std::int32_t value = -7;
    found = FindNumericOption(count, vector, key, value);
    FUZZ_CHECK(found == -1 ? value == -7 : (found >= 1 && found < count - 1 && value >= 0));
  }
  return Selected{commandLine.action, commandLine.drivePath};
}

CommandLine Read(const std::vector<std::wstring>& arguments) {
  std::vector<const wchar_t*> vector;
  for (const std::wstring& argument : arguments) vector.push_back(argument.c_str());
  CommandLine commandLine = CreateCommandLine();
  ReadCommandLine(static_cast<int>(vector.size()), vector.data(), commandLine);
  return commandLine;
}

bool Same(const CommandLine& a, const CommandLine& b) {
  return a.action == b.action && a.apmLevel == b.apmLevel && a.driveIndex == b.driveIndex &&
         a.fast == b.fast && std::wcsncmp(a.drivePath, b.drivePath, DrivePathCapacity) == 0;
}

// Changes to the command line whose effect is known without reading it: `where` picks a
// place among the arguments, `number` a value.
void CheckChanges(const std::vector<std::wstring>& arguments, std::size_t where,
                  std::size_t number) {
  CommandLine original = Read(arguments);
  std::vector<std::wstring> given(arguments.begin() + 1, arguments.end());

  // -smart anywhere selects the SMART report.
  std::vector<std::wstring> withSmart = arguments;
  withSmart.insert(withSmart.begin() + 1 + static_cast<std::ptrdiff_t>(where % arguments.size()),
                   L"-smart");
  FUZZ_CHECK(Read(withSmart).action == Action::SmartReport);

  // The first -ena decides: a second one at the end changes nothing.
  if (AnyArgumentIs(given, L"-ena")) {
    std::vector<std::wstring> twice = arguments;
    twice.push_back(L"-ena");
    twice.push_back(std::to_wstring(number % 300));
    FUZZ_CHECK(Same(Read(twice), original));
  }

  // Switch names ignore ASCII case.
  std::vector<std::wstring> upper = arguments;
  for (std::wstring& argument : upper) {
    for (wchar_t& c : argument) {
      if (c >= L'a' && c <= L'z') c = c - L'a' + L'A';
    }
  }
  FUZZ_CHECK(Same(Read(upper), original));

  // -fast at the end closes at once and changes nothing else.
  std::vector<std::wstring> fast = arguments;
  fast.push_back(L"-fast");
  CommandLine withFast = Read(fast);
  FUZZ_CHECK(withFast.fast);
  withFast.fast = original.fast;
  FUZZ_CHECK(Same(withFast, original));
}

// The whole run with a drive that cannot be opened: nothing but the open is asked of it.
void CheckRun(int count, const wchar_t* const* vector, const Selected& selected) {
  FakePlatform platform;
  platform.openSucceeds = false;
  FUZZ_CHECK(RunTool(platform, count, vector) == 0);
  bool opens = count > 1 && selected.action != Action::None;
  FUZZ_CHECK(platform.openedPaths.size() == (opens ? 1u : 0u));
  if (opens) FUZZ_CHECK(platform.openedPaths[0] == selected.drivePath);
  FUZZ_CHECK(platform.requests.empty() && platform.closedHandles.empty());
  FUZZ_CHECK(static_cast<std::size_t>(platform.keyWaits) + platform.sleeps.size() <= 1);
  FUZZ_CHECK(platform.sleeps.empty());  // no run without a drive succeeds
  std::string banner(BannerText, BannerText + std::wcslen(BannerText));
  FUZZ_CHECK(platform.output.compare(0, banner.size() - 1, banner, 0, banner.size() - 1) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    // No program name at all, then the name alone.
    const wchar_t* vector[] = {L"kestrune", nullptr};
    CheckRun(0, vector, Selected{Action::None, L""});
    CheckRun(1, vector, Selected{Action::None, L""});
    return 0;
  }
  std::vector<std::wstring> arguments{L"kestrune"};
  for (const std::string& bytes : SplitArguments(data, size)) {
    arguments.push_back(CheckedWiden(bytes));
  }
  // Exactly as many entries as the count, so a read past the vector is caught.
  std::vector<const wchar_t*> vector;
  for (const std::wstring& argument : arguments) vector.push_back(argument.c_str());
  int count = static_cast<int>(vector.size());
  Selected selected = CheckCommandLine(arguments, count, vector.data());
  CheckRun(count, vector.data(), selected);
  CheckChanges(arguments, data[0], size);
  return 0;
}
