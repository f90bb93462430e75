#!/usr/bin/env python3
"""Both Windows executables end to end under wine: CreateFileW on \\\\.\\PhysicalDrive5,
DeviceIoControl through wine's I/O manager, into our kernel-mode test driver that behaves
as an ATA disk (tests/windows/driver). Every path a disk can produce, with its exact output
bytes and the requests as the driver received them.

Usage: disk_test.py I686_EXE X86_64_EXE PROBE_FOLDER [TestCaseName...]
(WINEPREFIX names the prefix, with a wineserver running and the driver started.)
"""

import concurrent.futures
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
from cli_test import BANNER, PROMPT  # noqa: E402  the shared expected bytes
import disk_files  # noqa: E402
from terminal import Terminal  # noqa: E402
from disk_files import ABORTED, REQUEST_FAILS  # noqa: E402
import wine_run  # noqa: E402

EXECUTABLES = {}  # "i686" / "x86_64" -> path
PROBES = {}  # the same for driver/probe.c
DISKS = None
REPORT = []  # what the driver saw, one line per request, written at the end

DRIVE = 5
MODEL = "Kestrune Disk 5"  # odd length: the model text keeps one trailing space


def model_line(drive):
    return b" Drive%d: Kestrune Disk 5 \r\r\n" % drive


MODEL_LINE = model_line(DRIVE)
APM_SUPPORTED = b" APM is supported\r\r\n"
SMART_SUPPORTED = b" SMART is supported, "
TABLE = (b"SMART Attributes:\r\r\n"
         b"  Id Name                               Curr  Worst             Raw\r\r\n"
         b"   4 Start/Stop count                    100    100    640000000000\r\r\n"
         b" 194 HDA temperature                     110     95    23000F002D00\r\r\n")
ATTRIBUTES = [(4, 100, 100, bytes([0x64, 0, 0, 0, 0, 0])),
              (194, 110, 95, bytes([0x23, 0x00, 0x0F, 0x00, 0x2D, 0x00]))]

# The registers each command must reach the drive with: Features, Sector Count, LBA Low,
# Mid, High, Device, Command, reserved; and the seconds allowed: a minute each, so a disk
# spinning up from standby is not cut off.
IDENTIFY = (bytes([0x00, 0x01, 0, 0, 0, 0, 0xEC, 0]), 60)
SMART_STATUS = (bytes([0xDA, 0, 0, 0x4F, 0xC2, 0, 0xB0, 0]), 60)
SMART_READ = (bytes([0xD0, 0, 0, 0x4F, 0xC2, 0, 0xB0, 0]), 60)
DISABLE = (bytes([0x85, 0, 0, 0, 0, 0, 0xEF, 0]), 60)


def enable(level):
    return (bytes([0x05, level, 0, 0, 0, 0, 0xEF, 0]), 60)


# Output registers (Error .. Status) a command leaves: carried out, or aborted with ABRT.
DONE_STATUS, ABORT_STATUS, ABRT = 0x50, 0x51, 0x04
STATUS_IO_DEVICE_ERROR = 0xC0000185


def disk(smart=True, smart_enabled=True, apm=True, level=0x4080, **profile):
    block = disk_files.identify_block(MODEL, smart=smart, smart_enabled=smart_enabled, apm=apm,
                                      apm_level=level)
    return dict(identify=block, smart=disk_files.smart_block(ATTRIBUTES), **profile)


class Run:
    """One run of one executable against a disk of the driver, and what reached the driver."""

    def __init__(self, target, records, code=0, stdout=b"", stderr=b""):
        self.target, self.records = target, records
        self.code, self.stdout, self.stderr = code, stdout, stderr
        self.requests = [r for r in records if r.major == disk_files.IRP_MJ_DEVICE_CONTROL]


def launch(target, args, drive=DRIVE):
    code, stdout, stderr = wine_run.run(["wine", EXECUTABLES[target]] + list(args))
    return Run(target, DISKS.log_after_close(drive), code, stdout, stderr)


