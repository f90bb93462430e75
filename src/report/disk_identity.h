// Which disk an IDENTIFY block comes from, as the disk's names under /dev/disk/by-id/ say it:
// "ata-MODEL_SERIAL" (udev's ata_id: the model and serial fields, each trimmed, with every
// run of blanks one '_' and every other byte outside [0-9A-Za-z#+-.:=@_] a '_', joined by
// '_'; the model alone without a serial) and "wwn-0x" and the 64-bit world wide name of
// words 108..111 in 16 lower-case hex digits.
#pragma once

#include <cstddef>

#include "drive/drive_data.h"

enum class DiskIdentity {
  Same,       // the name is this disk's
  Other,      // the name is another disk's
  CannotTell  // a kind of name the block does not tell (scsi-, usb-, ...), or fields the
              // names are not built from plainly (bytes outside printable ASCII, no WWN)
};

// Whether `byIdName` (a name under /dev/disk/by-id/, without the folder) names the disk that
// sent `identify`.
DiskIdentity MatchDiskName(const IdentifyData& identify, const char* byIdName);

// The disk's "ata-" name into `name` (capacity bytes, terminated); false when it does not fit
// or the fields hold bytes outside printable ASCII.
bool AtaDiskName(const IdentifyData& identify, char* name, std::size_t capacity);
