// Stand-ins for the Linux system calls that record what reaches them and answer from a
// script. The calls are plain function pointers, so the record lives in one shared object.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/linux_calls.h"

// How the "kernel" answers one SG_IO call.
struct SgIoReply {
  int result = 0;  // the ioctl's return; errno is set to EIO when it is not 0
  std::uint8_t status = 0;
  std::uint16_t hostStatus = 0;
  std::uint16_t driverStatus = 0;
  std::vector<std::uint8_t> sense;  // written to the sense buffer, as far as it holds
  int senseLengthWritten = -1;      // sb_len_wr; -1: the count of sense bytes written
  int resid = 0;
  unsigned duration = 0;           // milliseconds the command took, as the kernel counts them
  std::vector<std::uint8_t> data;  // written to the data buffer, as far as it holds
};

// The sg_io_hdr as it reached the call.
struct RecordedSgIo {
  int fd;
  unsigned long request;
  int interfaceId;
  int direction;
  std::vector<std::uint8_t> cdb;
  unsigned senseCapacity;  // mx_sb_len
  bool hasSenseBuffer;
  unsigned transferLength;  // dxfer_len
  const void* transferBuffer;
  unsigned timeout;
  unsigned flags;
  int iovecCount;
};

// What the next write(2) does: takes up to `accepts` bytes, or fails with `error`.
struct WriteStep {
  long accepts;
  int error;  // 0: success
};

struct LinuxCallScript {
  // open, fstat, close.
  int openResult = 5;  // a negative result fails with ENOENT
  std::vector<std::string> openedPaths;
  std::vector<int> openFlags;
  int fstatResult = 0;
  mode_t mode = S_IFBLK | 0660;
  std::vector<int> fstats;
  std::vector<int> closes;

  // SG_IO: one reply per call in order; a call beyond them fails.
  std::vector<SgIoReply> replies;
  std::vector<RecordedSgIo> ioctls;

  // write and poll on standard output: the steps in order, then every write takes all.
  std::vector<WriteStep> writeSteps;
  short pollEvents = POLLOUT;  // what poll reports
  std::string written;
  std::vector<std::string> outputLog;  // "write N" per call, "poll FD EVENTS TIMEOUT"
};

// Clears the script and returns it.
LinuxCallScript& ResetLinuxCallScript();
LinuxCallScript& LinuxScript();

// Every call replaced by its recording stand-in.
LinuxCalls RecordingLinuxCalls();
