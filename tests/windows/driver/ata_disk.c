/* A kernel-mode test driver that behaves as ATA disks behind IOCTL_ATA_PASS_THROUGH.
 *
 * Loaded by wine as a kernel driver service, it creates \\.\PhysicalDrive5, 7 and 8
 * (numbers wine leaves free; 6 stays free for a drive that is not there), checks each
 * request as Windows documents the buffer, answers as a disk would, and appends a record of
 * every request it receives to a log file, so a test sees what reached a driver through the
 * Win32 and NT I/O path.
 *
 * Files, in the prefix's C:\kestrune-disk\ (all fields little-endian):
 *
 * driveN.profile, read at each IRP_MJ_CREATE; the disk state (its IDENTIFY block, changed
 * by SET FEATURES) starts afresh when the generation differs from the one loaded. Without
 * the file there is no disk: the open fails (wine 8 hands out the handle all the same) and
 * so does every request.
 *   offset  size  field
 *        0     8  magic "KSTDISK1"
 *        8     4  generation
 *       12     4  threshold exceeded: SMART RETURN STATUS answers F4h/2Ch
 *       16     4  faults: one byte per command (IDENTIFY, SET FEATURES, SMART RETURN STATUS,
 *                 SMART READ DATA): 0 answer, 1 the request fails (STATUS_IO_DEVICE_ERROR),
 *                 2 the drive aborts it (Status 51h, Error 04h)
 *       20   512  IDENTIFY DEVICE block
 *      532   512  SMART READ DATA block
 *
 * driveN.log, one 128-byte record appended per IRP:
 *   offset  size  field
 *        0     4  major function (0 create, 2 close, 14 device control, 18 cleanup, ...)
 *        4     4  NTSTATUS the driver completed it with
 *        8     4  bytes returned (IoStatus.Information)
 *       12     4  IoIs32bitProcess: 1 for a 32-bit caller
 *       16     4  control code (device control) or desired access (create)
 *       20     4  input length
 *       24     4  output length
 *       28     4  profile generation in force
 *       32    48  the first input bytes (up to 48) as they arrived: the request header
 *       80     8  CurrentTaskFile as written back (the drive's output registers)
 *       88    40  zero
 */
#include <ntddk.h>

#define IOCTL_ATA_PASS_THROUGH 0x4D02C
#define ATA_FLAGS_DATA_IN 0x02
#define ATA_FLAGS_DATA_OUT 0x04

/* ATA_PASS_THROUGH_EX as a 32-bit process lays it out (40 bytes) and as a 64-bit one does
 * (48 bytes): DataBufferOffset is a ULONG_PTR. */
typedef struct {
  USHORT Length;
  USHORT AtaFlags;
  UCHAR PathId, TargetId, Lun, ReservedAsUchar;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  ULONG ReservedAsUlong;
  ULONG DataBufferOffset;
  UCHAR PreviousTaskFile[8];
  UCHAR CurrentTaskFile[8];
} AtaPassThrough32;

typedef struct {
  USHORT Length;
  USHORT AtaFlags;
  UCHAR PathId, TargetId, Lun, ReservedAsUchar;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  ULONG ReservedAsUlong;
  ULONG64 DataBufferOffset;
  UCHAR PreviousTaskFile[8];
  UCHAR CurrentTaskFile[8];
} AtaPassThrough64;

C_ASSERT(sizeof(AtaPassThrough32) == 40);
C_ASSERT(sizeof(AtaPassThrough64) == 48);

/* Task file bytes: on the way in Features .. Command, on the way out Error .. Status. */
enum { TfFeatures = 0, TfError = 0, TfCount = 1, TfLbaLow = 2, TfLbaMid = 3, TfLbaHigh = 4,
       TfDevice = 5, TfCommand = 6, TfStatus = 6 };
enum { FaultNone = 0, FaultRequestFails = 1, FaultAborted = 2 };
enum { CmdIdentify = 0, CmdSetFeatures = 1, CmdSmartStatus = 2, CmdSmartRead = 3, CmdOther = 4 };

#define SECTOR 512

typedef struct {
  char magic[8];
  ULONG generation;
  ULONG thresholdExceeded;
  UCHAR faults[4];
  UCHAR identify[SECTOR];
  UCHAR smart[SECTOR];
} Profile;

typedef struct {
  ULONG major, status, information, is32bit, code, inLength, outLength, generation;
  UCHAR header[48];
  UCHAR taskFile[8];
  UCHAR zero[40];
} LogRecord;

