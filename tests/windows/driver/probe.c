/* Sends the test driver requests that Windows documents as invalid, and a valid one, and
 * prints one line per request: its name, the result and GetLastError. It shows that the
 * driver's checks refuse what a storage driver refuses, so its acceptance of the tool's
 * requests means something. Usage: probe DRIVE_NUMBER */
#include <windows.h>
#include <ntddscsi.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

typedef struct {
  ATA_PASS_THROUGH_EX header;
  UCHAR data[512];
} Request;

static void Send(HANDLE drive, const char* name, Request* request, DWORD in, DWORD out) {
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(drive, IOCTL_ATA_PASS_THROUGH, request, in, request, out, &returned,
                            NULL);
  printf("%s %d %lu %lu\n", name, ok ? 1 : 0, ok ? 0 : GetLastError(), returned);
}

static void Identify(Request* request) {
  memset(request, 0, sizeof *request);
  request->header.Length = sizeof request->header;
  request->header.AtaFlags = ATA_FLAGS_DATA_IN;
  request->header.DataTransferLength = 512;
  request->header.TimeOutValue = 3;
  request->header.DataBufferOffset = offsetof(Request, data);
  request->header.CurrentTaskFile[1] = 1;
  request->header.CurrentTaskFile[6] = 0xEC;
}

int main(int argc, char** argv) {
  WCHAR path[] = L"\\\\.\\PhysicalDrive0";
  if (argc != 2 || argv[1][0] < '0' || argv[1][0] > '9') return 2;
  path[17] = (WCHAR)argv[1][0];
  HANDLE drive = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (drive == INVALID_HANDLE_VALUE) return 3;
  const DWORD header = sizeof(ATA_PASS_THROUGH_EX), whole = sizeof(Request);
  Request request;

  Identify(&request);
  Send(drive, "valid", &request, header, whole);
  Identify(&request);
  request.header.Length = sizeof request.header == 40 ? 48 : 40;
  Send(drive, "length-of-the-other-bitness", &request, header, whole);
  Identify(&request);
  Send(drive, "input-shorter-than-the-header", &request, header - 8, whole);
  Identify(&request);
  Send(drive, "data-area-past-the-output", &request, header, whole - 1);
  Identify(&request);
  request.header.DataBufferOffset = 8;
  Send(drive, "data-area-inside-the-header", &request, header, whole);
  Identify(&request);
  request.header.DataBufferOffset = 0xFFFFFFF0u;
  Send(drive, "data-offset-beyond-the-buffer", &request, header, whole);
  Identify(&request);
  request.header.AtaFlags = ATA_FLAGS_DATA_IN | ATA_FLAGS_DATA_OUT;
  Send(drive, "both-directions", &request, header, whole);
  Identify(&request);
  request.header.AtaFlags = 0;
  Send(drive, "no-direction-with-data", &request, header, whole);
  Identify(&request);
  request.header.AtaFlags = ATA_FLAGS_DATA_OUT;
  Send(drive, "data-out-past-the-input", &request, header, whole);
  CloseHandle(drive);

  /* IOCTL_ATA_PASS_THROUGH asks for read and write access: refused before the driver. */
  drive = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                      OPEN_EXISTING, 0, NULL);
  if (drive == INVALID_HANDLE_VALUE) return 3;
  Identify(&request);
  Send(drive, "read-only-handle", &request, header, whole);
  CloseHandle(drive);
  return 0;
}
