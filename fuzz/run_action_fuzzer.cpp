// The whole run over a drive whose every reply and failure comes from the fuzzer: what is
// sent, in which order, and that the drive is closed exactly once.
//
// Input:
//   byte   setup: bit 0 the drive opens, bit 1 the output is a console, bits 7:2 the handle
//   byte   number of arguments (low 3 bits)
//   each argument: a byte that picks, modulo the number of switches plus two, a switch (the
//          command line's ActionSwitches in order, then -dsk and -fast), a number (the next
//          byte in decimal) or a text (a length byte, low 4 bits, then that many bytes, one
//          character each)
//   the rest: one reply per request, each
//     byte  kind: bits 1:0 the call's result (0 failed, 1, -1, 0x40000000: all non-zero
//           values mean carried out); bit 2 the platform writes CurrentTaskFile back;
//           bit 3 the data area is filled
//     8     the registers written back (only with bit 2)
//     512   the data area (only with bit 3)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "console/messages.h"
#include "drive/ata_registers.h"
#include "fake/fake_platform.h"
#include "frontend/command_line.h"
#include "frontend/entry.h"
#include "fuzz_check.h"

namespace {

constexpr std::uint8_t ReplyWritesRegisters = 0x04;
constexpr std::uint8_t ReplyFillsData = 0x08;
// The most requests a run sends: IDENTIFY and up to two more. A request beyond the replies
// fails, and the checks below catch it.
constexpr std::size_t MaxRequests = 3;

std::vector<FakeReply> ReadReplies(ByteStream& input) {
  constexpr int Results[] = {0, 1, -1, 0x40000000};
  std::vector<FakeReply> replies(MaxRequests);
  for (FakeReply& reply : replies) {
    std::uint8_t kind = TakeByte(input);
    reply.result = Results[kind & 0x03];
    reply.writesRegisters = (kind & ReplyWritesRegisters) != 0;
    if (reply.writesRegisters) TakeBytes(input, reply.registers, TaskFileSize);
    // Fills the whole data area, as the real transports may: the buffer must hold it.
    reply.fillsData = (kind & ReplyFillsData) != 0;
    if (reply.fillsData) TakeBytes(input, reply.data, AtaDataSize);
  }
  return replies;
}

std::vector<std::wstring> ReadArguments(ByteStream& input) {
  std::vector<const wchar_t*> words;
  for (const ActionSwitch& row : ActionSwitches) words.push_back(row.name);
  words.push_back(DriveSwitch);
  words.push_back(FastSwitch);
  std::vector<std::wstring> arguments{L"kestrune"};
  int count = TakeByte(input) & 0x07;
  for (int i = 0; i < count; ++i) {
    std::size_t kind = TakeByte(input) % (words.size() + 2);
    if (kind < words.size()) {
      arguments.emplace_back(words[kind]);
    } else if (kind == words.size()) {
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

std::string Narrow(const wchar_t* text) {
  return std::string(text, text + std::wcslen(text));
}

// The text, as far as its first line end, appears in the output.
bool Printed(const FakePlatform& platform, const wchar_t* text) {
  std::string narrow = Narrow(text);
  narrow = narrow.substr(0, narrow.find('\r'));
  return platform.output.find(narrow) != std::string::npos;
}

// What the tool prints only when this command succeeded.
std::vector<const wchar_t*> SuccessTexts(const std::uint8_t* taskFile) {
  switch (taskFile[TaskFileCommand]) {
    case AtaCommandIdentifyDevice:
      return {L" Drive", SmartSupportedText, SmartNotSupportedText, ApmSupportedText,
              ApmNotSupportedText};
    case AtaCommandSetFeatures:
      return {ApmDisabledText, L"  APM is enabled"};
    case AtaCommandSmart:
      if (taskFile[TaskFileFeatures] == SmartReturnStatus) {
        return {SmartStatusOkText, SmartFailsDetectedText};
      }
      return {SmartTableTitle};
    default:
      return {};
  }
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

  FakePlatform platform;
  platform.openSucceeds = (setup & 0x01) != 0;
  platform.console = (setup & 0x02) != 0;
  platform.handle = setup >> 2;
  platform.replies = ReadReplies(input);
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
  bool closed = false;
  for (const std::string& event : platform.events) {
    if (event == "close") closed = true;
    FUZZ_CHECK(!closed || event != "request");
  }

  // IDENTIFY first, then at most two more; SET FEATURES at most once and only to change APM.
  FUZZ_CHECK(platform.requests.size() <= MaxRequests);
  int setFeatures = 0;
  for (std::size_t i = 0; i < platform.requests.size(); ++i) {
    const SentRequest& request = platform.requests[i];
    FUZZ_CHECK(request.drive == platform.handle);
    FUZZ_CHECK(request.inputLength == AtaHeaderSize && request.outputLength == AtaRequestSize);
    FUZZ_CHECK(request.bytesReturnedOnEntry == 0);
    const std::uint8_t* taskFile = request.bytes + offsetof(AtaRequestHeader, CurrentTaskFile);
    std::uint8_t command = taskFile[TaskFileCommand];
    FUZZ_CHECK(i == 0 ? command == AtaCommandIdentifyDevice : command != AtaCommandIdentifyDevice);
    if (command != AtaCommandSetFeatures) continue;
    ++setFeatures;
    FUZZ_CHECK(changesApm);
    if (expected.action == Action::DisableApm) {
      FUZZ_CHECK(taskFile[TaskFileFeatures] == SetFeaturesDisableApm);
    } else {
      FUZZ_CHECK(taskFile[TaskFileFeatures] == SetFeaturesEnableApm);
      FUZZ_CHECK(taskFile[TaskFileSectorCount] == expected.apmLevel);
    }
  }
  FUZZ_CHECK(setFeatures <= 1);

  // A command that failed, by the call's result or by ERR set with BSY clear in the registers
  // written back, never yields its success text.
  for (std::size_t i = 0; i < platform.requests.size() && i < platform.replies.size(); ++i) {
    const FakeReply& reply = platform.replies[i];
    bool driveError = reply.writesRegisters && (reply.registers[TaskFileStatus] &
                                                (AtaStatusBusy | AtaStatusError)) == AtaStatusError;
    if (reply.result != 0 && !driveError) continue;
    const std::uint8_t* taskFile =
        platform.requests[i].bytes + offsetof(AtaRequestHeader, CurrentTaskFile);
    for (const wchar_t* text : SuccessTexts(taskFile)) FUZZ_CHECK(!Printed(platform, text));
  }

  // One exit pause at most: a key wait, or the three-second pause after a change.
  FUZZ_CHECK(static_cast<std::size_t>(platform.keyWaits) + platform.sleeps.size() <= 1);
  if (!platform.sleeps.empty()) {
    FUZZ_CHECK(platform.sleeps[0] == 3000);
    FUZZ_CHECK(changesApm && setFeatures == 1);
  }
  return 0;
}