C_ASSERT(sizeof(Profile) == 1044);
C_ASSERT(sizeof(LogRecord) == 128);

typedef struct {
  int number;
  BOOLEAN loaded;
  Profile disk; /* the profile as loaded, its IDENTIFY block changed by SET FEATURES */
  KMUTEX lock;  /* requests of two handles may be dispatched at once */
  /* Working buffers, used under the lock: too big for a kernel stack. */
  Profile read;
  UCHAR data[SECTOR];
  LogRecord record;
} Disk;

static const int DriveNumbers[] = {5, 7, 8};
#define DISK_COUNT (sizeof DriveNumbers / sizeof DriveNumbers[0])

static void FileName(UNICODE_STRING* name, WCHAR* text, int number, const WCHAR* suffix) {
  static const WCHAR prefix[] = L"\\??\\C:\\kestrune-disk\\drive";
  int n = 0;
  for (const WCHAR* p = prefix; *p; ++p) text[n++] = *p;
  text[n++] = (WCHAR)(L'0' + number);
  for (const WCHAR* p = suffix; *p; ++p) text[n++] = *p;
  text[n] = 0;
  RtlInitUnicodeString(name, text);
}

static HANDLE OpenFile(int number, const WCHAR* suffix, ACCESS_MASK access, ULONG disposition) {
  WCHAR text[64];
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io;
  HANDLE file = NULL;
  FileName(&name, text, number, suffix);
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                             NULL);
  if (!NT_SUCCESS(ZwCreateFile(&file, access | SYNCHRONIZE, &attributes, &io, NULL,
                               FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               disposition, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE,
                               NULL, 0)))
    return NULL;
  return file;
}

/* Reads the profile; a new generation is a fresh disk. False when there is none. */
static BOOLEAN LoadProfile(Disk* disk) {
  Profile* read = &disk->read;
  IO_STATUS_BLOCK io;
  HANDLE file = OpenFile(disk->number, L".profile", GENERIC_READ, FILE_OPEN);
  if (!file) return FALSE;
  NTSTATUS status = ZwReadFile(file, NULL, NULL, NULL, &io, read, sizeof *read, NULL, NULL);
  ZwClose(file);
  if (!NT_SUCCESS(status) || io.Information != sizeof *read ||
      RtlCompareMemory(read->magic, "KSTDISK1", 8) != 8)
    return FALSE;
  if (!disk->loaded || read->generation != disk->disk.generation) {
    RtlCopyMemory(&disk->disk, read, sizeof *read);
    disk->loaded = TRUE;
  }
  return TRUE;
}

static void AppendLog(Disk* disk, const LogRecord* record) {
  IO_STATUS_BLOCK io;
  HANDLE file = OpenFile(disk->number, L".log", FILE_APPEND_DATA, FILE_OPEN_IF);
  if (!file) return;
  ZwWriteFile(file, NULL, NULL, NULL, &io, (PVOID)record, sizeof *record, NULL, NULL);
  ZwClose(file);
}

static USHORT Word(const UCHAR* block, int index) {
  return (USHORT)(block[2 * index] | block[2 * index + 1] << 8);
}

static void SetWord(UCHAR* block, int index, USHORT value) {
  block[2 * index] = (UCHAR)value;
  block[2 * index + 1] = (UCHAR)(value >> 8);
}

/* Word 255: signature A5h in the low byte, and a checksum that makes all 512 bytes sum to 0. */
static void SealIdentify(UCHAR* block) {
  if (block[510] != 0xA5) return;
  UCHAR sum = 0;
  for (int i = 0; i < 511; ++i) sum = (UCHAR)(sum + block[i]);
  block[511] = (UCHAR)(0x100 - sum);
}

static int CommandOf(const UCHAR* tf) {
  if (tf[TfCommand] == 0xEC) return CmdIdentify;
  if (tf[TfCommand] == 0xEF) return CmdSetFeatures;
  if (tf[TfCommand] == 0xB0 && tf[TfFeatures] == 0xDA) return CmdSmartStatus;
  if (tf[TfCommand] == 0xB0 && tf[TfFeatures] == 0xD0) return CmdSmartRead;
  return CmdOther;
}

/* SET FEATURES 05h (enable APM at the level in Sector Count) and 85h (disable), as a drive
 * that supports APM (word 83 bit 3) carries them out: word 86 bit 3 says enabled, the low
 * byte of word 91 holds the level. Levels 00h and FFh are reserved. */
