/*
 * Checks how a drive path becomes an open block device and how an ATA request travels through
 * SG_IO and back, with no real disk. The calls go to a recording table: a test resets the script,
 * loads a reply, sends a request, then compares the result, the task file and the recorded calls.
 * Most tests walk a table of cases and reset the script for each row, so that records of one row
 * do not reach the next. The sense bytes decide which registers a reply may bring back, and the
 * transport status and the elapsed time decide whether it counts at all.
 */
#include "platform/linux/drive_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <cstring>
#include <string>
#include <vector>

#include "drive/ata_commands.h"
#include "drive/ata_request.h"
#include "fake/capture_files.h"
#include "recording_calls.h"
#include "sat/sat_command.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The descriptor passed to SendSatRequest, expected back unchanged as the fd of the recorded
// ioctl.
constexpr DriveHandle Drive = 5;
constexpr std::uint8_t CheckCondition = 0x02;
constexpr std::uint16_t SensePresent = 0x08;

// Replies of the kind the captures hold (tests/captures/sense.txt).
const Bytes HealthyStatusSense =
    ParseHexBytes("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50");
// Laid out as the healthy reply: an 8-byte header, then the 14-byte ATA descriptor. LBA mid is
// byte 17 and LBA high byte 19; F4h/2Ch there in place of 4Fh/C2h is the drive's sign that a
// threshold was exceeded.
const Bytes ExceededStatusSense =
    ParseHexBytes("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 f4 00 2c 00 50");
// Fixed format with sense key 0Bh, ABORTED COMMAND, and 00/00 in bytes 12 and 13. Bytes 10 and 11
// hold 4Fh/C2h, so code that took registers from this reply would see a healthy verdict in an
// aborted command.
const Bytes Aborted612Sense =
    ParseHexBytes("f0 00 0b 04 41 00 33 0a 00 11 4f c2 00 00 00 00 00 00");

SgIoReply Good() {
  return SgIoReply{};
}

// Sets both the SCSI status and the driver status, as the kernel does when sense data comes with a
// reply. Tests that need another driver status overwrite it afterwards.
SgIoReply Checked(const Bytes& sense) {
  SgIoReply reply;
  reply.status = CheckCondition;
  reply.driverStatus = SensePresent;
  reply.sense = sense;
  return reply;
}

// `resid` is the number of bytes that were not moved. The buffer is filled whatever its value, so
// only the count can tell a short transfer from a full one.
SgIoReply DataReply(int resid) {
  SgIoReply reply;
  reply.data.assign(AtaDataSize, 0x5A);
  reply.resid = resid;
  return reply;
}

AtaRequest RequestFor(const AtaRegisters& registers) {
  AtaRequest request;
  BuildAtaRequest(request, registers);
  return request;
}

// The bytes are Features, Count, LBA low, mid and high, Device, Command and a reserved one. In a
// reply the first holds Error and the seventh Status.
Bytes TaskFileOf(const AtaRequest& request) {
  return Bytes(request.header.CurrentTaskFile, request.header.CurrentTaskFile + TaskFileSize);
}

// Each test starts from an empty script; `calls` is the table handed to the functions under test
// in place of the real system calls.
class DriveDevice : public ::testing::Test {
 protected:
  void SetUp() override { ResetLinuxCallScript(); }
  LinuxCalls calls = RecordingLinuxCalls();
};

TEST(DriveDeviceName, DriveNumberSelectsTheScsiDiskLetter) {
  struct Case {
    const wchar_t* path;
    bool valid;
    const char* name;
  } cases[] = {
      {L"\\\\.\\PhysicalDrive0", true, "/dev/sda"},
      {L"\\\\.\\PhysicalDrive3", true, "/dev/sdd"},
      {L"\\\\.\\PhysicalDrive9", true, "/dev/sdj"},
      {L"", false, ""},
      {L"\\\\.\\PhysicalDrive", false, ""},
      {L"\\\\.\\PhysicalDrive\u0663", false, ""},  // a digit of another script
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[DriveDeviceNameCapacity];
    EXPECT_EQ(DriveDeviceName(c.path, name), c.valid);
    // Compared for refused paths too, so the name must be a terminated empty string when the
    // function returns false.
    EXPECT_EQ(std::string(name), c.name);
  }
}