class DriveTestCase(unittest.TestCase):
    def run_tool(self, target, args, drive=DRIVE):
        return self.check_run(launch(target, args, drive), args)

    def check_run(self, run, args):
        self.assertEqual(run.code, 0)
        self.assertEqual(run.stderr, b"")
        for request in run.requests:
            REPORT.append("%-6s %-20s %s" % (run.target, " ".join(args), describe(request)))
        return run

    def check_requests(self, run, sent):
        """The driver saw one open, exactly the requests `sent` (registers, seconds) in that
        order, each with the header of the caller's bitness, and then the close."""
        is32 = run.target == "i686"
        header = 40 if is32 else 48
        # Windows sends IRP_MJ_CLEANUP before the close; wine 8 sends none. Either is right.
        majors = [r.major for r in run.records if r.major != disk_files.IRP_MJ_CLEANUP]
        self.assertEqual(majors, [disk_files.IRP_MJ_CREATE] + [disk_files.IRP_MJ_DEVICE_CONTROL]
                         * len(sent) + [disk_files.IRP_MJ_CLOSE], run.records)
        for request, (registers, seconds) in zip(run.requests, sent):
            self.assertEqual(request.is32bit, is32)
            self.assertEqual(request.code, disk_files.IOCTL_ATA_PASS_THROUGH)
            self.assertEqual((request.in_length, request.out_length), (header, header + 512))
            self.assertEqual(request.header_fields(), {
                "Length": header, "AtaFlags": 0x0002, "PathId": 0, "TargetId": 0, "Lun": 0,
                "ReservedAsUchar": 0, "DataTransferLength": 512, "TimeOutValue": seconds,
                "ReservedAsUlong": 0, "DataBufferOffset": header,
                "PreviousTaskFile": bytes(8), "CurrentTaskFile": registers})

    def check_path(self, name, profile, args, output, sent, last_fails=None, prompt=True):
        """Both executables, each on a fresh disk of its own: the bytes after the banner, and
        the requests. `last_fails` is how the driver ended the last request (REQUEST_FAILS,
        ABORTED). Without -fast (prompt not None) the run ends on the key prompt (no console,
        so the wait ends at once) or, for prompt False, at once. `output` names drive 5, as
        MODEL_LINE does; each run expects its own drive number there."""
        jobs = [(target, drive, ["-dsk", str(drive)] + args + ["-fast"])
                for target, drive in zip(EXECUTABLES, disk_files.DRIVE_NUMBERS)]
        if prompt is not None:
            jobs.append(("i686", disk_files.DRIVE_NUMBERS[2], ["-dsk", "8"] + args))
        for _, drive, _ in jobs:
            DISKS.insert(drive, **profile)
        # Each run has a drive of its own, so they can run at once.
        with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
            runs = list(pool.map(lambda job: launch(job[0], job[2], job[1]), jobs))
        for (target, drive, job_args), run in zip(jobs, runs):
            with self.subTest(name, target=target, args=job_args):
                self.check_run(run, job_args)
                expected = BANNER + output.replace(MODEL_LINE, model_line(drive))
                if "-fast" not in job_args:
                    self.assertEqual(run.stdout, expected + (PROMPT if prompt else b""))
                    continue
                self.assertEqual(run.stdout, expected)
                self.check_requests(run, sent)
                for request in run.requests[:-1]:
                    self.assertEqual(request.status, 0)
                if run.requests:
                    self.check_reply(run.requests[-1], last_fails)

    def check_reply(self, request, fails):
        header = request.in_length
        if fails == REQUEST_FAILS:
            self.assertEqual((request.status, request.information), (STATUS_IO_DEVICE_ERROR, 0))
            return
        self.assertEqual(request.status, 0)
        if fails == ABORTED:
            self.assertEqual(request.information, header)
            self.assertEqual((request.task_file_out[0], request.task_file_out[6]),
                             (ABRT, ABORT_STATUS))
        else:
            self.assertEqual(request.task_file_out[6], DONE_STATUS)


