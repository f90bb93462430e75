#include "platform/linux/linux_platform.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake/capture_files.h"
#include "fake/expected_output.h"
#include "frontend/entry.h"
#include "recording_calls.h"

namespace {

using Log = std::vector<std::string>;

const std::string Message = "0123456789abcdef";

std::string WriteThrough(const std::vector<WriteStep>& steps, short pollEvents = POLLOUT) {
  LinuxCallScript& script = ResetLinuxCallScript();
  script.writeSteps = steps;
  script.pollEvents = pollEvents;
  LinuxPlatform platform(RecordingLinuxCalls());
  platform.WriteOutput(Message.data(), Message.size());
  return script.written;
}

TEST(LinuxPlatformOutput, NonBlockingOutputWaitsForRoomInsteadOfDropping) {
  std::string written = WriteThrough({{4, 0}, {0, EAGAIN}, {0, EWOULDBLOCK}, {5, 0}});
  EXPECT_EQ(written, Message);
  std::string wait = "poll 1 " + std::to_string(POLLOUT) + " -1";
  EXPECT_EQ(LinuxScript().outputLog,
            (Log{"write 1 16", "write 1 12", wait, "write 1 12", wait, "write 1 12", "write 1 7"}));
}

TEST(LinuxPlatformOutput, OtherFailuresDropTheRest) {
  struct Case {
    const char* name;
    std::vector<WriteStep> steps;
    short pollEvents;
    std::string written;
  } cases[] = {
      {"interrupted: tried again", {{3, 0}, {0, EINTR}}, POLLOUT, Message},
      {"reader gone", {{3, 0}, {0, EPIPE}}, POLLOUT, "012"},
      {"no space", {{0, ENOSPC}}, POLLOUT, ""},
      {"nothing taken", {{0, 0}}, POLLOUT, ""},
      {"full, then the reader goes", {{0, EAGAIN}}, POLLOUT | POLLERR, ""},
      {"full, and closed meanwhile", {{0, EAGAIN}}, POLLNVAL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteThrough(c.steps, c.pollEvents), c.written);
  }
}

// The whole tool on the Linux platform over scripted SG_IO replies.
std::string RunSmartReport(const std::vector<SgIoReply>& replies) {
  LinuxCallScript& script = ResetLinuxCallScript();
  script.replies = replies;
  LinuxPlatform platform(RecordingLinuxCalls());
  const wchar_t* vector[] = {L"kestrune", L"-smart", L"-fast", nullptr};
  RunTool(platform, 3, vector);
  return script.written;
}

SgIoReply IdentifyReply(int resid) {
  IdentifyData identify{};
  EXPECT_TRUE(ReadIdentifyCapture("identify-qemu-ahci.txt", identify));
  SgIoReply reply;
  reply.data.assign(identify.bytes, identify.bytes + sizeof identify.bytes);
  reply.resid = resid;
  return reply;
}

SgIoReply StatusReply(std::vector<std::uint8_t> sense) {
  SgIoReply reply;
  reply.status = 0x02;
  reply.driverStatus = 0x08;
  reply.sense = std::move(sense);
  return reply;
}

const std::vector<std::uint8_t> Healthy = {
    0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0x0e, 0x09, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0x4f, 0, 0xc2, 0, 0x50};

TEST(LinuxPlatformRun, RepliesThatCarryNoAnswerAreFailures) {
  struct Case {
    const char* name;
    std::vector<SgIoReply> replies;
    std::string after;  // what follows the banner
  } cases[] = {
      {"IDENTIFY moved nothing", {IdentifyReply(512)}, "Get HDD ID failed\r\r\n"},
      {"SMART RETURN STATUS without registers",
       {IdentifyReply(0), SgIoReply{}},
       " Drive0: QEMU HARDDISK \r\r\n SMART is supported, GetSmartStatus failed!\r\r\n"},
      {"SMART READ DATA moved nothing",
       {IdentifyReply(0), StatusReply(Healthy), SgIoReply{0, 0, 0, 0, {}, -1, 512, 0, {}}},
       " Drive0: QEMU HARDDISK \r\r\n SMART is supported, SMART status is OK\r\r\n Read SMART "
       "data failed!\r\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunSmartReport(c.replies), ExpectedBanner + c.after);
  }
}

}  // namespace
