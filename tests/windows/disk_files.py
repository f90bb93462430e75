"""The files through which a test talks to the test driver (tests/windows/driver/ata_disk.c):
the profile of each disk it serves and the log of every request that reached it.

The layouts are the driver's; its header comment has the byte maps.
"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from identify_block import identify_block as build_identify  # noqa: E402

FOLDER = "kestrune-disk"  # in the prefix's drive C:
DRIVE_NUMBERS = (5, 7, 8)

# Faults, one per command, in this order.
COMMANDS = ("identify", "set-features", "smart-status", "smart-read")
ANSWER, REQUEST_FAILS, ABORTED = 0, 1, 2

IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP = 0, 2, 14, 18
STATUS_SUCCESS = 0
IOCTL_ATA_PASS_THROUGH = 0x4D02C

PROFILE = struct.Struct("<8sII4s512s512s")
RECORD = struct.Struct("<8I48s8s40x")

# IDENTIFY DEVICE words the disk is built from.
WORD_COMMAND_SET_1, WORD_COMMAND_SET_2, WORD_ENABLED_1, WORD_ENABLED_2 = 82, 83, 85, 86
WORD_APM_LEVEL = 91
SMART_BIT, APM_BIT = 0x0001, 0x0008


def identify_block(model, smart=True, smart_enabled=True, apm=True, apm_enabled=True,
                   apm_level=0x4080):
    """An IDENTIFY DEVICE block: the model in its byte-swapped 40-byte field, SMART and APM
    supported and enabled as asked, word 91 as given, and a valid integrity word."""
    return build_identify(model, {
        WORD_COMMAND_SET_1: 0x4020 | (SMART_BIT if smart else 0),
        WORD_COMMAND_SET_2: 0x7400 | (APM_BIT if apm else 0),
        WORD_ENABLED_1: 0x4020 | (SMART_BIT if smart and smart_enabled else 0),
        WORD_ENABLED_2: 0x3400 | (APM_BIT if apm and apm_enabled else 0),
        WORD_APM_LEVEL: apm_level if apm else 0,
    })


def smart_block(attributes):
    """A SMART READ DATA block: revision 16 and (id, current, worst, six raw bytes) slots."""
    block = bytearray(512)
    struct.pack_into("<H", block, 0, 0x0010)
    for slot, (ident, current, worst, raw) in enumerate(attributes):
        struct.pack_into("<BHBB6sB", block, 2 + 12 * slot, ident, 0x0032, current, worst, raw, 0)
    block[511] = (-sum(block[:511])) & 0xFF
    return bytes(block)


class Record:
    """One IRP as the driver logged it."""

    def __init__(self, data):
        self.raw = bytes(data)
        (self.major, self.status, self.information, is32bit, self.code, self.in_length,
         self.out_length, self.generation, self.header, self.task_file_out) = RECORD.unpack(data)
        self.is32bit = bool(is32bit)

    def __eq__(self, other):
        return isinstance(other, Record) and self.raw == other.raw

    def header_fields(self):
        """The request header as it arrived, read in the caller's own layout."""
        if self.is32bit:
            fields = struct.unpack_from("<HHBBBBIIII8s8s", self.header)
        else:
            fields = struct.unpack_from("<HHBBBBIIIxxxxQ8s8s", self.header)
        names = ("Length", "AtaFlags", "PathId", "TargetId", "Lun", "ReservedAsUchar",
                 "DataTransferLength", "TimeOutValue", "ReservedAsUlong", "DataBufferOffset",
                 "PreviousTaskFile", "CurrentTaskFile")
        return dict(zip(names, fields))

    def __repr__(self):
        return ("Record(major=%d status=%#x info=%d 32bit=%d code=%#x in=%d out=%d header=%s "
                "tf_out=%s)" % (self.major, self.status, self.information, self.is32bit,
                                self.code, self.in_length, self.out_length,
                                self.header.hex(), self.task_file_out.hex()))


class Disks:
    """The driver's disks in one wine prefix."""

    def __init__(self, prefix):
        self.folder = os.path.join(prefix, "drive_c", FOLDER)
        os.makedirs(self.folder, exist_ok=True)
        self.generation = int(time.time())  # a new disk also for a driver that ran before

    def path(self, drive, suffix):
        return os.path.join(self.folder, "drive%d.%s" % (drive, suffix))

    def insert(self, drive, identify, smart=bytes(512), threshold_exceeded=False, faults=None):
        """Puts a fresh disk behind drive N and empties its log."""
        faults = faults or {}
        self.generation += 1
        data = PROFILE.pack(b"KSTDISK1", self.generation, int(threshold_exceeded),
                            bytes(faults.get(name, ANSWER) for name in COMMANDS),
                            identify, smart)
        self.clear_log(drive)
        temporary = self.path(drive, "profile.new")
        with open(temporary, "wb") as file:
            file.write(data)
        os.replace(temporary, self.path(drive, "profile"))

    def clear_log(self, drive):
        if os.path.exists(self.path(drive, "log")):
            os.remove(self.path(drive, "log"))

    def remove(self, drive):
        for suffix in ("profile", "log"):
            if os.path.exists(self.path(drive, suffix)):
                os.remove(self.path(drive, suffix))

    def log(self, drive):
        try:
            with open(self.path(drive, "log"), "rb") as file:
                data = file.read()
        except FileNotFoundError:
            return []
        return [Record(data[i:i + RECORD.size]) for i in range(0, len(data) - RECORD.size + 1,
                                                                 RECORD.size)]

    def log_after_close(self, drive, timeout=5):
        """The log once an open has arrived and every handle opened has been closed: wine
        sends IRP_MJ_CLOSE after the program's CloseHandle has returned, so it may come a
        little later."""
        deadline = time.monotonic() + timeout
        while True:
            records = self.log(drive)
            creates = [r for r in records if r.major == IRP_MJ_CREATE]
            opened = [r for r in creates if r.status == STATUS_SUCCESS]
            closes = [r for r in records if r.major == IRP_MJ_CLOSE]
            if (creates and len(closes) >= len(opened)) or time.monotonic() > deadline:
                return records
            time.sleep(0.01)
