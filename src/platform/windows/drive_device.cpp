#include "platform/windows/drive_device.h"

#include <cstddef>
#include <cstring>

static_assert(IOCTL_ATA_PASS_THROUGH == 0x4D02C, "the published control code");
static_assert(ATA_FLAGS_DATA_IN == AtaFlagsDataIn, "the published data-in flag");
static_assert(sizeof(ATA_PASS_THROUGH_EX) == (sizeof(void*) == 4 ? 40 : 48),
              "the 32-bit header is 40 bytes, the 64-bit one 48");
static_assert(offsetof(NativeAtaRequest, data) == sizeof(ATA_PASS_THROUGH_EX),
              "the data area follows the native header");

// Where the header is native, every field must sit where the drive layer puts it, so the
// request buffer can be handed to the platform untouched.
#define KESTRUNE_SAME_OFFSET(field)                                                            \
  static_assert(!NativeHeaderIsRequestHeader ||                                                \
                    offsetof(ATA_PASS_THROUGH_EX, field) == offsetof(AtaRequestHeader, field), \
                "ATA_PASS_THROUGH_EX." #field " is where the request header has it")
KESTRUNE_SAME_OFFSET(Length);
KESTRUNE_SAME_OFFSET(AtaFlags);
KESTRUNE_SAME_OFFSET(PathId);
KESTRUNE_SAME_OFFSET(TargetId);
KESTRUNE_SAME_OFFSET(Lun);
KESTRUNE_SAME_OFFSET(ReservedAsUchar);
KESTRUNE_SAME_OFFSET(DataTransferLength);
KESTRUNE_SAME_OFFSET(TimeOutValue);
KESTRUNE_SAME_OFFSET(ReservedAsUlong);
KESTRUNE_SAME_OFFSET(DataBufferOffset);
KESTRUNE_SAME_OFFSET(PreviousTaskFile);
KESTRUNE_SAME_OFFSET(CurrentTaskFile);
#undef KESTRUNE_SAME_OFFSET
static_assert(!NativeHeaderIsRequestHeader || sizeof(NativeAtaRequest) == sizeof(AtaRequest),
              "the native buffer is the request buffer");

namespace {

constexpr std::uint32_t NativeHeaderSize = sizeof(ATA_PASS_THROUGH_EX);

}  // namespace

void LayOutNativeRequest(const AtaRequest& request, NativeAtaRequest& native) {
  std::memset(&native, 0, sizeof native);
  const AtaRequestHeader& from = request.header;
  ATA_PASS_THROUGH_EX& to = native.header;
  // Length is the header's own size and the data area follows the header, as in the request.
  to.Length = NativeHeaderSize;
  to.AtaFlags = from.AtaFlags;
  to.PathId = from.PathId;
  to.TargetId = from.TargetId;
  to.Lun = from.Lun;
  to.ReservedAsUchar = from.ReservedAsUchar;
  to.DataTransferLength = from.DataTransferLength;
  to.TimeOutValue = from.TimeOutValue;
  to.ReservedAsUlong = from.ReservedAsUlong;
  to.DataBufferOffset = offsetof(NativeAtaRequest, data);
  std::memcpy(to.PreviousTaskFile, from.PreviousTaskFile, TaskFileSize);
  std::memcpy(to.CurrentTaskFile, from.CurrentTaskFile, TaskFileSize);
  std::memcpy(native.data, request.data, AtaDataSize);
}

void ReadBackNativeRequest(const NativeAtaRequest& native, AtaRequest& request) {
  std::memcpy(request.header.CurrentTaskFile, native.header.CurrentTaskFile, TaskFileSize);
  std::memcpy(request.data, native.data, AtaDataSize);
}

int SendAtaPassThroughVia(decltype(&::DeviceIoControl) deviceIoControl, HANDLE drive,
                          AtaRequest& request, std::uint32_t inputLength,
                          std::uint32_t outputLength, std::uint32_t& bytesReturned) {
  // The platform writes up to outputLength bytes into the buffer.
  if (inputLength < AtaHeaderSize || outputLength < inputLength || outputLength > AtaRequestSize)
    return 0;
  bytesReturned = 0;
  DWORD returned = 0;
  if constexpr (NativeHeaderIsRequestHeader) {
    BOOL result = deviceIoControl(drive, IOCTL_ATA_PASS_THROUGH, &request, inputLength, &request,
                                  outputLength, &returned, nullptr);
    bytesReturned = returned;
    return result;
  } else {
    NativeAtaRequest native;
    LayOutNativeRequest(request, native);
    constexpr std::uint32_t shift = NativeHeaderSize - AtaHeaderSize;
    BOOL result = deviceIoControl(drive, IOCTL_ATA_PASS_THROUGH, &native, inputLength + shift,
                                  &native, outputLength + shift, &returned, nullptr);
    ReadBackNativeRequest(native, request);
    bytesReturned = returned;
    return result;
  }
}
