#include "drive/ata_commands.h"

#include <cstring>

void BuildAtaRequest(AtaRequest& request, const AtaRegisters& registers) {
  std::memset(&request, 0, sizeof request);
  AtaRequestHeader& header = request.header;
  header.Length = AtaHeaderSize;
  // Every command goes out as data-in with a 512-byte transfer, the non-data ones too.
  header.AtaFlags = AtaFlagsDataIn;
  header.DataTransferLength = AtaDataSize;
  header.TimeOutValue = registers.timeOutSeconds;
  header.DataBufferOffset = AtaHeaderSize;
  std::uint8_t* taskFile = header.CurrentTaskFile;
  taskFile[TaskFileFeatures] = registers.features;
  taskFile[TaskFileSectorCount] = registers.sectorCount;
  taskFile[TaskFileLbaLow] = registers.lbaLow;
  taskFile[TaskFileLbaMid] = registers.lbaMid;
  taskFile[TaskFileLbaHigh] = registers.lbaHigh;
  taskFile[TaskFileDevice] = registers.device;
  taskFile[TaskFileCommand] = registers.command;
}

bool DriveReportedError(const AtaRequest& request) {
  std::uint8_t status = request.header.CurrentTaskFile[TaskFileStatus];
  return (status & AtaStatusBusy) == 0 && (status & AtaStatusError) != 0;
}

int SendAtaRequest(Platform& platform, DriveHandle drive, AtaRequest& request) {
  std::uint32_t bytesReturned = 0;
  int result =
      platform.SendAtaPassThrough(drive, request, AtaHeaderSize, AtaRequestSize, bytesReturned);
  if (result != 0 && DriveReportedError(request)) return 0;
  return result;
}

bool RequestTimedOut(const AtaRequest& request) {
  return request.header.CurrentTaskFile[TaskFileStatus] == AtaStatusBusy;
}

namespace {

int SendTellingTimeOut(Platform& platform, DriveHandle drive, AtaRequest& request, bool* timedOut) {
  int result = SendAtaRequest(platform, drive, request);
  if (timedOut != nullptr) *timedOut = result == 0 && RequestTimedOut(request);
  return result;
}

}  // namespace

int GetHddId(Platform& platform, IdentifyData& identify, DriveHandle drive, bool* timedOut) {
  AtaRequest request;
  BuildAtaRequest(request, IdentifyDeviceRegisters);
  int result = SendTellingTimeOut(platform, drive, request, timedOut);
  std::memcpy(identify.bytes, request.data, sizeof identify.bytes);
  return result;
}

int SetApm(Platform& platform, DriveHandle drive, std::uint16_t level, int disable,
           bool* timedOut) {
  AtaRequest request;
  if (disable != 0) {
    BuildAtaRequest(request, DisableApmRegisters);
  } else {
    BuildAtaRequest(request, EnableApmRegisters);
    request.header.CurrentTaskFile[TaskFileSectorCount] = static_cast<std::uint8_t>(level & 0xFF);
  }
  return SendTellingTimeOut(platform, drive, request, timedOut);
}

int ReadSmartData(Platform& platform, SmartData& smart, DriveHandle drive) {
  AtaRequest request;
  BuildAtaRequest(request, SmartReadDataRegisters);
  int result = SendAtaRequest(platform, drive, request);
  std::memcpy(&smart, request.data, sizeof smart);
  return result;
}

int GetSmartStatus(Platform& platform, std::uint16_t& status, DriveHandle drive) {
  status = 0;
  AtaRequest request;
  BuildAtaRequest(request, SmartReturnStatusRegisters);
  int result = SendAtaRequest(platform, drive, request);
  if (result == 0) return result;
  const std::uint8_t* taskFile = request.header.CurrentTaskFile;
  bool exceeded = taskFile[TaskFileLbaMid] == SmartThresholdExceededLbaMid &&
                  taskFile[TaskFileLbaHigh] == SmartThresholdExceededLbaHigh;
  status = exceeded ? 0 : 1;
  return result;
}

int CheckPowerMode(Platform& platform, std::uint8_t& mode, DriveHandle drive) {
  mode = 0;
  AtaRequest request;
  BuildAtaRequest(request, CheckPowerModeRegisters);
  // Success means the registers came back (a non-data reply without them fails), so the
  // count read is the drive's, not the 0 sent.
  int result = SendAtaRequest(platform, drive, request);
  if (result != 0) mode = request.header.CurrentTaskFile[TaskFileSectorCount];
  return result;
}
