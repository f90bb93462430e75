#!/usr/bin/env python3
"""Tests of the built kestrune-apply that touch no disk: --check on fixture files, a file that
cannot be read, and a bad command line.

Usage: apply_test.py PATH_TO_KESTRUNE_APPLY INSTALLED_CONF [TestCaseName...]

Every run has no standard input and is bounded in time, so a run that waits fails instead
of hanging.
"""

import os
import subprocess
import sys
import tempfile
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
        self.assertEqual(err.decode().splitlines(), [f"{FIXTURE}:{line}" for line in expected])

    def test_the_installed_file_is_good_and_quiet(self):
        self.assertEqual(run(["--check", "--config", INSTALLED_CONF]), (0, b"", b""))

    def test_a_good_file_of_absent_disks_is_good(self):
        with tempfile.NamedTemporaryFile("wb", suffix=".conf") as conf:
            conf.write(b"ata-KESTRUNE_TEST_NO_SUCH_DISK 128 64\nwwn-0x0 off\n")
            conf.flush()
            self.assertEqual(run(["--check", "--config", conf.name]), (0, b"", b""))


class Unreadable(unittest.TestCase):
    def check(self, path, reason):
        code, out, err = run(["--check", "--config", path])
        self.assertEqual((code, out), (2, b""))
        self.assertEqual(err.decode(), f"{path}: {reason}\n")

    def test_missing(self):
        self.check("/nonexistent/kestrune.conf", "cannot be read: No such file or directory")

    def test_a_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            self.check(folder, "cannot be read: Is a directory")

    def test_a_fifo_is_not_waited_for(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "kestrune.conf")
            os.mkfifo(fifo)
            self.check(fifo, "cannot be read: Invalid argument")

    def test_too_large(self):
        with tempfile.NamedTemporaryFile("wb", suffix=".conf") as conf:
            conf.write(b"#" * 65536)
            conf.flush()
            self.assertEqual(run(["--check", "--config", conf.name])[0], 0)
            conf.write(b"\n")
            conf.flush()
            self.check(conf.name, "not read: larger than 65536 bytes")


class CommandLine(unittest.TestCase):
    def test_bad_command_lines(self):
        usage = b"usage: kestrune-apply [--check] [--config FILE] [DEVICE]\n"
        for args in (["--bogus"], ["sda"], ["--config"], ["/dev/sda", "/dev/sdb"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, b"", usage))


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    INSTALLED_CONF = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
