#!/usr/bin/env python3
"""The Task Scheduler definition of the Windows zip under wine (run by scripts/test-windows,
with WINEPREFIX set and its wineserver running).

Usage: task_wine_test.py TASK_XML [TestCaseName...]

WineTaskScheduler: wine's schtasks registers the file; when wine cannot, the test says why
and skips.
WineStartsTheCommand: the task's Command, started through CreateProcess as the Task
Scheduler starts it, runs kestrune.exe from where the Command says (KESTRUNE_WINDOWS_EXE
naming the 64-bit build), even beside a C:\\Program.exe.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
from task_test import BANNER, INVALID, command_path, text_of  # noqa: E402

TASK = None


class WineTaskScheduler(unittest.TestCase):
    """schtasks /create /xml FILE /tn NAME, as the README tells the administrator."""

    NAME = "kestrune-test-task"

    def schtasks(self, *args):
        done = subprocess.run(["wine", "schtasks"] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace").strip()

    def test_wine_registers_the_task(self):
        prefix = os.environ.get("WINEPREFIX")
        if not prefix:
            self.skipTest("WINEPREFIX is not set (scripts/test-windows runs this)")
        tasks = os.path.join(prefix, "drive_c", "windows", "system32", "tasks")
        stored = os.path.join(tasks, self.NAME)
        self.schtasks("/delete", "/tn", self.NAME, "/f")  # left by an earlier run
        # As shipped: CR LF line ends, in the prefix's drive C.
        copy_path = os.path.join(prefix, "drive_c", "kestrune-task.xml")
        with open(TASK, "rb") as source, open(copy_path, "wb") as shipped:
            shipped.write(source.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
        self.addCleanup(os.remove, copy_path)
        code, said = self.schtasks("/create", "/xml", r"C:\kestrune-task.xml", "/tn", self.NAME)
        if code != 0:
            self.skipTest("wine's schtasks did not register the task (exit %d): %s"
                          % (code, said or "nothing said"))
        self.addCleanup(self.schtasks, "/delete", "/tn", self.NAME, "/f")
        self.assertTrue(os.path.exists(stored), "schtasks said yes but stored no task")
        # What wine keeps of it, for the log: wine 8 stores the description and the settings
        # and leaves triggers, principal and action out (its parser has no code for them).
        with open(stored, "rb") as f:
            kept = f.read().decode("utf-8-sig", "replace")
        print("\nwine stored %s:\n%s" % (stored, kept), file=sys.stderr)
        # What it kept is read from this file: the description and the time limit.
        with open(TASK, "rb") as f:
            root = ElementTree.fromstring(f.read())
        for path in ("RegistrationInfo/Description", "Settings/ExecutionTimeLimit"):
            name = path.split("/")[-1]
            self.assertIn("<%s>%s</%s>" % (name, text_of(root, path), name), kept)
        # The same name again is refused: the first one is registered.
        code, said = self.schtasks("/create", "/xml", r"C:\kestrune-task.xml", "/tn", self.NAME)
        self.assertNotEqual(code, 0, said)

    def test_a_broken_file_is_refused(self):
        # Shows that the registration above means the file was read.
        prefix = os.environ.get("WINEPREFIX")
        if not prefix:
            self.skipTest("WINEPREFIX is not set (scripts/test-windows runs this)")
        broken = os.path.join(prefix, "drive_c", "kestrune-broken-task.xml")
        with open(TASK, "rb") as source, open(broken, "wb") as out:
            out.write(source.read()[:-40])
        self.addCleanup(os.remove, broken)
        code, said = self.schtasks("/create", "/xml", r"C:\kestrune-broken-task.xml", "/tn",
                                   self.NAME + "-broken")
        if code == 0:
            self.schtasks("/delete", "/tn", self.NAME + "-broken", "/f")
        self.assertNotEqual(code, 0, said)


class WineStartsTheCommand(unittest.TestCase):
    """The task's Command joined to arguments by a blank, as the Task Scheduler joins them,
    and started by CreateProcess with no application name (tests/packaging/task_launch.c):
    the program started is kestrune.exe where the Command says, though a C:\\Program.exe
    waits for an unquoted path with a blank. The arguments are ones the tool refuses, so it
    opens no drive of the machine running the test (ArgumentsAccepted runs the task's own)."""

    ARGUMENTS = "-fast"

    def setUp(self):
        self.prefix = os.environ.get("WINEPREFIX")
        self.exe = os.environ.get("KESTRUNE_WINDOWS_EXE")
        if not self.prefix or not self.exe:
            self.skipTest("WINEPREFIX or KESTRUNE_WINDOWS_EXE is not set (scripts/test-windows runs this)")
        self.drive_c = os.path.join(self.prefix, "drive_c")
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        self.launcher = os.path.join(folder, "task_launch.exe")
        subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-std=c11", "-O2", "-Wall", "-Wextra", "-Werror",
                        "-o", self.launcher, os.path.join(HERE, "task_launch.c")], check=True, timeout=120)

    def place(self, windows_path):
        """Copies the tool to a path of drive C; removed again after the test."""
        assert windows_path.lower().startswith("c:\\")
        target = os.path.join(self.drive_c, *windows_path[3:].split("\\"))
        made = os.path.dirname(target)
        while not os.path.exists(os.path.dirname(made)):
            made = os.path.dirname(made)
        if os.path.exists(made):
            self.addCleanup(os.remove, target)
        else:
            self.addCleanup(shutil.rmtree, made)  # the topmost folder it makes
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(self.exe, target)

    def start(self, command):
        """(what the program printed, the image the new process ran)."""
        line = os.path.join(self.drive_c, "kestrune-task-line.txt")
        if not os.path.exists(line):
            self.addCleanup(os.remove, line)
        with open(line, "w", encoding="utf-8") as f:
            f.write("%s %s" % (command, self.ARGUMENTS))
        done = subprocess.run(["wine", self.launcher, r"C:\kestrune-task-line.txt"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=120)
        out = done.stdout.decode("utf-8", "replace")
        images = re.findall(r"^image: (.*?)\r?$", out, re.MULTILINE)
        self.assertEqual(len(images), 1, "exit %d: %r %r" % (done.returncode, out, done.stderr))
        return out.split("image: ")[0], images[0]

    def test_the_command_runs_kestrune_from_its_folder(self):
        with open(TASK, "rb") as f:
            command = text_of(ElementTree.fromstring(f.read()), "Actions/Exec/Command")
        path = command_path(command)
        self.assertIsNotNone(path, command)
        self.place(path)
        self.place(r"C:\Program.exe")
        printed, image = self.start(command)
        self.assertEqual(image.lower(), path.lower())
        self.assertEqual(printed.encode(), BANNER + INVALID)
        if " " in path:  # the same path unquoted starts the program that waits at C:\
            printed, image = self.start(path)
            self.assertEqual(image.lower(), path.split(" ")[0].lower() + ".exe")


if __name__ == "__main__":
    TASK = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
