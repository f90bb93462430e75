// The pass-through transport: one IOCTL_ATA_PASS_THROUGH call per request.
//
// The tool's request is the 32-bit ATA_PASS_THROUGH_EX header (40 bytes) and a 512-byte data
// area. In a 32-bit build that is the platform's own structure, so the buffer goes to the
// call as it is. In a 64-bit build the platform's header is 48 bytes (DataBufferOffset is
// pointer-sized), so the same field values are laid into a native buffer with the data area
// at 48, and the returned registers and data are copied back.
#pragma once

#include <windows.h>

#include <ntddscsi.h>

#include <cstdint>

#include "drive/ata_request.h"

// The request as the platform takes it: its own header, then the data area.
struct NativeAtaRequest {
  ATA_PASS_THROUGH_EX header;
  UCHAR data[AtaDataSize];
};

// True when the platform's header is the tool's header byte for byte (32-bit builds).
constexpr bool NativeHeaderIsRequestHeader = sizeof(ATA_PASS_THROUGH_EX) == AtaHeaderSize;

// Lays the request's fields and data area into the platform's layout; the header's own size
// and the data offset are the native ones.
void LayOutNativeRequest(const AtaRequest& request, NativeAtaRequest& native);

// Copies what the platform writes back (CurrentTaskFile and the data area) into the request.
void ReadBackNativeRequest(const NativeAtaRequest& native, AtaRequest& request);

// Sends one request through `deviceIoControl` with IOCTL_ATA_PASS_THROUGH, the same buffer
// as input and output. The lengths are those of the tool's layout (header 40, whole buffer
// 552) and are moved by the difference in header size on a 64-bit build. The bytes-returned
// count is zeroed before the call. Returns the call's result; 0 for lengths outside the
// buffer.
int SendAtaPassThroughVia(decltype(&::DeviceIoControl) deviceIoControl, HANDLE drive,
                          AtaRequest& request, std::uint32_t inputLength,
                          std::uint32_t outputLength, std::uint32_t& bytesReturned);
