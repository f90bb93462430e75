// The status fields of an SG_IO call, mapped into the SCSI pass-through's own reply status.
#pragma once

#include <cstdint>

#include "sat/sense_data.h"

// The sg_io_hdr's status fields after the call, and the ioctl's own result.
struct SgIoStatus {
  int ioctlResult;
  std::uint8_t status;  // SCSI status byte
  std::uint16_t hostStatus;
  std::uint16_t driverStatus;
};

constexpr std::uint16_t HostStatusTimedOut = 0x03;    // DID_TIME_OUT
constexpr std::uint16_t DriverStatusTimedOut = 0x06;  // DRIVER_TIMEOUT
constexpr std::uint16_t DriverStatusSense = 0x08;     // DRIVER_SENSE: sense data, nothing more

// NotSent for a failed ioctl; TimedOut or TransportError for any host status, and for a
// driver status other than 0 and "sense present" (a retry suggestion included); otherwise
// the SCSI status: Good, CheckCondition or OtherStatus.
SatReplyStatus MapSgIoStatus(const SgIoStatus& status);
