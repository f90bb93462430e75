#include "platform/linux/sg_io_status.h"

SatReplyStatus MapSgIoStatus(const SgIoStatus& status) {
  if (status.ioctlResult != 0) return SatReplyStatus::NotSent;
  if (status.hostStatus == HostStatusTimedOut || status.driverStatus == DriverStatusTimedOut) {
    return SatReplyStatus::TimedOut;
  }
  if (status.hostStatus != 0) return SatReplyStatus::TransportError;
  if (status.driverStatus != 0 && status.driverStatus != DriverStatusSense) {
    return SatReplyStatus::TransportError;
  }
  if (status.status == ScsiStatusGood) return SatReplyStatus::Good;
  if (status.status == ScsiStatusCheckCondition) return SatReplyStatus::CheckCondition;
  return SatReplyStatus::OtherStatus;
}