static BOOLEAN SetFeatures(UCHAR* identify, const UCHAR* tf) {
  if (!(Word(identify, 83) & 0x0008)) return FALSE;
  USHORT level = Word(identify, 91) & 0xFF00;
  if (tf[TfFeatures] == 0x05) {
    if (tf[TfCount] == 0x00 || tf[TfCount] == 0xFF) return FALSE;
    SetWord(identify, 86, Word(identify, 86) | 0x0008);
    SetWord(identify, 91, level | tf[TfCount]);
  } else if (tf[TfFeatures] == 0x85) {
    SetWord(identify, 86, Word(identify, 86) & ~0x0008);
    SetWord(identify, 91, level);
  } else {
    return FALSE;
  }
  SealIdentify(identify);
  return TRUE;
}

/* Carries out one ATA command; returns the bytes moved to the host, or -1 if aborted. */
static int Execute(Profile* disk, UCHAR* tf, UCHAR* data) {
  BOOLEAN smartEnabled = (Word(disk->identify, 85) & 0x0001) != 0;
  BOOLEAN smartSignature = tf[TfLbaMid] == 0x4F && tf[TfLbaHigh] == 0xC2;
  switch (CommandOf(tf)) {
    case CmdIdentify:
      RtlCopyMemory(data, disk->identify, SECTOR);
      return SECTOR;
    case CmdSetFeatures:
      return SetFeatures(disk->identify, tf) ? 0 : -1;
    case CmdSmartStatus:
      if (!smartEnabled || !smartSignature) return -1;
      if (disk->thresholdExceeded) {
        tf[TfLbaMid] = 0xF4;
        tf[TfLbaHigh] = 0x2C;
      }
      return 0;
    case CmdSmartRead:
      if (!smartEnabled || !smartSignature) return -1;
      RtlCopyMemory(data, disk->smart, SECTOR);
      return SECTOR;
  }
  return -1;
}

/* The checks Windows documents for the buffer: the header length of the caller's bitness,
 * one data direction, and a data area that lies behind the header inside the buffer it is
 * transferred through (the output buffer for data-in, the input buffer for data-out). */
static NTSTATUS CheckRequest(ULONG headerLength, ULONG length, ULONG flags, ULONG transfer,
                             ULONG64 offset, ULONG in, ULONG out) {
  if (in < headerLength || out < headerLength || length != headerLength)
    return STATUS_INVALID_PARAMETER;
  BOOLEAN dataIn = (flags & ATA_FLAGS_DATA_IN) != 0, dataOut = (flags & ATA_FLAGS_DATA_OUT) != 0;
  if (dataIn && dataOut) return STATUS_INVALID_PARAMETER;
  if (transfer == 0) return STATUS_SUCCESS;
  if (!dataIn && !dataOut) return STATUS_INVALID_PARAMETER;
  ULONG limit = dataIn ? out : in;
  if (offset < headerLength || offset > limit || transfer > limit - offset)
    return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

static NTSTATUS PassThrough(Disk* disk, PIRP irp, LogRecord* record) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  UCHAR* buffer = irp->AssociatedIrp.SystemBuffer;
  record->code = stack->Parameters.DeviceIoControl.IoControlCode;
  record->inLength = in;
  record->outLength = out;
  if (buffer) RtlCopyMemory(record->header, buffer, in < 48 ? in : 48);
  if (record->code != IOCTL_ATA_PASS_THROUGH) return STATUS_INVALID_DEVICE_REQUEST;
  if (!buffer) return STATUS_INVALID_PARAMETER;

  AtaPassThrough32* h32 = (AtaPassThrough32*)buffer;
  AtaPassThrough64* h64 = (AtaPassThrough64*)buffer;
  BOOLEAN is32 = record->is32bit != 0;
  ULONG headerLength = is32 ? sizeof *h32 : sizeof *h64;
  if (in < headerLength) return STATUS_INVALID_PARAMETER;
  ULONG flags = is32 ? h32->AtaFlags : h64->AtaFlags;
  ULONG transfer = is32 ? h32->DataTransferLength : h64->DataTransferLength;
  ULONG64 offset = is32 ? h32->DataBufferOffset : h64->DataBufferOffset;
  NTSTATUS status = CheckRequest(headerLength, is32 ? h32->Length : h64->Length, flags, transfer,
                                 offset, in, out);
  if (!NT_SUCCESS(status)) return status;

  UCHAR* tf = is32 ? h32->CurrentTaskFile : h64->CurrentTaskFile;
  int command = CommandOf(tf);
  UCHAR fault = command == CmdOther ? FaultNone : disk->disk.faults[command];
  if (fault == FaultRequestFails) return STATUS_IO_DEVICE_ERROR;
  UCHAR* data = disk->data;
  int moved = fault == FaultAborted ? -1 : Execute(&disk->disk, tf, data);
  /* A data-in command needs room for its sector; a command that moves data otherwise
   * (data-out) is not one this disk knows. */
  if (moved > 0 && (!(flags & ATA_FLAGS_DATA_IN) || transfer < (ULONG)moved)) moved = -1;
  if (moved < 0) {
    tf[TfError] = 0x04; /* ABRT */
    tf[TfStatus] = 0x51; /* DRDY DSC ERR */
    moved = 0;
  } else {
    tf[TfError] = 0x00;
    tf[TfStatus] = 0x50; /* DRDY DSC */
    if (moved > 0) RtlCopyMemory(buffer + offset, data, moved);
  }
  if (is32)
    h32->DataTransferLength = (ULONG)moved;
  else
    h64->DataTransferLength = (ULONG)moved;
  RtlCopyMemory(record->taskFile, tf, 8);
  irp->IoStatus.Information = moved > 0 ? (ULONG_PTR)(offset + moved) : headerLength;
  return STATUS_SUCCESS;
}