class Paths(DriveTestCase):
    """The paths of src/frontend/action_runner.cpp, numbered as its unit test numbers them."""

    def test_1_drive_cannot_be_opened(self):
        # Drive 6 lies between the driver's drives and has no device behind it. (A driver that
        # refuses IRP_MJ_CREATE does not give this path under wine 8: the handle is handed
        # out all the same.)
        for drive in disk_files.DRIVE_NUMBERS:
            DISKS.insert(drive, **disk())
        for target in EXECUTABLES:
            with self.subTest(target=target):
                code, out, err = wine_run.run(["wine", EXECUTABLES[target], "-dsk", "6", "-stat"])
                self.assertEqual((code, out, err),
                                 (0, BANNER + b"Can't open physical drive 6\r\r\n" + PROMPT, b""))
                for drive in disk_files.DRIVE_NUMBERS:
                    self.assertEqual(DISKS.log(drive), [])

    def test_a_device_without_a_disk_fails_identify(self):
        for target in EXECUTABLES:
            with self.subTest(target=target):
                DISKS.remove(DRIVE)
                run = self.run_tool(target, ["-dsk", "5", "-smart", "-fast"])
                self.assertEqual(run.stdout, BANNER + b"Get HDD ID failed\r\r\n")
                self.assertEqual([(r.major, r.status != 0) for r in run.records],
                                 [(disk_files.IRP_MJ_CREATE, True),
                                  (disk_files.IRP_MJ_DEVICE_CONTROL, True),
                                  (disk_files.IRP_MJ_CLOSE, False)])

    def test_2_identify_fails(self):
        for name, fault in [("request fails", REQUEST_FAILS), ("aborted by the drive", ABORTED)]:
            self.check_path("2: IDENTIFY " + name, disk(faults={"identify": fault}),
                            ["-smart"], b"Get HDD ID failed\r\r\n", [IDENTIFY],
                            fault)

    def test_3_no_apm_support(self):
        for args in (["-dis"], ["-stat"], ["-ena", "128"]):
            self.check_path("3: no APM, %s" % args, disk(apm=False), args,
                            MODEL_LINE + b" APM is not supported !\r\r\n", [IDENTIFY])

    def test_4_to_7_disable_and_enable(self):
        supported = MODEL_LINE + APM_SUPPORTED
        cases = [
            ("4: disable fails", disk(faults={"set-features": REQUEST_FAILS}), ["-dis"],
             b"APM disable failed\r\r\n", DISABLE, REQUEST_FAILS, True),
            ("4: disable aborted", disk(faults={"set-features": ABORTED}), ["-dis"],
             b"APM disable failed\r\r\n", DISABLE, ABORTED, True),
            ("5: disable succeeds", disk(), ["-dis"], b"  APM was succefully disabled\r\r\n",
             DISABLE, None, None),
            ("6: enable fails", disk(faults={"set-features": REQUEST_FAILS}), ["-ena", "128"],
             b"APM enable failed\r\r\n", enable(128), REQUEST_FAILS, True),
            # No fault set: the disk itself aborts the reserved level 00h.
            ("6: reserved level 0 aborted by the drive", disk(), ["-ena", "0"],
             b"APM enable failed\r\r\n", enable(0), ABORTED, True),
            ("7: enable succeeds", disk(), ["-ena", "0254"], b"  APM is enabled, APM=254\r\r\n",
             enable(254), None, None),
        ]
        for name, profile, args, output, command, fails, prompt in cases:
            self.check_path(name, profile, args, supported + output,
                            [IDENTIFY, command], fails, prompt)

    def test_8_and_9_apm_status(self):
        supported = MODEL_LINE + APM_SUPPORTED
        self.check_path("8: level 254 is disabled", disk(level=0x40FE), ["-stat"],
                        supported + b"  APM status: disabled\r\r\n", [IDENTIFY])
        for level in (0x4080, 0x0001, 0x80FD, 0x0000, 0x00FF):
            self.check_path("9: level %#x" % level, disk(level=level), ["-stat"],
                            supported + b"  APM status: APM=%d\r\r\n" % (level & 0xFF), [IDENTIFY],
                            prompt=None)

    def test_10_to_15_smart(self):
        head = MODEL_LINE + SMART_SUPPORTED
        ok, exceeded = b"SMART status is OK\r\r\n", b"SMART fail(s) detected!\r\r\n"
        read_failed = b" Read SMART data failed!\r\r\n"
        status_failed = b"GetSmartStatus failed!\r\r\n"
        three = [IDENTIFY, SMART_STATUS, SMART_READ]
        cases = [
            ("10: no SMART support", disk(smart=False), MODEL_LINE +
             b" SMART is not supported\r\r\n", [IDENTIFY], None, False),
            ("11: status fails", disk(faults={"smart-status": REQUEST_FAILS}),
             head + status_failed, [IDENTIFY, SMART_STATUS], REQUEST_FAILS, True),
            # SMART switched off: the disk aborts SMART commands, IDENTIFY still shows SMART.
            ("11: SMART off, status aborted by the drive", disk(smart_enabled=False),
             head + status_failed, [IDENTIFY, SMART_STATUS], ABORTED, True),
            ("12: status OK, read fails", disk(faults={"smart-read": REQUEST_FAILS}),
             head + ok + read_failed, three, REQUEST_FAILS, True),
            ("12: status OK, read aborted", disk(faults={"smart-read": ABORTED}),
             head + ok + read_failed, three, ABORTED, True),
            ("13: status OK, table", disk(), head + ok + TABLE, three, None, True),
            ("14: threshold exceeded, read fails",
             disk(threshold_exceeded=True, faults={"smart-read": ABORTED}),
             head + exceeded + read_failed, three, ABORTED, True),
            ("15: threshold exceeded, table", disk(threshold_exceeded=True),
             head + exceeded + TABLE, three, None, True),
        ]
        for name, profile, output, sent, fails, prompt in cases:
            self.check_path(name, profile, ["-smart"], output, sent, fails, prompt)

    def test_smart_status_reply_registers(self):
        for exceeded, pair in [(False, (0x4F, 0xC2)), (True, (0xF4, 0x2C))]:
            DISKS.insert(DRIVE, **disk(threshold_exceeded=exceeded))
            run = self.run_tool("x86_64", ["-dsk", "5", "-smart", "-fast"])
            status = run.requests[1]
            self.assertEqual((status.task_file_out[3], status.task_file_out[4]), pair)
            self.assertEqual(status.information, 48)  # the header only: no data moved


