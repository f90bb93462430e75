// A 362-byte SMART READ DATA block through the attribute table printer.
//
// Input: the block; a shorter input is padded with zeros, a longer one cut. The first
// byte past the block, when there is one, makes the output a console instead of a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "console/console_text.h"
#include "drive/drive_data.h"
#include "fake/fake_platform.h"
#include "fuzz_check.h"
#include "report/smart_attribute_names.h"
#include "report/smart_report.h"

namespace {

constexpr std::size_t LineWidth = 67;
const std::string LineEnd = "\r\r\n";  // the message's CR LF with its LF expanded

std::vector<std::string> SplitLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = output.find(LineEnd, start);
    if (end == std::string::npos) break;
    lines.push_back(output.substr(start, end - start));
    start = end + LineEnd.size();
  }
  FUZZ_CHECK(start == output.size());  // nothing after the last line end
  return lines;
}

std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; *text != L'\0'; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

// One attribute line, column by column: " %3d %-32s %6d %6d    " and 12 hex digits.
void CheckAttributeLine(const std::string& line, const SmartAttribute& attribute) {
  FUZZ_CHECK(line.size() == LineWidth);
  char expectedNumbers[64];
  std::snprintf(expectedNumbers, sizeof expectedNumbers, " %3d ", attribute.id);
  FUZZ_CHECK(line.compare(0, 5, expectedNumbers) == 0);

  std::string name = Narrow(FindSmartAttributeName(attribute.id));
  FUZZ_CHECK(!name.empty() && name.size() <= 32);
  FUZZ_CHECK(line.compare(5, name.size(), name) == 0);
  FUZZ_CHECK(line.compare(5 + name.size(), 33 - name.size(), std::string(33 - name.size(), ' ')) ==
             0);

  std::snprintf(expectedNumbers, sizeof expectedNumbers, "%6d %6d    ", attribute.current,
                attribute.worst);
  FUZZ_CHECK(line.compare(38, 17, expectedNumbers) == 0);
  for (int i = 0; i < 6; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", attribute.raw[i]);
    FUZZ_CHECK(line.compare(55 + 2 * static_cast<std::size_t>(i), 2, hex) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto smart = std::make_unique<SmartData>();  // exact size: a read past it is caught
  std::memcpy(smart.get(), data, size < sizeof(SmartData) ? size : sizeof(SmartData));

  FakePlatform platform;
  platform.console = size > sizeof(SmartData) && (data[sizeof(SmartData)] & 1) != 0;
  ConsoleText console;
  OpenConsoleText(console, platform);
  PrintSmartAttributes(console, *smart);
  FlushConsoleText(console);

  std::vector<std::string> lines = SplitLines(platform.output);
  FUZZ_CHECK(lines.size() >= 2);
  FUZZ_CHECK(lines[0] == "SMART Attributes:");
  FUZZ_CHECK(lines[1] == "  Id Name                               Curr  Worst             Raw");
  std::size_t line = 2;
  for (const SmartAttribute& attribute : smart->attributes) {
    if (attribute.id == 0) continue;
    FUZZ_CHECK(line < lines.size());
    CheckAttributeLine(lines[line++], attribute);
  }
  FUZZ_CHECK(line == lines.size());
  return 0;
}