static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  Disk* disk = device->DeviceExtension;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = STATUS_SUCCESS;
  KeWaitForSingleObject(&disk->lock, Executive, KernelMode, FALSE, NULL);
  LogRecord* record = &disk->record;
  RtlZeroMemory(record, sizeof *record);
  record->major = stack->MajorFunction;
  record->is32bit = IoIs32bitProcess(irp) ? 1 : 0;
  irp->IoStatus.Information = 0;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      record->code = stack->Parameters.Create.SecurityContext
                        ? stack->Parameters.Create.SecurityContext->DesiredAccess
                        : 0;
      if (!LoadProfile(disk)) {
        disk->loaded = FALSE;
        status = STATUS_NO_SUCH_DEVICE;
      }
      break;
    case IRP_MJ_DEVICE_CONTROL:
      status = disk->loaded ? PassThrough(disk, irp, record) : STATUS_NO_SUCH_DEVICE;
      break;
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP:
      break;
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
  }
  if (!NT_SUCCESS(status)) irp->IoStatus.Information = 0;
  record->status = (ULONG)status;
  record->information = (ULONG)irp->IoStatus.Information;
  record->generation = disk->loaded ? disk->disk.generation : 0;
  AppendLog(disk, record);
  KeReleaseMutex(&disk->lock, FALSE);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static void LinkName(UNICODE_STRING* name, WCHAR* text, const WCHAR* prefix, int number) {
  int n = 0;
  for (const WCHAR* p = prefix; *p; ++p) text[n++] = *p;
  text[n++] = (WCHAR)(L'0' + number);
  text[n] = 0;
  RtlInitUnicodeString(name, text);
}

static void Unload(PDRIVER_OBJECT driver) {
  for (unsigned i = 0; i < DISK_COUNT; ++i) {
    WCHAR text[32];
    UNICODE_STRING link;
    LinkName(&link, text, L"\\??\\PhysicalDrive", DriveNumbers[i]);
    IoDeleteSymbolicLink(&link);
  }
  while (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  (void)registryPath;
  for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = Dispatch;
  driver->DriverUnload = Unload;
  for (unsigned i = 0; i < DISK_COUNT; ++i) {
    WCHAR deviceText[48], linkText[32];
    UNICODE_STRING deviceName, link;
    PDEVICE_OBJECT device;
    LinkName(&deviceName, deviceText, L"\\Device\\KestruneTestDisk", DriveNumbers[i]);
    LinkName(&link, linkText, L"\\??\\PhysicalDrive", DriveNumbers[i]);
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(Disk), &deviceName, FILE_DEVICE_DISK, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
      Unload(driver);
      return status;
    }
    Disk* disk = device->DeviceExtension;
    RtlZeroMemory(disk, sizeof *disk);
    disk->number = DriveNumbers[i];
    KeInitializeMutex(&disk->lock, 0);
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    status = IoCreateSymbolicLink(&link, &deviceName);
    if (!NT_SUCCESS(status)) {
      Unload(driver);
      return status;
    }
  }
  DbgPrint("kestrune test disk: drives 5, 7 and 8\n");
  return STATUS_SUCCESS;
}