class DiskState(DriveTestCase):
    """The disk keeps what SET FEATURES changed: a later run reads it back through IDENTIFY,
    whichever executable sent the change."""

    def test_a_change_shows_in_the_next_status(self):
        supported = BANNER + MODEL_LINE + APM_SUPPORTED
        DISKS.insert(DRIVE, **disk(level=0x4080))
        steps = [
            ("i686", ["-ena", "200"], b"  APM is enabled, APM=200\r\r\n"),
            ("x86_64", ["-stat"], b"  APM status: APM=200\r\r\n"),
            ("x86_64", ["-ena", "254"], b"  APM is enabled, APM=254\r\r\n"),
            ("i686", ["-stat"], b"  APM status: disabled\r\r\n"),
            ("i686", ["-dis"], b"  APM was succefully disabled\r\r\n"),
            # Word 91's low byte is 0 once APM is off, as real drives report it.
            ("x86_64", ["-stat"], b"  APM status: APM=0\r\r\n"),
            ("x86_64", ["-ena", "0"], b"APM enable failed\r\r\n"),
            ("i686", ["-stat"], b"  APM status: APM=0\r\r\n"),
        ]
        for target, args, output in steps:
            with self.subTest(target=target, args=args):
                DISKS.clear_log(DRIVE)
                run = self.run_tool(target, ["-dsk", "5"] + args + ["-fast"])
                self.assertEqual(run.stdout, supported + output)

    def test_each_drive_number_reaches_its_own_disk(self):
        DISKS.insert(5, **disk())
        DISKS.insert(7, **disk(apm=False))
        for target in EXECUTABLES:
            with self.subTest(target=target):
                for drive in (5, 7):
                    DISKS.clear_log(drive)
                run = self.run_tool(target, ["-dsk", "7", "-stat", "-fast"], drive=7)
                self.assertEqual(run.stdout,
                                 BANNER + model_line(7) + b" APM is not supported !\r\r\n")
                self.check_requests(run, [IDENTIFY])
                self.assertEqual(DISKS.log(5), [])


class Close(DriveTestCase):
    """The drive is closed after the path's last message, before the exit pause: the driver
    has the close while the tool still waits for a key on wine's console."""

    SHOWN_PROMPT = b"Press any key to exit...\r\r\n"

    def test_closed_before_the_key_wait(self):
        for target in EXECUTABLES:
            with self.subTest(target=target):
                DISKS.insert(DRIVE, **disk())
                terminal = Terminal(["wine", EXECUTABLES[target], "-dsk", "5", "-stat"],
                                    timeout=30, stdin_terminal=True)
                self.addCleanup(terminal.close)
                terminal.read_until(self.SHOWN_PROMPT, screen=True)
                records = DISKS.log_after_close(DRIVE)
                self.assertTrue(terminal.still_waiting(0.1), "did not wait for a key")
                self.check_requests(Run(target, records), [IDENTIFY])
                terminal.send(b"k")
                self.assertEqual(terminal.finish()[0], 0)
                self.assertEqual(DISKS.log(DRIVE), records, "a request after the close")


