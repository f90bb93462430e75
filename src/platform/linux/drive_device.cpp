#include "platform/linux/drive_device.h"

#include <scsi/sg.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "drive/ata_registers.h"
#include "drive/ata_request.h"
#include "platform/linux/sg_io_status.h"
#include "sat/sat_command.h"
#include "sat/sense_data.h"

namespace {

constexpr char DriveDevicePrefix[] = "/dev/sd";
constexpr std::size_t SenseCapacity = 64;

}  // namespace

bool DriveDeviceName(const wchar_t* drivePath, char (&name)[DriveDeviceNameCapacity]) {
  name[0] = '\0';
  if (drivePath == nullptr) return false;
  std::size_t length = std::wcslen(drivePath);
  if (length == 0) return false;
  wchar_t digit = drivePath[length - 1];
  if (digit < L'0' || digit > L'9') return false;
  std::size_t prefix = sizeof DriveDevicePrefix - 1;
  std::memcpy(name, DriveDevicePrefix, prefix);
  name[prefix] = static_cast<char>('a' + (digit - L'0'));
  name[prefix + 1] = '\0';
  return true;
}

DriveHandle OpenDriveDevice(const LinuxCalls& calls, const wchar_t* drivePath) {
  char name[DriveDeviceNameCapacity];
  if (!DriveDeviceName(drivePath, name)) return InvalidDriveHandle;
  return OpenDeviceNode(calls, name);
}

DriveHandle OpenDeviceNode(const LinuxCalls& calls, const char* node) {
  int fd = calls.open(node, DriveOpenFlags);
  if (fd < 0) return InvalidDriveHandle;
  // Checked on the open descriptor, not the name, so nothing can be swapped in between.
  struct stat info;
  if (calls.fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode)) {
    calls.close(fd);
    return InvalidDriveHandle;
  }
  return static_cast<DriveHandle>(fd);
}

void CloseDriveDevice(const LinuxCalls& calls, DriveHandle drive) {
  if (drive >= 0) calls.close(static_cast<int>(drive));
}

int SendSatRequest(const LinuxCalls& calls, DriveHandle drive, AtaRequest& request) {
  SatCommand command;
  if (!BuildSatCommand(request, command)) return 0;
  if (drive < 0) return 0;

  std::uint8_t sense[SenseCapacity] = {};
  sg_io_hdr_t io;
  std::memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.cmd_len = SatCommandLength;
  io.cmdp = command.cdb;
  io.mx_sb_len = SenseCapacity;
  io.sbp = sense;
  // Never less than the register table allows, whatever the request's header says.
  constexpr std::uint32_t minimum = RequestTimeOutSeconds * 1000u;
  io.timeout = command.timeoutMilliseconds > minimum ? command.timeoutMilliseconds : minimum;
  if (command.direction == SatDirection::FromDevice) {
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.dxfer_len = command.transferLength;
    io.dxferp = request.data;
  } else {
    io.dxfer_direction = SG_DXFER_NONE;
  }

  // One call and no retry, EINTR included: the command may already have reached the drive.
  SgIoStatus status{};
  status.ioctlResult = calls.ioctl(static_cast<int>(drive), SG_IO, &io) == 0 ? 0 : -1;
  status.status = io.status;
  status.hostStatus = io.host_status;
  status.driverStatus = io.driver_status;
  std::size_t senseLength = io.sb_len_wr <= SenseCapacity ? io.sb_len_wr : SenseCapacity;

  SatReplyStatus replyStatus = MapSgIoStatus(status);
  SenseReading reading = ReadSenseData(replyStatus, sense, senseLength);
  if (reading.hasRegisters) {
    // Bytes 0 to 6 are registers; byte 7 is reserved and stays as sent.
    std::memcpy(request.header.CurrentTaskFile, reading.registers, TaskFileReserved);
  }
  // The drive had not finished when the host gave up: BSY alone tells the caller so. libata
  // ends a pass-through command that ran out of time after resetting the link, with ABORTED
  // COMMAND sense rather than a time-out status: a failure that took the whole time is one.
  bool tookTheWholeTime = !reading.carriedOut && io.duration >= io.timeout;
  if (replyStatus == SatReplyStatus::TimedOut || tookTheWholeTime) {
    request.header.CurrentTaskFile[TaskFileStatus] = AtaStatusBusy;
    return 0;
  }
  if (!reading.carriedOut) return 0;
  // A short transfer left part of the block unwritten: what it holds is not the drive's.
  if (command.direction == SatDirection::FromDevice && io.resid != 0) return 0;
  // Without them CurrentTaskFile still holds the registers sent, which read as an answer
  // (4Fh/C2h as a healthy SMART status): the reply has not been read.
  if (command.registersRequested && !reading.hasRegisters) return 0;
  return 1;
}
