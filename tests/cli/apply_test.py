#!/usr/bin/env python3
"""Tests of the built kestrune-apply that touch no disk: --check on fixture files, a file that
cannot be read, a bad command line, and whole runs in a /dev of the test's own making (a
disk that takes no ATA pass-through behind two by-id names, and /dev/log bound to a socket
of the test, so the lines the system log receives are read back).

Usage: apply_test.py PATH_TO_KESTRUNE_APPLY INSTALLED_CONF [TestCaseName...]

Every run has no standard input and is bounded in time, so a run that waits fails instead
of hanging.
"""

import os
import shlex
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = None
INSTALLED_CONF = None
TIMEOUT = 10  # seconds for any one run
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "kept-levels.conf")


def run(args):
    """Runs the program; returns (exit status, stdout bytes, stderr bytes)."""
    done = subprocess.run([BINARY] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True, timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr


class Check(unittest.TestCase):
    def test_every_bad_line_is_named_by_file_and_line(self):
        code, out, err = run(["--check", "--config", FIXTURE])
        self.assertEqual(code, 1)
        self.assertEqual(out, b"")
        expected = [
            "5: the disk is not a name under /dev/disk/by-id/",
            "6: the disk is already named on line 2",
            "7: a byte that is not printable ASCII outside a comment",
            "8: a byte that is not printable ASCII outside a comment",
            "9: the level is not 1..254 or off",
            "10: the battery level is not 1..254 or off",
            "11: more than a disk, a level and a battery level",
            "12: no level after the disk",
            "14: the disk is already named on line 13",
        ]
        # Then what a run will say of the good lines' disks, absent here.
        absent = " not present: no such link now in /dev/disk/by-id/ (or a name mistyped)"
        expected += [
            "2: ata-WDC_WD10JPVX-22JC3T0_WD-WXA1A12345678:" + absent,
            "4: wwn-0x50014ee2b1234567:" + absent,
            "13: ata-G:" + absent,
        ]
        self.assertEqual(err.decode().splitlines(), [f"{FIXTURE}:{line}" for line in expected])

    def test_the_installed_file_is_good_and_quiet(self):
        self.assertEqual(run(["--check", "--config", INSTALLED_CONF]), (0, b"", b""))

    def test_a_good_file_of_absent_disks_is_good_and_says_so(self):
        with tempfile.NamedTemporaryFile("wb", suffix=".conf") as conf:
            conf.write(b"ata-KESTRUNE_TEST_NO_SUCH_DISK 128 64\nwwn-0x0 off\n")
            conf.flush()
            absent = [f"{conf.name}:1: ata-KESTRUNE_TEST_NO_SUCH_DISK: not present",
                      f"{conf.name}:2: wwn-0x0: not present"]
            code, out, err = run(["--check", "--config", conf.name])
            self.assertEqual((code, out), (0, b""))
            self.assertEqual(err.decode().splitlines(),
                             [f"{line}: no such link now in /dev/disk/by-id/ (or a name mistyped)"
                              for line in absent])


class Unreadable(unittest.TestCase):
    def check(self, path, reason):
        code, out, err = run(["--check", "--config", path])
        self.assertEqual((code, out), (2, b""))
        self.assertEqual(err.decode(), f"{path}: {reason}\n")

    def test_missing(self):
        self.check("/nonexistent/kestrune.conf", "cannot be read: No such file or directory")

    def test_a_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            self.check(folder, "cannot be read: not a regular file but a folder")

    def test_a_fifo_is_not_waited_for(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "kestrune.conf")
            os.mkfifo(fifo)
            self.check(fifo, "cannot be read: not a regular file but a FIFO")

    def test_a_link_to_a_device_names_the_device(self):
        with tempfile.TemporaryDirectory() as folder:
            link = os.path.join(folder, "kestrune.conf")
            os.symlink("/dev/zero", link)
            self.check(link, "cannot be read: not a regular file but a character device")

    def test_too_large(self):
        with tempfile.NamedTemporaryFile("wb", suffix=".conf") as conf:
            conf.write(b"#" * 65536)
            conf.flush()
            self.assertEqual(run(["--check", "--config", conf.name])[0], 0)
            conf.write(b"\n")
            conf.flush()
            self.check(conf.name, "not read: larger than 65536 bytes")


def loop_device():
    """MAJOR:MINOR of a loop block device of this machine: it refuses SG_IO, so nothing the
    program sends reaches a disk."""
    for name in sorted(os.listdir("/sys/block")):
        if name.startswith("loop"):
            with open("/sys/block/%s/dev" % name) as f:
                return f.read().strip()
    raise unittest.SkipTest("no loop block device on this machine (modprobe loop)")


class PrivateSystem(unittest.TestCase):
    """Runs in a private mount namespace whose /dev holds /dev/null, /dev/sdj (a loop device)
    as /dev/disk/by-id/ata-LOOP and wwn-0xLOOP, and /dev/log bound to the test's socket, with
    an empty /run for the run folder."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a private /dev")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.log_path = os.path.join(self.folder.name, "log")
        self.log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.log.close)
        self.log.bind(self.log_path)
        self.log.setblocking(False)
        self.conf = os.path.join(self.folder.name, "kestrune.conf")
        with open(self.conf, "wb") as f:
            f.write(b"ata-LOOP 128\nwwn-0xLOOP 64\nata-ABSENT 5\n")
        major, minor = loop_device().split(":")
        self.setup = " && ".join([
            "mount -t tmpfs none /run", "mount -t tmpfs none /dev", "mknod -m 666 /dev/null c 1 3",
            "touch /dev/log", "mount --bind %s /dev/log" % shlex.quote(self.log_path),
            "mknod -m 644 /dev/sdj b %s %s" % (major, minor), "mkdir -p /dev/disk/by-id",
            "ln -s ../../sdj /dev/disk/by-id/ata-LOOP", "ln -s ../../sdj /dev/disk/by-id/wwn-0xLOOP"])
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               self.setup], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT)
        if done.returncode != 0:
            self.skipTest("no private mount namespace here: %r" % done.stderr)

    def run_inside(self, args, stderr=subprocess.PIPE, env=None):
        """Runs the program in the private /dev; returns (exit status, stdout, stderr)."""
        script = self.setup + ' && exec setsid -w "$0" "$@"'
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               script, BINARY] + args, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=stderr, timeout=TIMEOUT, env=env)
        return done.returncode, done.stdout, done.stderr

    def logged(self):
        """The lines the system log received: (priority, identifier, message)."""
        lines = []
        while True:
            try:
                datagram = self.log.recv(4096).decode()
            except BlockingIOError:
                return lines
            # "<PRI>Mmm dd hh:mm:ss IDENT[PID]: MESSAGE"
            priority, rest = datagram[1:].split(">", 1)
            ident, message = rest[16:].split(": ", 1)
            lines.append((int(priority), ident.split("[")[0], message))

    def expected(self, device):
        """(syslog priority, line) of a run: LOG_DAEMON with LOG_ERR (27) or LOG_INFO (30). A
        run for one device leaves the file's bad lines to the runs of the whole file."""
        same = [] if device else [(27, f"{self.conf}:2: the disk is already named on line 1")]
        absent = [] if device else [(30, "ata-ABSENT: not present")]
        return same + absent + [(27, "ata-LOOP (/dev/sdj): not set: the disk did not answer")]

    def test_every_disk_and_one_device_reach_stderr_and_the_system_log(self):
        for device in (None, "/dev/sdj", "/dev/disk/by-id/wwn-0xLOOP"):
            with self.subTest(device=device):
                args = ["--config", self.conf] + ([device] if device else [])
                code, out, err = self.run_inside(args)
                self.assertEqual((code, out), (1, b""))
                expected = self.expected(device)
                self.assertEqual(err.decode().splitlines(), [line for _, line in expected])
                self.assertEqual(self.logged(),
                                 [(priority, "kestrune", line) for priority, line in expected])

    def test_a_journal_stream_gets_each_line_once(self):
        # Standard error is the journal's stream: the lines go to the system log only.
        with tempfile.TemporaryFile() as stderr:
            info = os.fstat(stderr.fileno())
            env = dict(os.environ, JOURNAL_STREAM="%d:%d" % (info.st_dev, info.st_ino))
            code, out, _ = self.run_inside(["--config", self.conf], stderr=stderr, env=env)
            stderr.seek(0)
            self.assertEqual((code, out, stderr.read()), (1, b"", b""))
        self.assertEqual(self.logged(),
                         [(priority, "kestrune", line) for priority, line in self.expected(None)])

    def test_a_run_waits_for_another_that_holds_the_disk(self):
        # Another process holds the disk's lock for 2 s from before the run starts: the run
        # sends nothing until then (a run that took no lock would end in well under a second).
        hold = ("mkdir -p -m 700 /run/kestrune/lock && "
                "{ flock /run/kestrune/lock/ata-LOOP sleep 2 </dev/null >/dev/null 2>&1 & }"
                " && sleep 0.3")
        setup = self.setup
        self.setup = setup + " && " + hold
        started = time.monotonic()
        try:
            code, _, err = self.run_inside(["--config", self.conf, "/dev/sdj"])
        finally:
            self.setup = setup
        waited = time.monotonic() - started
        self.assertEqual(code, 1)
        self.assertEqual(err.decode(), "ata-LOOP (/dev/sdj): not set: the disk did not answer\n")
        self.assertGreater(waited, 1.9)

    def test_status_is_one_line_a_disk_on_stdout_and_wakes_nothing(self):
        code, out, err = self.run_inside(["--status", "--config", self.conf])
        self.assertEqual(code, 0)
        self.assertEqual(out.decode().splitlines(), [
            "ata-LOOP: /dev/sdj, power mode unknown, level unknown (not woken),"
            " kept level 128 on mains: not known",
            "ata-ABSENT: not present, kept level 5 on mains",
        ])
        self.assertEqual(err.decode(), f"{self.conf}:2: the disk is already named on line 1\n")
        self.assertEqual(self.logged(), [])
        code, out, err = self.run_inside(["--status", "--config", "/nonexistent.conf"])
        self.assertEqual((code, out), (2, b""))

    def test_the_longest_names_and_nodes_are_taken_whole(self):
        # A by-id name of 255 bytes (NAME_MAX), and device nodes of 127 bytes (the most a node
        # holds) and of 128 (refused, not cut).
        major, minor = loop_device().split(":")
        name = "ata-" + "N" * 251
        fits = "/dev/sd" + "f" * 120
        over = "/dev/sd" + "o" * 121
        setup = self.setup
        self.setup += " && " + " && ".join([
            f"ln -s ../../sdj /dev/disk/by-id/{name}",
            f"mknod -m 644 {fits} b {major} {minor}", f"ln -s {fits} /dev/disk/by-id/ata-FITS",
            f"mknod -m 644 {over} b {major} {minor}", f"ln -s {over} /dev/disk/by-id/ata-OVER"])
        try:
            with open(self.conf, "wb") as f:
                f.write(f"{name} 128\n".encode())
            code, _, err = self.run_inside(["--config", self.conf, "/dev/sdj"])
            self.assertEqual((code, err.decode()),
                             (1, f"{name} (/dev/sdj): not set: the disk did not answer\n"))
            with open(self.conf, "wb") as f:
                f.write(b"ata-FITS 128\nata-OVER 128\n")
            code, _, err = self.run_inside(["--config", self.conf])
            self.assertEqual(code, 1)
            self.assertEqual(err.decode().splitlines(), [
                f"{self.conf}:2: the disk's link leads to no whole disk",
                f"ata-FITS ({fits}): not set: the disk did not answer"])
        finally:
            self.setup = setup

    def test_a_device_without_a_line_says_so(self):
        with open(self.conf, "wb") as f:
            f.write(b"ata-ABSENT 5\nata-BAD 255\n")
        code, out, err = self.run_inside(["--config", self.conf, "/dev/sdj"])
        self.assertEqual((code, out), (0, b""))
        self.assertEqual(err.decode(), f"/dev/sdj: no line in {self.conf} names this disk\n")

    def test_check_touches_no_disk_and_no_system_log(self):
        code, out, err = self.run_inside(["--check", "--config", self.conf])
        self.assertEqual((code, out), (1, b""))
        self.assertEqual(err.decode(), f"{self.conf}:2: the disk is already named on line 1\n"
                         f"{self.conf}:3: ata-ABSENT: not present: no such link now in"
                         " /dev/disk/by-id/ (or a name mistyped)\n")
        self.assertEqual(self.logged(), [])


class CommandLine(unittest.TestCase):
    def test_bad_command_lines(self):
        usage = (b"usage: kestrune-apply [--config FILE] [--check | --status | --power-change |"
                 b" --watch | [--after-reset] DEVICE]\n")
        for args in (["--bogus"], ["sda"], ["--config"], ["/dev/sda", "/dev/sdb"],
                     ["--after-reset"], ["--status", "/dev/sda"], ["--check", "--status"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, b"", usage))


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    INSTALLED_CONF = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
