#include "recording_calls.h"

#include <errno.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cstring>

namespace {

LinuxCallScript script;

int RecordOpen(const char* path, int flags) {
  script.openedPaths.push_back(path);
  script.openFlags.push_back(flags);
  if (script.openResult < 0) errno = ENOENT;
  return script.openResult;
}

int RecordFstat(int fd, struct stat* info) {
  script.fstats.push_back(fd);
  std::memset(info, 0, sizeof *info);
  info->st_mode = script.mode;
  if (script.fstatResult != 0) errno = EIO;
  return script.fstatResult;
}

int RecordIoctl(int fd, unsigned long request, void* argument) {
  auto* io = static_cast<sg_io_hdr_t*>(argument);
  const auto* cdb = static_cast<const std::uint8_t*>(io->cmdp);
  script.ioctls.push_back(RecordedSgIo{fd, request, io->interface_id, io->dxfer_direction,
                                       std::vector<std::uint8_t>(cdb, cdb + io->cmd_len),
                                       io->mx_sb_len, io->sbp != nullptr, io->dxfer_len, io->dxferp,
                                       io->timeout, io->flags, io->iovec_count});
  std::size_t call = script.ioctls.size() - 1;
  if (call >= script.replies.size()) {
    errno = EIO;
    return -1;
  }
  const SgIoReply& reply = script.replies[call];
  io->status = reply.status;
  io->masked_status = static_cast<unsigned char>(reply.status >> 1);
  io->host_status = reply.hostStatus;
  io->driver_status = reply.driverStatus;
  std::size_t sense = std::min<std::size_t>(reply.sense.size(), io->mx_sb_len);
  if (sense > 0) std::memcpy(io->sbp, reply.sense.data(), sense);
  io->sb_len_wr = static_cast<unsigned char>(
      reply.senseLengthWritten >= 0 ? reply.senseLengthWritten : static_cast<int>(sense));
  std::size_t data = std::min<std::size_t>(reply.data.size(), io->dxfer_len);
  if (data > 0) std::memcpy(io->dxferp, reply.data.data(), data);
  io->resid = reply.resid;
  io->duration = reply.duration;
  if (reply.result != 0) errno = EIO;
  return reply.result;
}

int RecordClose(int fd) {
  script.closes.push_back(fd);
  return 0;
}

ssize_t RecordWrite(int fd, const void* bytes, std::size_t count) {
  script.outputLog.push_back("write " + std::to_string(fd) + " " + std::to_string(count));
  std::size_t taken = count;
  if (!script.writeSteps.empty()) {
    WriteStep step = script.writeSteps.front();
    script.writeSteps.erase(script.writeSteps.begin());
    if (step.error != 0) {
      errno = step.error;
      return -1;
    }
    taken = std::min<std::size_t>(count, static_cast<std::size_t>(step.accepts));
  }
  script.written.append(static_cast<const char*>(bytes), taken);
  return static_cast<ssize_t>(taken);
}

int RecordPoll(struct pollfd* fds, nfds_t count, int timeout) {
  for (nfds_t i = 0; i < count; ++i) {
    script.outputLog.push_back("poll " + std::to_string(fds[i].fd) + " " +
                               std::to_string(fds[i].events) + " " + std::to_string(timeout));
    fds[i].revents = script.pollEvents;
  }
  return static_cast<int>(count);
}

}  // namespace

LinuxCallScript& ResetLinuxCallScript() {
  script = LinuxCallScript{};
  return script;
}

LinuxCallScript& LinuxScript() {
  return script;
}

LinuxCalls RecordingLinuxCalls() {
  return LinuxCalls{&RecordOpen,  &RecordFstat, &RecordIoctl,
                    &RecordClose, &RecordWrite, &RecordPoll};
}
