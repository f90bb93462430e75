// The whole run over a drive whose every reply and failure comes from the fuzzer: what is
// sent, in which order, and that the drive is closed exactly once.
//
// Input:
//   byte   setup: bit 0 the drive opens, bit 1 the output is a console, bits 7:2 the handle
//   byte   number of arguments (low 3 bits)
//   each argument: a byte whose low 3 bits pick "-dis", "-ena", "-stat", "-smart", "-fast",
//          "-dsk", a number (the next byte in decimal) or a text (a length byte, low 4 bits,
//          then that many bytes, one character each)
//   the rest: one reply per request, as fuzz_platform.h reads them
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "drive/ata_registers.h"
#include "frontend/command_line.h"
#include "frontend/entry.h"
#include "frontend/messages.h"
#include "fuzz_check.h"
#include "fuzz_platform.h"

namespace {

std::vector<std::wstring> ReadArguments(ByteStream& input) {
  static const wchar_t* const Words[] = {L"-dis", L"-ena", L"-stat", L"-smart", L"-fast", L"-dsk"};
  std::vector<std::wstring> arguments{L"kestrune"};
  int count = TakeByte(input) & 0x07;
  for (int i = 0; i < count; ++i) {
    int kind = TakeByte(input) & 0x07;
    if (kind < 6) {
      arguments.emplace_back(Words[kind]);
    } else if (kind == 6) {
      arguments.push_back(std::to_wstring(TakeByte(input)));
    } else {
      std::wstring text;
      int length = TakeByte(input) & 0x0F;
      for (int j = 0; j < length; ++j) text.push_back(static_cast<wchar_t>(TakeByte(input)));
      arguments.push_back(text);
    }
  }
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteStream input = OpenByteStream(data, size);
  std::uint8_t setup = TakeByte(input);
  std::vector<std::wstring> arguments = ReadArguments(input);
  std::vector<const wchar_t*> vector;
  for (const std::wstring& argument : arguments) vector.push_back(argument.c_str());
  int count = static_cast<int>(vector.size());

  // What the command line asks for, read on its own.
  CommandLine expected = CreateCommandLine();
  ReadCommandLine(count, vector.data(), expected);
  bool opens = count > 1 && expected.action != Action::None;
  bool changesApm = expected.action == Action::DisableApm || expected.action == Action::EnableApm;

  FuzzPlatform platform;
  platform.openSucceeds = (setup & 0x01) != 0;
  platform.console = (setup & 0x02) != 0;
  platform.handle = setup >> 2;
  platform.replies = &input;
  FUZZ_CHECK(RunTool(platform, count, vector.data()) == 0);
  // For looking at one input by hand: KESTRUNE_FUZZ_SHOW=1 run_action_fuzzer FILE
  if (std::getenv("KESTRUNE_FUZZ_SHOW") != nullptr) {
    std::fwrite(platform.output.data(), 1, platform.output.size(), stderr);
  }

  std::string banner(BannerText, BannerText + std::wcslen(BannerText));
  FUZZ_CHECK(platform.output.compare(0, banner.size() - 1, banner, 0, banner.size() - 1) == 0);
  FUZZ_CHECK(platform.openedPaths.size() == (opens ? 1u : 0u));
  if (opens) FUZZ_CHECK(platform.openedPaths[0] == expected.drivePath);

  // Closed exactly once when it was opened, never otherwise, and nothing sent after.
  bool opened = opens && platform.openSucceeds;
  FUZZ_CHECK(platform.closedHandles.size() == (opened ? 1u : 0u));
  if (opened) FUZZ_CHECK(platform.closedHandles[0] == platform.handle);
  if (!opened) FUZZ_CHECK(platform.requests.empty());

  // IDENTIFY first, then at most two more; SET FEATURES at most once and only to change APM.
  FUZZ_CHECK(platform.requests.size() <= 3);
  int setFeatures = 0;
  for (std::size_t i = 0; i < platform.requests.size(); ++i) {
    const FuzzRequest& request = platform.requests[i];
    FUZZ_CHECK(!request.afterClose);
    FUZZ_CHECK(request.drive == platform.handle);
    FUZZ_CHECK(request.inputLength == AtaHeaderSize && request.outputLength == AtaRequestSize);
    FUZZ_CHECK(request.bytesReturnedOnEntry == 0);
    std::uint8_t command = request.taskFile[TaskFileCommand];
    FUZZ_CHECK(i == 0 ? command == AtaCommandIdentifyDevice : command != AtaCommandIdentifyDevice);
    if (command != AtaCommandSetFeatures) continue;
    ++setFeatures;
    FUZZ_CHECK(changesApm);
    if (expected.action == Action::DisableApm) {
      FUZZ_CHECK(request.taskFile[TaskFileFeatures] == SetFeaturesDisableApm);
    } else {
      FUZZ_CHECK(request.taskFile[TaskFileFeatures] == SetFeaturesEnableApm);
      FUZZ_CHECK(request.taskFile[TaskFileSectorCount] == expected.apmLevel);
    }
  }
  FUZZ_CHECK(setFeatures <= 1);

  // One exit pause at most: a key wait, or the three-second pause after a change.
  FUZZ_CHECK(platform.keyWaits + platform.sleeps.size() <= 1);
  if (!platform.sleeps.empty()) {
    FUZZ_CHECK(platform.sleeps[0] == 3000);
    FUZZ_CHECK(changesApm && setFeatures == 1);
  }
  return 0;
}