// A descriptor that is refused after a successful open must be closed exactly once, or it would
// leak. The rows where fstat or open fails still carry a block device's mode, so the refusal has
// to come from the call's result and not from the mode.
TEST_F(DriveDevice, OpensReadOnlyAndTakesOnlyABlockDevice) {
  struct Case {
    const char* name;
    int openResult;
    int fstatResult;
    mode_t mode;
    DriveHandle handle;
    std::vector<int> fstats;
    std::vector<int> closes;
  } cases[] = {
      {"block device", 5, 0, S_IFBLK | 0660, 5, {5}, {}},
      {"regular file", 5, 0, S_IFREG | 0644, InvalidDriveHandle, {5}, {5}},
      {"FIFO", 5, 0, S_IFIFO | 0644, InvalidDriveHandle, {5}, {5}},
      {"directory", 5, 0, S_IFDIR | 0755, InvalidDriveHandle, {5}, {5}},
      {"character device", 5, 0, S_IFCHR | 0660, InvalidDriveHandle, {5}, {5}},
      {"fstat fails", 5, -1, S_IFBLK | 0660, InvalidDriveHandle, {5}, {5}},
      {"open fails", -1, 0, S_IFBLK | 0660, InvalidDriveHandle, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxCallScript& script = ResetLinuxCallScript();
    script.openResult = c.openResult;
    script.fstatResult = c.fstatResult;
    script.mode = c.mode;
    EXPECT_EQ(OpenDriveDevice(calls, L"\\\\.\\PhysicalDrive3"), c.handle);
    EXPECT_EQ(script.openedPaths, std::vector<std::string>{"/dev/sdd"});
    // O_NONBLOCK keeps the open from waiting, for instance on a FIFO without a writer. O_NOCTTY
    // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out
    // of programs started later.
    EXPECT_EQ(script.openFlags, std::vector<int>{O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY});
    EXPECT_EQ(script.fstats, c.fstats);
    EXPECT_EQ(script.closes, c.closes);
  }
}

TEST_F(DriveDevice, PathWithoutADriveNumberOpensNothing) {
  EXPECT_EQ(OpenDriveDevice(calls, L"\\\\.\\PhysicalDrive"), InvalidDriveHandle);
  EXPECT_TRUE(LinuxScript().openedPaths.empty());
  // Closing the invalid handle must make no call, so that a caller may close whatever the open
  // returned; only the 4 below is recorded.
  CloseDriveDevice(calls, InvalidDriveHandle);
  CloseDriveDevice(calls, 4);
  EXPECT_EQ(LinuxScript().closes, std::vector<int>{4});
}

TEST_F(DriveDevice, UnknownCommandFailsWithoutTouchingTheDevice) {
  AtaRequest request = RequestFor(SmartReadDataRegisters);
  request.header.CurrentTaskFile[TaskFileFeatures] = 0xD4;  // SMART EXECUTE OFF-LINE
  AtaRequest before = request;
  EXPECT_EQ(SendSatRequest(calls, Drive, request), 0);
  // Compares the whole request, header and data, so a refused command leaves nothing behind that
  // could pass for a reply.
  EXPECT_EQ(std::memcmp(&before, &request, sizeof request), 0);
  EXPECT_EQ(SendSatRequest(calls, InvalidDriveHandle, request), 0);
  EXPECT_TRUE(LinuxScript().ioctls.empty());
}

TEST_F(DriveDevice, FillsTheSgIoHeaderForEachCommand) {
  struct Case {
    const char* name;
    AtaRegisters registers;
    std::uint32_t timeOutSeconds;
    int direction;
    unsigned transferLength;
    unsigned timeout;
  } cases[] = {
      // Each command as the table sends it: a minute, for a drive still spinning up. A header
      // that asks for less still gets the minute; more is kept.
      {"IDENTIFY DEVICE", IdentifyDeviceRegisters, IdentifyDeviceRegisters.timeOutSeconds,
       SG_DXFER_FROM_DEV, 512, 60000},
      {"SMART READ DATA", SmartReadDataRegisters, SmartReadDataRegisters.timeOutSeconds,
       SG_DXFER_FROM_DEV, 512, 60000},
      {"SMART RETURN STATUS", SmartReturnStatusRegisters, SmartReturnStatusRegisters.timeOutSeconds,
       SG_DXFER_NONE, 0, 60000},
      {"SET FEATURES", EnableApmRegisters, EnableApmRegisters.timeOutSeconds, SG_DXFER_NONE, 0,
       60000},
      {"no time at all", DisableApmRegisters, 0, SG_DXFER_NONE, 0, 60000},
      {"the old 15 s", IdentifyDeviceRegisters, 15, SG_DXFER_FROM_DEV, 512, 60000},
      {"just under a minute", SmartReadDataRegisters, 59, SG_DXFER_FROM_DEV, 512, 60000},
      {"two minutes", IdentifyDeviceRegisters, 120, SG_DXFER_FROM_DEV, 512, 120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxCallScript& script = ResetLinuxCallScript();
    script.replies = {Good()};
    AtaRequest request = RequestFor(c.registers);
    // Replaces the time the registers brought. The expected timeout is the larger of this and 60
    // seconds, in milliseconds: 15 and 59 both give 60000, and 120 gives 120000.
    request.header.TimeOutValue = c.timeOutSeconds;
    SatCommand command;
    // Built separately from the same request to compare with the recorded CDB. This test shows
    // that the CDB is passed on unchanged, not that its bytes are right.
    ASSERT_TRUE(BuildSatCommand(request, command));
    SendSatRequest(calls, Drive, request);
    // An assertion that ends the test, because the next line indexes the first record.
    ASSERT_EQ(script.ioctls.size(), 1u);
    const RecordedSgIo& io = script.ioctls[0];
    EXPECT_EQ(io.fd, Drive);
    EXPECT_EQ(io.request, static_cast<unsigned long>(SG_IO));
    EXPECT_EQ(io.interfaceId, 'S');
    EXPECT_EQ(io.cdb, Bytes(command.cdb, command.cdb + SatCommandLength));
    EXPECT_EQ(io.direction, c.direction);
    EXPECT_EQ(io.transferLength, c.transferLength);
    // The kernel is given the request's own buffer, so data arrives there without a copy; a
    // command without data must pass a null pointer.
    EXPECT_EQ(io.transferBuffer, c.transferLength != 0 ? request.data : nullptr);
    EXPECT_EQ(io.timeout, c.timeout);
    EXPECT_TRUE(io.hasSenseBuffer);
    EXPECT_GE(io.senseCapacity, 32u);
    EXPECT_EQ(io.flags, 0u);
    EXPECT_EQ(io.iovecCount, 0);
  }
}

// A descriptor reply counts when it is current (response code 72h) and holds the ATA descriptor.
// In the healthy row, bytes 11, 17, 19 and 21 give Error 00h, LBA mid 4Fh, LBA high C2h and Status
// 50h, which land in task file bytes 0, 3, 4 and 6.
TEST_F(DriveDevice, NonDataReplyIsCarriedOutOnlyWithTheDrivesRegisters) {
  // What came back sent with SMART RETURN STATUS (4Fh/C2h out) or SET FEATURES: the verdict,
  // and CurrentTaskFile afterwards.
  const Bytes sentStatus = {0xDA, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00};
  // Fixed sense counts only when it is current and bytes 12 and 13 are 00/1D. In the accepted row,
  // bytes 3, 4 and 5 are Error 00h, Status 50h and Device A0h, and bytes 10 and 11 are F4h/2Ch.
  // Response codes 71h and 73h mark deferred sense; F1h is 71h with the valid bit set.
  struct Case {
    const char* name;
    SgIoReply reply;
    int result;
    Bytes taskFile;
  } cases[] = {
      {"healthy, descriptor sense",
       Checked(HealthyStatusSense),
       1,
       {0x00, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0x50, 0x00}},
      {"threshold exceeded, descriptor sense",
       Checked(ExceededStatusSense),
       1,
       {0x00, 0x00, 0x00, 0xF4, 0x2C, 0x00, 0x50, 0x00}},
      {"SAT fixed layout with 00/1D",
       Checked(ParseHexBytes("f0 00 01 00 50 a0 00 0a 00 00 f4 2c 00 1d 00 00 00 00")),
       1,
       {0x00, 0x00, 0x00, 0xF4, 0x2C, 0xA0, 0x50, 0x00}},
      {"GOOD without sense: CK_COND not honoured", Good(), 0, sentStatus},
      {"descriptor sense without the ATA descriptor",
       Checked(ParseHexBytes("72 01 00 1d 00 00 00 04 02 02 00 00")), 0, sentStatus},
      {"fixed sense other than 00/1D",
       Checked(ParseHexBytes("70 00 01 00 50 a0 00 0a 00 00 f4 2c 17 01 00 00 00 00")), 0,
       sentStatus},
      {"fixed sense NO SENSE 00/00",
       Checked(ParseHexBytes("70 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 00 00 00")), 0,
       sentStatus},
      {"aborted, kernel 6.12: fixed registers not taken", Checked(Aborted612Sense), 0, sentStatus},
      {"deferred descriptor sense: an earlier command's registers",
       Checked(ParseHexBytes("73 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 f4 00 2c 00 50")),
       0, sentStatus},
      {"deferred fixed sense",
       Checked(ParseHexBytes("f1 00 01 00 50 a0 00 0a 00 00 f4 2c 00 1d 00 00 00 00")), 0,
       sentStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxCallScript& script = ResetLinuxCallScript();
    script.replies = {c.reply};
    AtaRequest request = RequestFor(SmartReturnStatusRegisters);
    EXPECT_EQ(SendSatRequest(calls, Drive, request), c.result);
    // A request without an accepted reply keeps the 4Fh/C2h it was sent with, which looks just
    // like a healthy verdict. The result of 0 is what tells the caller that the drive gave none.
    EXPECT_EQ(TaskFileOf(request), c.taskFile);

    // SET FEATURES follows the same rule: its Status register is what says the drive
    // took it, and the captured kernels return it for CK_COND.
    script = ResetLinuxCallScript();
    script.replies = {c.reply};
    request = RequestFor(EnableApmRegisters);
    // Only the result is compared, since sentStatus holds the bytes of the SMART command and not
    // those of SET FEATURES.
    EXPECT_EQ(SendSatRequest(calls, Drive, request), c.result);
  }
}

// The reply holds the same 22 bytes in each row and only the reported length changes. Status is
// the last of them, byte 21, so a length of 21 loses it and the reply must fail. 255 is the most
// the header's one-byte length can say, and it must not lead to reading beyond the buffer.
TEST_F(DriveDevice, SenseIsReadOnlyAsFarAsTheKernelWroteIt) {
  struct Case {
    const char* name;
    int lengthWritten;
    int result;
  } cases[] = {
      {"the whole reply", 22, 1},
      {"more than the buffer holds: read up to its end", 255, 1},
      {"cut before the ATA descriptor ends", 21, 0},
      {"none", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxCallScript& script = ResetLinuxCallScript();
    SgIoReply reply = Checked(HealthyStatusSense);
    reply.senseLengthWritten = c.lengthWritten;
    script.replies = {reply};
    AtaRequest request = RequestFor(SmartReturnStatusRegisters);
    EXPECT_EQ(SendSatRequest(calls, Drive, request), c.result);
  }
}

// Each scripted reply carries the healthy sense, which would succeed on its own, so a failure can
// only come from the ioctl result, the host status or the driver status. Only the two timeouts may
// be reported as such; a bus reset is a plain failure.
TEST_F(DriveDevice, TransportFailuresFailWhateverTheSenseSays) {
  struct Case {
    const char* name;
    int ioctlResult;
    std::uint16_t hostStatus;
    std::uint16_t driverStatus;
    bool timedOut;  // told to the caller by BSY in the returned Status
  } cases[] = {
      {"ioctl fails", -1, 0, SensePresent, false},
      {"host: timed out", 0, 0x03, SensePresent, true},
      {"host: bus reset", 0, 0x08, SensePresent, false},
      {"driver: timeout", 0, 0, 0x06, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxCallScript& script = ResetLinuxCallScript();
    SgIoReply reply = Checked(HealthyStatusSense);
    reply.result = c.ioctlResult;
    reply.hostStatus = c.hostStatus;
    // Replaces the value set by Checked, so the last row has sense bytes but a driver status of
    // timeout.
    reply.driverStatus = c.driverStatus;
    script.replies = {reply};
    AtaRequest request = RequestFor(SmartReturnStatusRegisters);
    EXPECT_EQ(SendSatRequest(calls, Drive, request), 0);
    EXPECT_EQ(RequestTimedOut(request), c.timedOut);
  }
  // No reply at all: the stand-in fails the call.
  ResetLinuxCallScript();
  AtaRequest request = RequestFor(IdentifyDeviceRegisters);
  EXPECT_EQ(SendSatRequest(calls, Drive, request), 0);
}

// libata's error handling ends a command that ran out of time with ABORTED COMMAND sense
// after the link reset: the time it took says it timed out; an answer within it is the disk's.
TEST_F(DriveDevice, AnAbortAfterTheWholeTimeIsATimeOut) {
  // The limit is the 60000 ms this command is sent with: an abort at 59999 is the drive's own
  // answer, one at 60000 a timeout. Time alone does not decide, as the last row shows: an accepted
  // reply at 60500 still succeeds.
  struct Case {
    const char* name;
    SgIoReply reply;
    unsigned duration;
    int result;
    bool timedOut;
  } cases[] = {
      {"aborted at once", Checked(Aborted612Sense), 30, 0, false},
      {"aborted a millisecond early", Checked(Aborted612Sense), 59999, 0, false},
      {"aborted after the whole time", Checked(Aborted612Sense), 60000, 0, true},
      {"aborted after the link reset", Checked(Aborted612Sense), 61250, 0, true},
      {"answered late but within it", Checked(HealthyStatusSense), 59000, 1, false},
      {"answered, the clock past it", Checked(HealthyStatusSense), 60500, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxCallScript& script = ResetLinuxCallScript();
    SgIoReply reply = c.reply;
    // The elapsed milliseconds that the kernel reports in the SG_IO header, not a time measured by
    // the test.
    reply.duration = c.duration;
    script.replies = {reply};
    AtaRequest request = RequestFor(SmartReturnStatusRegisters);
    EXPECT_EQ(SendSatRequest(calls, Drive, request), c.result);
    EXPECT_EQ(RequestTimedOut(request), c.timedOut);
  }
}

// One byte missing is enough to fail: a resid of 1 means 511 of 512 bytes came, and the GOOD
// status does not make up for it.
TEST_F(DriveDevice, DataInNeedsItsWholeBlock) {
  struct Case {
    const char* name;
    AtaRegisters registers;
    int resid;
    int result;
  } cases[] = {
      {"IDENTIFY, 512 bytes moved", IdentifyDeviceRegisters, 0, 1},
      {"IDENTIFY, nothing moved", IdentifyDeviceRegisters, 512, 0},
      {"IDENTIFY, one byte short", IdentifyDeviceRegisters, 1, 0},
      {"SMART READ DATA, nothing moved", SmartReadDataRegisters, 512, 0},
      {"SMART READ DATA, half moved", SmartReadDataRegisters, 256, 0},
      {"SMART READ DATA, 512 bytes moved", SmartReadDataRegisters, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxCallScript& script = ResetLinuxCallScript();
    script.replies = {DataReply(c.resid)};
    AtaRequest request = RequestFor(c.registers);
    // Taken before the send, because the request is changed in place.
    Bytes sent = TaskFileOf(request);
    EXPECT_EQ(SendSatRequest(calls, Drive, request), c.result);
    // The buffer is filled even in rows that fail, so a caller has to check the result before
    // using the data.
    EXPECT_EQ(request.data[0], 0x5A);
    EXPECT_EQ(request.data[AtaDataSize - 1], 0x5A);
    // Data-in commands do not ask for registers: GOOD leaves them as sent.
    EXPECT_EQ(TaskFileOf(request), sent);
  }
}

// An error reply fails the request but still hands over the drive's registers. Descriptor bytes
// 11, 13, 20 and 21 give Error 04h, Count 01h, Device A0h and Status 51h, so the caller can see
// why the command failed.
TEST_F(DriveDevice, DataInErrorBringsTheDescriptorRegistersBack) {
  LinuxCallScript& script = ResetLinuxCallScript();
  script.replies = {
      Checked(ParseHexBytes("72 0b 00 00 00 00 00 0e 09 0c 00 04 00 01 00 00 00 00 00 00 a0 51"))};
  AtaRequest request = RequestFor(IdentifyDeviceRegisters);
  // A marker in the one byte for which the descriptor has no register; it must come back as 99h,
  // showing that only the other seven are overwritten.
  request.header.CurrentTaskFile[TaskFileReserved] = 0x99;
  EXPECT_EQ(SendSatRequest(calls, Drive, request), 0);
  EXPECT_EQ(TaskFileOf(request), (Bytes{0x04, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x51, 0x99}));
}

}  // namespace
