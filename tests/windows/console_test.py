#!/usr/bin/env python3
"""The Windows executables under wine on the command lines that need no disk: the same
bytes as the Linux build, and the key wait on wine's console.

Usage: console_test.py LINUX_TOOL I686_EXE X86_64_EXE [TestCaseName...]
(WINEPREFIX names the prefix, with a wineserver already running.)
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
from cli_test import BANNER, INVALID, PROMPT  # noqa: E402  the shared expected bytes
from terminal import Terminal  # noqa: E402
import wine_run  # noqa: E402

LINUX_TOOL = None
EXECUTABLES = {}  # "i686" / "x86_64" -> path


def wine(target, args):
    return wine_run.run(["wine", EXECUTABLES[target]] + list(args))


class SameBytesAsLinux(unittest.TestCase):
    # Drive 3 has no device behind it under wine, and none on this host when /dev/sdd is
    # absent (the Linux build would open the host's disk otherwise).
    CASES = [
        ("no arguments", []),
        ("invalid parameters", ["-ena", "255"]),
        ("-fast alone", ["-fast"]),
        ("absent drive", ["-dsk", "3", "-dis", "-fast"]),
        ("absent drive, upper case", ["-dsk", "3", "-DIS"]),
    ]

    def test_each_command_line(self):
        for name, args in self.CASES:
            with self.subTest(name):
                if "-dsk" in args and os.path.exists("/dev/sdd"):
                    self.skipTest("/dev/sdd exists on this host")
                linux = wine_run.run([LINUX_TOOL] + args)
                self.assertEqual(linux[0], 0)
                for target in EXECUTABLES:
                    with self.subTest(target=target):
                        self.assertEqual(wine(target, args)[:2], linux[:2])

    def test_wines_own_drive_0_refuses_the_request(self):
        # wine's \\.\PhysicalDrive0 opens but fails IOCTL_ATA_PASS_THROUGH.
        for target in EXECUTABLES:
            with self.subTest(target=target):
                self.assertEqual(wine(target, ["-dsk", "0", "-stat", "-fast"])[:2],
                                 (0, BANNER + b"Get HDD ID failed\r\r\n"))


class KeyWait(unittest.TestCase):
    """In a terminal wine gives the program a console: the run must still be waiting once
    the prompt is on the screen, end on the key with exit code 0, and not echo it."""

    SHOWN_PROMPT = b"Press any key to exit...\r\r\n"

    def wait_for(self, target, key):
        terminal = Terminal(["wine", EXECUTABLES[target], "-ena", "255"], timeout=30,
                            stdin_terminal=True)
        self.addCleanup(terminal.close)
        terminal.read_until(self.SHOWN_PROMPT, screen=True)
        self.assertTrue(terminal.still_waiting(0.5), "did not wait for a key after the prompt")
        terminal.send(key)
        code, _ = terminal.finish()
        self.assertEqual(code, 0)
        return terminal.screen().split(self.SHOWN_PROMPT)[-1]

    def test_keys(self):
        # Ctrl+C is an ordinary key during the wait; an arrow is one key.
        cases = [("i686", b"x"), ("i686", b"\x03"), ("i686", b"\x1b[A"), ("x86_64", b"x")]
        for target, key in cases:
            with self.subTest(target=target, key=key):
                after_prompt = self.wait_for(target, key)
                self.assertNotIn(b"x", after_prompt, "the key was echoed")

    def test_piped_output_is_all_written_before_the_wait(self):
        # Output to a pipe (a log, a pager) is the tool's to flush: the prompt must be in the
        # pipe while the tool waits, not when it ends.
        for target in EXECUTABLES:
            with self.subTest(target=target):
                terminal = Terminal(["wine", EXECUTABLES[target], "-ena", "255"], timeout=30,
                                    stdout_pipe=True, stdin_terminal=True)
                self.addCleanup(terminal.close)
                piped = wine_run.read_until(terminal.process.stdout, PROMPT)
                self.assertEqual(piped, BANNER + INVALID + PROMPT)
                self.assertTrue(terminal.still_waiting(0.5), "did not wait for a key")
                terminal.send(b"x")
                self.assertEqual(terminal.finish()[0], 0)
                self.assertEqual(terminal.process.stdout.read(), b"")


if __name__ == "__main__":
    LINUX_TOOL = os.path.abspath(sys.argv[1])
    EXECUTABLES["i686"] = os.path.abspath(sys.argv[2])
    EXECUTABLES["x86_64"] = os.path.abspath(sys.argv[3])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
