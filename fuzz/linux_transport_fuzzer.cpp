// The whole run on the Linux platform, its system calls replaced by a recording table whose
// every SG_IO reply comes from the fuzzer: the glue between a kernel's reply and the tool's
// reading of it.
//
// Input:
//   byte   action: the switch of the command line's table (ActionSwitches) at this byte
//          modulo the table's length, with the level N when the switch takes one
//   byte   N: the next byte modulo 255 (always a level the command line takes)
//   then one reply per SG_IO call, each
//     byte  flags: bit 0 the ioctl fails; bit 1 the data area is filled (512 bytes follow
//           the sense bytes)
//     byte  SCSI status
//     byte  host status
//     byte  driver status
//     byte  resid
//     byte  sb_len_wr
//     byte  count of sense bytes the "kernel" writes (up to 64), then those bytes
#include <fcntl.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "console/messages.h"
#include "drive/ata_registers.h"
#include "drive/ata_request.h"
#include "frontend/command_line.h"
#include "frontend/entry.h"
#include "fuzz_check.h"
#include "platform/linux/drive_device.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/recording_calls.h"

namespace {

constexpr std::size_t MaxCalls = 3;
constexpr std::size_t SenseCapacity = 64;

std::vector<SgIoReply> ReadReplies(ByteStream& input) {
  std::vector<SgIoReply> replies(MaxCalls);
  for (SgIoReply& reply : replies) {
    std::uint8_t flags = TakeByte(input);
    reply.result = (flags & 0x01) != 0 ? -1 : 0;
    reply.status = TakeByte(input);
    reply.hostStatus = TakeByte(input);
    reply.driverStatus = TakeByte(input);
    reply.resid = TakeByte(input);
    reply.senseLengthWritten = TakeByte(input);
    std::size_t count = TakeByte(input) % (SenseCapacity + 1);
    reply.sense.resize(count);
    TakeBytes(input, reply.sense.data(), count);
    if ((flags & 0x02) != 0) {
      reply.data.resize(AtaDataSize);
      TakeBytes(input, reply.data.data(), AtaDataSize);
    }
  }
  return replies;
}

struct Run {
  std::string output;
  LinuxCallScript script;
};

Run RunWith(const std::vector<const wchar_t*>& vector, const std::vector<SgIoReply>& replies) {
  LinuxCallScript& script = ResetLinuxCallScript();
  script.replies = replies;
  LinuxPlatform platform(RecordingLinuxCalls());
  FUZZ_CHECK(RunTool(platform, static_cast<int>(vector.size()) - 1, vector.data()) == 0);
  return Run{script.written, script};
}

bool Printed(const std::string& output, const wchar_t* text) {
  std::string narrow(text, text + std::wcslen(text));
  narrow = narrow.substr(0, narrow.find('\r'));
  return output.find(narrow) != std::string::npos;
}

// The sense bytes the transport may read: the buffer (zeroed, then written by the kernel) as
// far as the kernel says it wrote it.
std::vector<std::uint8_t> SenseSeen(const SgIoReply& reply) {
  if (reply.result != 0) return {};
  std::vector<std::uint8_t> buffer(SenseCapacity, 0);
  std::copy(reply.sense.begin(), reply.sense.end(), buffer.begin());
  std::size_t length = static_cast<std::size_t>(reply.senseLengthWritten);
  buffer.resize(length < SenseCapacity ? length : SenseCapacity);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteStream input = OpenByteStream(data, size);
  std::uint8_t action = TakeByte(input);
  std::wstring level = std::to_wstring(TakeByte(input) % (MaxApmLevel + 1));
  const ActionSwitch& chosen = ActionSwitches[action % std::size(ActionSwitches)];
  std::vector<const wchar_t*> vector = {L"kestrune", chosen.name};
  if (chosen.takesLevel) vector.push_back(level.c_str());
  vector.push_back(L"-fast");
  vector.push_back(nullptr);
  std::vector<SgIoReply> replies = ReadReplies(input);

  Run run = RunWith(vector, replies);
  const LinuxCallScript& script = run.script;
  // For looking at one input by hand: KESTRUNE_FUZZ_SHOW=1 linux_transport_fuzzer FILE
  if (std::getenv("KESTRUNE_FUZZ_SHOW") != nullptr) {
    std::fwrite(run.output.data(), 1, run.output.size(), stderr);
  }

  // Read-only, closed exactly once, and every request through the one descriptor.
  FUZZ_CHECK(script.openFlags.size() == 1);
  FUZZ_CHECK((script.openFlags[0] & O_ACCMODE) == O_RDONLY);
  FUZZ_CHECK(script.closes == std::vector<int>{script.openResult});
  FUZZ_CHECK(!script.ioctls.empty() && script.ioctls.size() <= MaxCalls);

  for (std::size_t i = 0; i < script.ioctls.size(); ++i) {
    const RecordedSgIo& io = script.ioctls[i];
    FUZZ_CHECK(io.fd == script.openResult && io.request == SG_IO && io.interfaceId == 'S');
    FUZZ_CHECK(io.cdb.size() == 16 && io.cdb[0] == 0x85);
    FUZZ_CHECK(io.timeout >= RequestTimeOutSeconds * 1000u);
    FUZZ_CHECK(io.hasSenseBuffer && io.senseCapacity >= 32);
    if (io.direction == SG_DXFER_FROM_DEV) {
      FUZZ_CHECK(io.transferLength == AtaDataSize && io.transferBuffer != nullptr);
    } else {
      FUZZ_CHECK(io.direction == SG_DXFER_NONE && io.transferLength == 0);
    }
    std::uint8_t command = io.cdb[14];
    const SgIoReply& reply = replies[i];

    // A reply without registers (too little sense for them, or deferred sense) never yields
    // the answer of a command that reads them.
    std::vector<std::uint8_t> seen = SenseSeen(reply);
    std::uint8_t code = !seen.empty() ? seen[0] & 0x7F : 0;
    bool mayCarryRegisters = seen.size() >= 14 && (code == 0x70 || code == 0x72);
    if (command == AtaCommandSmart && io.cdb[4] == SmartReturnStatus && !mayCarryRegisters) {
      FUZZ_CHECK(!Printed(run.output, SmartStatusOkText));
      FUZZ_CHECK(!Printed(run.output, SmartFailsDetectedText));
    }
    if (command == AtaCommandSetFeatures && !mayCarryRegisters) {
      FUZZ_CHECK(!Printed(run.output, ApmDisabledText) &&
                 !Printed(run.output, L"  APM is enabled"));
    }
    // A data-in command that moved less than its block has failed.
    if (io.direction == SG_DXFER_FROM_DEV && reply.resid != 0) {
      if (command == AtaCommandIdentifyDevice) {
        std::string banner(BannerText, BannerText + std::wcslen(BannerText) - 2);
        FUZZ_CHECK(run.output == banner + "\r\r\nGet HDD ID failed\r\r\n");
      } else {
        FUZZ_CHECK(!Printed(run.output, SmartTableTitle));
      }
    }
  }

  // A non-data reply that carries the drive's registers with ERR set and BSY clear never
  // yields that command's success text, whatever the other registers say.
  std::vector<SgIoReply> erred = replies;
  for (std::size_t call = 0; call < script.ioctls.size(); ++call) {
    if (script.ioctls[call].direction != SG_DXFER_NONE) continue;
    SgIoReply& reply = erred[call];
    std::uint8_t r[7] = {};
    for (std::size_t i = 0; i < 7 && i < reply.sense.size(); ++i) r[i] = reply.sense[i];
    std::uint8_t status = static_cast<std::uint8_t>((r[6] & ~AtaStatusBusy) | AtaStatusError);
    reply.result = 0;
    reply.status = 0x02;
    reply.hostStatus = 0;
    reply.driverStatus = 0x08;
    reply.sense = {0x72, 0x01, 0x00, 0x1d, 0,    0, 0,    0x0e, 0x09, 0x0c, 0,
                   r[0], 0,    r[1], 0,    r[2], 0, r[3], 0,    r[4], r[5], status};
    reply.senseLengthWritten = -1;
  }
  Run withError = RunWith(vector, erred);
  for (const RecordedSgIo& io : withError.script.ioctls) {
    if (io.direction != SG_DXFER_NONE) continue;
    if (io.cdb[14] == AtaCommandSmart) {
      FUZZ_CHECK(!Printed(withError.output, SmartStatusOkText));
      FUZZ_CHECK(!Printed(withError.output, SmartFailsDetectedText));
    } else {
      FUZZ_CHECK(!Printed(withError.output, ApmDisabledText));
      FUZZ_CHECK(!Printed(withError.output, L"  APM is enabled"));
    }
  }

  // SMART RETURN STATUS answered with the threshold-exceeded pair F4h/2Ch, and no error, is
  // reported as a failing drive, whatever the other registers say.
  std::vector<SgIoReply> exceeded = replies;
  for (std::size_t call = 0; call < script.ioctls.size(); ++call) {
    const RecordedSgIo& io = script.ioctls[call];
    if (io.cdb[14] != AtaCommandSmart || io.cdb[4] != SmartReturnStatus) continue;
    SgIoReply& reply = exceeded[call];
    std::uint8_t r[4] = {};
    for (std::size_t i = 0; i < 4 && i < reply.sense.size(); ++i) r[i] = reply.sense[i];
    std::uint8_t status = static_cast<std::uint8_t>(r[3] & ~(AtaStatusBusy | AtaStatusError));
    reply = SgIoReply{};
    reply.status = 0x02;
    reply.driverStatus = 0x08;
    reply.sense = {0x72, 0x01, 0x00, 0x1d, 0,    0, 0,    0x0e, 0x09, 0x0c, 0,
                   r[0], 0,    r[1], 0,    r[2], 0, 0xF4, 0,    0x2C, 0,    status};
    Run failing = RunWith(vector, exceeded);
    FUZZ_CHECK(Printed(failing.output, SmartFailsDetectedText));
    FUZZ_CHECK(!Printed(failing.output, SmartStatusOkText));
  }

  // Sense bytes past the additional length, or past what the kernel said it wrote, are not
  // the reply: changing them changes nothing.
  std::vector<SgIoReply> changed = replies;
  bool anyChange = false;
  for (SgIoReply& reply : changed) {
    std::vector<std::uint8_t> seen = SenseSeen(reply);
    std::size_t keep = seen.size();
    if (keep >= 8 && 8u + seen[7] < keep) keep = 8u + seen[7];
    for (std::size_t i = keep; i < reply.sense.size(); ++i) {
      reply.sense[i] = static_cast<std::uint8_t>(~reply.sense[i]);
      anyChange = true;
    }
  }
  if (anyChange) FUZZ_CHECK(RunWith(vector, changed).output == run.output);
  return 0;
}