class Pause(DriveTestCase):
    """After a change the tool pauses three seconds before it ends, so that its message can
    be read: output to a pipe must be there during the pause, not only at the end."""

    def test_piped_output_is_written_before_the_pause(self):
        expected = BANNER + MODEL_LINE + APM_SUPPORTED + b"  APM was succefully disabled\r\r\n"
        for target in EXECUTABLES:
            with self.subTest(target=target):
                DISKS.insert(DRIVE, **disk())
                process = wine_run.start(["wine", EXECUTABLES[target], "-dsk", "5", "-dis"])
                self.addCleanup(process.kill)
                self.assertEqual(wine_run.read_until(process.stdout, expected), expected)
                # Output written only as the tool ends would come moments before its end.
                with self.assertRaises(subprocess.TimeoutExpired, msg="no pause after the output"):
                    process.wait(timeout=1)
                self.assertEqual(process.wait(timeout=wine_run.TIMEOUT), 0)
                self.assertEqual(process.stdout.read() + process.stderr.read(), b"")
                process.stdout.close()
                process.stderr.close()
                self.check_requests(Run(target, DISKS.log_after_close(DRIVE)),
                                    [IDENTIFY, DISABLE])


class DriverChecks(DriveTestCase):
    """The driver refuses what Windows documents as an invalid request, so its acceptance of
    the tool's requests means something (driver/probe.c sends them)."""

    INVALID_PARAMETER, ACCESS_DENIED = 87, 5

    def test_invalid_requests_are_refused(self):
        expected = {
            "valid": (1, 0),
            "length-of-the-other-bitness": (0, self.INVALID_PARAMETER),
            "input-shorter-than-the-header": (0, self.INVALID_PARAMETER),
            "data-area-past-the-output": (0, self.INVALID_PARAMETER),
            "data-area-inside-the-header": (0, self.INVALID_PARAMETER),
            "data-offset-beyond-the-buffer": (0, self.INVALID_PARAMETER),
            "both-directions": (0, self.INVALID_PARAMETER),
            "no-direction-with-data": (0, self.INVALID_PARAMETER),
            "data-out-past-the-input": (0, self.INVALID_PARAMETER),
            # IOCTL_ATA_PASS_THROUGH needs write access: refused before the driver.
            "read-only-handle": (0, self.ACCESS_DENIED),
        }
        for target, probe in PROBES.items():
            with self.subTest(target=target):
                DISKS.insert(DRIVE, **disk())
                code, out, err = wine_run.run(["wine", probe, str(DRIVE)])
                self.assertEqual((code, err), (0, b""))
                results = {name: (int(ok), int(error)) for name, ok, error, _ in
                           (line.split() for line in out.decode().splitlines())}
                self.assertEqual(results, expected)
                requests = [r for r in DISKS.log_after_close(DRIVE)
                            if r.major == disk_files.IRP_MJ_DEVICE_CONTROL]
                self.assertEqual(len(requests), len(expected) - 1)  # all but the read-only one


def describe(request):
    fields = request.header_fields()
    return ("32-bit %d in %d out %d Length %d flags %#06x transfer %d timeout %d offset %d "
            "task file %s -> status %#x returned %d task file %s" % (
                request.is32bit, request.in_length, request.out_length, fields["Length"],
                fields["AtaFlags"], fields["DataTransferLength"], fields["TimeOutValue"],
                fields["DataBufferOffset"], fields["CurrentTaskFile"].hex(" "), request.status,
                request.information, request.task_file_out.hex(" ")))


if __name__ == "__main__":
    EXECUTABLES["i686"] = os.path.abspath(sys.argv[1])
    EXECUTABLES["x86_64"] = os.path.abspath(sys.argv[2])
    for target in EXECUTABLES:
        PROBES[target] = os.path.join(os.path.abspath(sys.argv[3]), "probe-%s.exe" % target)
    DISKS = disk_files.Disks(os.environ["WINEPREFIX"])
    report = os.environ.get("KESTRUNE_DRIVER_REPORT")
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2, exit=False)
    if report:
        with open(report, "w") as file:
            file.write("\n".join(REPORT) + "\n")
    sys.exit(0 if program.result.wasSuccessful() else 1)
