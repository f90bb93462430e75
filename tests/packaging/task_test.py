#!/usr/bin/env python3
"""The Task Scheduler definition of the Windows zip (packaging/windows/kestrune-task.xml).

Usage: task_test.py KESTRUNE TASK_XML [TestCaseName...]

Definition: the file is well formed and asks for what it is for: SYSTEM with the highest
privileges, at startup and on the System log's event 1 of the power troubleshooter (the
resume), running kestrune.exe with -dsk N -ena L -fast. Broken copies of it show that each
of those checks catches its fault.
ArgumentsAccepted: the Linux build, given exactly the task's arguments, takes them and
opens drive N (in a private /dev, as root; skipped otherwise).
ActionInVm: the same arguments against emulated APM disks in QEMU send SET FEATURES with
level L to disk N (label vm).
The same file under wine: task_wine_test.py (run by scripts/test-windows).
"""

import copy
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
sys.path.insert(0, os.path.join(HERE, "..", "vm", "harness"))
from cli_test import BANNER, INVALID, block_device_without_pass_through  # noqa: E402

BINARY = None
TASK = None
TIMEOUT = 10  # seconds for one run of the tool

TASK_NS = "http://schemas.microsoft.com/windows/2004/02/mit/task"
SYSTEM_SID = "S-1-5-18"
RESUME_PROVIDER = "Microsoft-Windows-Power-Troubleshooter"
RESUME_EVENT = 1
# The resume query as the event viewer writes it, blanks aside.
RESUME_SELECT = re.compile(r"\*\[System\[Provider\[@Name='([^']*)'\]and\(?EventID=(\d+)\)?\]\]")
SET_FEATURES, ENABLE_APM = 0xEF, 0x05
# Folders that only administrators can change by default; a folder made under C:\ lets every
# authenticated user create and change files in it, and the task runs its program as SYSTEM.
ADMIN_FOLDERS = ("C:\\Program Files\\", "C:\\Program Files (x86)\\")


def tag(name):
    return "{%s}%s" % (TASK_NS, name)


def text_of(element, path):
    found = element.find("/".join(tag(part) for part in path.split("/")))
    return None if found is None or found.text is None else found.text.strip()


def task_arguments(root):
    """The task's argument vector as Windows splits it: blanks separate words (the file
    holds no quotes, which problems() checks)."""
    return (text_of(root, "Actions/Exec/Arguments") or "").split()


def command_path(command):
    """The program's path in an Exec action's Command, or None where Windows would not read
    it as one path: a path with a blank must be quoted whole (unquoted, CreateProcess tries
    C:\Program.exe first), and a quote may only enclose it."""
    if command.startswith('"'):
        if len(command) < 2 or not command.endswith('"') or '"' in command[1:-1]:
            return None
        return command[1:-1]
    if '"' in command or re.search(r"\s", command):
        return None
    return command


def level_arguments(argv):
    """(drive, level) when argv is -dsk N -ena L -fast in any order, else None."""
    pairs = {}
    rest = [word.lower() for word in argv]
    while rest:
        word = rest.pop(0)
        if word == "-fast" and "-fast" not in pairs:
            pairs[word] = None
        elif word in ("-dsk", "-ena") and word not in pairs and rest and rest[0].isdigit():
            pairs[word] = int(rest.pop(0))
        else:
            return None
    if sorted(pairs) != ["-dsk", "-ena", "-fast"]:
        return None
    if not 0 <= pairs["-dsk"] <= 9 or not 1 <= pairs["-ena"] <= 254:
        return None
    return pairs["-dsk"], pairs["-ena"]


def resume_query_problems(subscription):
    try:
        query_list = ElementTree.fromstring(subscription)
    except ElementTree.ParseError as error:
        return ["the resume trigger's query is not XML: %s" % error]
    queries = query_list.findall("Query")
    selects = [select for query in queries for select in query.findall("Select")]
    if query_list.tag != "QueryList" or len(queries) != 1 or len(selects) != 1:
        return ["the resume trigger is not one query with one selection"]
    if queries[0].get("Path") != "System" or selects[0].get("Path") != "System":
        return ["the resume trigger does not read the System log"]
    match = RESUME_SELECT.fullmatch(re.sub(r"\s+", "", selects[0].text or ""))
    if not match or match.groups() != (RESUME_PROVIDER, str(RESUME_EVENT)):
        return ["the resume trigger does not select %s event %d: %r"
                % (RESUME_PROVIDER, RESUME_EVENT, selects[0].text)]
    return []


def problems(root):
    """What is wrong with the task for its job, as a list of texts (empty: nothing)."""
    found = []
    if root.tag != tag("Task"):
        return ["the root is %s, not a Task of the Task Scheduler's namespace" % root.tag]
    version = root.get("version", "1.0")
    if not re.fullmatch(r"1\.[2-9]", version):
        found.append("schema version %s: 1.2 or later is needed" % version)

    triggers = root.find(tag("Triggers"))
    triggers = [] if triggers is None else list(triggers)
    enabled = [t for t in triggers if (text_of(t, "Enabled") or "true") == "true"]
    if len([t for t in enabled if t.tag == tag("BootTrigger")]) != 1:
        found.append("no one enabled boot trigger")
    events = [t for t in enabled if t.tag == tag("EventTrigger")]
    if len(events) != 1:
        found.append("no one enabled event trigger")
    else:
        found += resume_query_problems(text_of(events[0], "Subscription") or "")

    principals = root.findall("%s/%s" % (tag("Principals"), tag("Principal")))
    if len(principals) != 1:
        found.append("not exactly one principal")
    else:
        principal = principals[0]
        if text_of(principal, "UserId") != SYSTEM_SID or text_of(principal, "GroupId"):
            found.append("the principal is not SYSTEM (%s)" % SYSTEM_SID)
        if text_of(principal, "RunLevel") != "HighestAvailable":
            found.append("the principal does not run with the highest privileges")
        actions = root.find(tag("Actions"))
        if actions is not None and actions.get("Context", principal.get("id")) != principal.get("id"):
            found.append("the actions run in another context than the principal's")

    execs = root.findall("%s/%s" % (tag("Actions"), tag("Exec")))
    if len(execs) != 1 or len(list(root.find(tag("Actions")))) != 1:
        found.append("not exactly one action, an Exec")
        return found
    command = text_of(execs[0], "Command") or ""
    path = command_path(command)
    if path is None:
        found.append("the command is not one path, quoted where it has a blank: %r" % command)
    elif not re.fullmatch(r"[A-Za-z]:\\(?:[^\\\"]+\\)*kestrune\.exe", path):
        found.append("the command is not a full path of kestrune.exe: %r" % command)
    elif not path.lower().startswith(tuple(folder.lower() for folder in ADMIN_FOLDERS)):
        found.append("the command is not in a folder only administrators can change: %r" % command)
    arguments = text_of(execs[0], "Arguments") or ""
    if '"' in arguments:
        found.append("the arguments hold quotes")
    if level_arguments(task_arguments(root)) is None:
        found.append("the arguments are not -dsk N -ena L -fast (N 0..9, L 1..254): %r"
                     % arguments)

    settings = root.find(tag("Settings"))
    if settings is None:
        settings = ElementTree.Element(tag("Settings"))
    # The defaults of these two keep a laptop on battery from ever running the task.
    for name in ("DisallowStartIfOnBatteries", "StopIfGoingOnBatteries"):
        if (text_of(settings, name) or "true") != "false":
            found.append("%s is not false" % name)
    if (text_of(settings, "Enabled") or "true") != "true":
        found.append("the task is disabled")
    return found


class Definition(unittest.TestCase):
    def setUp(self):
        with open(TASK, "rb") as f:
            self.raw = f.read()
        self.root = ElementTree.fromstring(self.raw)

    def test_the_file_is_well_formed_utf8_and_plain_ascii(self):
        # The declaration names the encoding schtasks reads it in; plain ASCII reads the same
        # in any code page an editor may save it in.
        self.assertTrue(self.raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'))
        self.raw.decode("ascii")
        ElementTree.fromstring(self.raw)

    def test_it_runs_the_tool_as_system_at_startup_and_on_resume(self):
        self.assertEqual(problems(self.root), [])
        self.assertEqual(level_arguments(task_arguments(self.root)), (0, 254))

    def test_each_check_catches_its_fault(self):
        def edit(path, value):
            def change(root):
                element = root.find("/".join(tag(part) for part in path.split("/")))
                element.text = value
            return change

        def remove(path):
            def change(root):
                *parents, last = path.split("/")
                parent = root.find("/".join(tag(part) for part in parents)) if parents else root
                parent.remove(parent.find(tag(last)))
            return change

        def attribute(name, value):
            def change(root):
                root.set(name, value)
            return change

        subscription = "Triggers/EventTrigger/Subscription"
        query = text_of(self.root, subscription)
        cases = [
            ("schema 1.1", attribute("version", "1.1"), "schema version"),
            ("no boot trigger", remove("Triggers/BootTrigger"), "boot trigger"),
            ("boot trigger disabled", edit("Triggers/BootTrigger/Enabled", "false"),
             "boot trigger"),
            ("no resume trigger", remove("Triggers/EventTrigger"), "event trigger"),
            ("another event", edit(subscription, query.replace("EventID=1", "EventID=42")),
             "does not select"),
            ("another provider", edit(subscription, query.replace("Power-Troubleshooter",
                                                                  "Kernel-Power")),
             "does not select"),
            ("another log", edit(subscription, query.replace('"System"', '"Application"')),
             "System log"),
            ("a user", edit("Principals/Principal/UserId", "S-1-5-21-1-2-3-1001"),
             "not SYSTEM"),
            ("limited rights", edit("Principals/Principal/RunLevel", "LeastPrivilege"),
             "highest privileges"),
            ("another program", edit("Actions/Exec/Command", r'"C:\Program Files\k\other.exe"'),
             "full path of kestrune.exe"),
            ("a relative path", edit("Actions/Exec/Command", "kestrune.exe"),
             "full path of kestrune.exe"),
            ("a folder made under C:\\", edit("Actions/Exec/Command",
                                                r"C:\Tools\kestrune\64-bit\kestrune.exe"),
             "only administrators"),
            ("a user's profile", edit("Actions/Exec/Command",
                                      r'"C:\Users\Ann\Downloads\kestrune\kestrune.exe"'),
             "only administrators"),
            ("another drive", edit("Actions/Exec/Command", r'"D:\Program Files\kestrune\kestrune.exe"'),
             "only administrators"),
            ("unquoted with a blank", edit("Actions/Exec/Command",
                                           r"C:\Program Files\kestrune\64-bit\kestrune.exe"),
             "quoted where it has a blank"),
            ("half quoted", edit("Actions/Exec/Command",
                                 r'"C:\Program Files\kestrune\64-bit\kestrune.exe'),
             "quoted where it has a blank"),
            ("a quote inside", edit("Actions/Exec/Command",
                                    r'"C:\Program Files\kestrune"\64-bit\kestrune.exe"'),
             "quoted where it has a blank"),
            ("no -fast", edit("Actions/Exec/Arguments", "-dsk 0 -ena 254"), "arguments"),
            ("level 0", edit("Actions/Exec/Arguments", "-dsk 0 -ena 0 -fast"), "arguments"),
            ("level 255", edit("Actions/Exec/Arguments", "-dsk 0 -ena 255 -fast"),
             "arguments"),
            ("drive 10", edit("Actions/Exec/Arguments", "-dsk 10 -ena 254 -fast"),
             "arguments"),
            ("another action too", edit("Actions/Exec/Arguments", "-dsk 0 -ena 254 -dis -fast"),
             "arguments"),
            ("quoted", edit("Actions/Exec/Arguments", '-dsk 0 -ena "254" -fast'), "quotes"),
            ("stops on battery", edit("Settings/StopIfGoingOnBatteries", "true"),
             "StopIfGoingOnBatteries"),
            ("battery default", remove("Settings/DisallowStartIfOnBatteries"),
             "DisallowStartIfOnBatteries"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                root = copy.deepcopy(self.root)
                change(root)
                found = problems(root)
                self.assertTrue(any(expected in text for text in found), found)

    def test_the_arguments_reader(self):
        cases = [
            (["-dsk", "0", "-ena", "254", "-fast"], (0, 254)),
            (["-FAST", "-Ena", "1", "-DSK", "9"], (9, 1)),
            (["-dsk", "0", "-ena", "254"], None),
            (["-dsk", "0", "-dsk", "1", "-ena", "254", "-fast"], None),
            (["-dsk", "-ena", "254", "-fast"], None),
            (["-dsk", "0", "-ena", "128", "-fast", "-stat"], None),
        ]
        for argv, expected in cases:
            with self.subTest(argv=argv):
                self.assertEqual(level_arguments(argv), expected)


def drive_path(drive):
    return "/dev/sd" + chr(ord("a") + drive)


class ArgumentsAccepted(unittest.TestCase):
    """The tool itself, given the task's argument vector word for word, in a private /dev
    where each of the drives 0 to 9 is a block device of the test's making that refuses
    pass-through: a run that took the arguments opens the one drive they name and stops at
    IDENTIFY; one that did not says the command line is invalid and opens nothing. Which
    drive it opened is the tool's own reading of the words."""

    def run_in_private_dev(self, argv):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "opens")
            make = " && ".join(block_device_without_pass_through().replace("/dev/sdj",
                                                                           drive_path(drive))
                               for drive in range(10))
            script = ("mount -t tmpfs none /dev && mknod -m 666 /dev/null c 1 3 && %s && "
                      "exec strace -qq -e trace=open,openat -e signal=none -o %s \"$0\" \"$@\""
                      % (make, shlex.quote(trace)))
            # LeakSanitizer cannot run under ptrace; the sanitizer build checks leaks elsewhere.
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                         "detect_leaks=0"]))
            done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   script, BINARY] + argv,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, start_new_session=True,
                                  timeout=TIMEOUT, env=env)
            opens = ""
            if os.path.exists(trace):
                with open(trace) as f:
                    opens = f.read()
        return done.returncode, done.stdout, opens

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a private /dev")
        done = subprocess.run(["unshare", "--mount", "true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
        if done.returncode != 0:
            self.skipTest("no private mount namespace here: %r" % done.stderr)

    def test_the_task_arguments_open_drive_n(self):
        with open(TASK, "rb") as f:
            argv = task_arguments(ElementTree.fromstring(f.read()))
        words = [word.lower() for word in argv]
        named = int(words[words.index("-dsk") + 1]) if "-dsk" in words[:-1] else 0
        code, out, opens = self.run_in_private_dev(argv)
        self.assertEqual(code, 0)
        self.assertNotIn(INVALID, out)
        self.assertEqual(out, BANNER + b"Get HDD ID failed\r\r\n")
        self.assertEqual(re.findall(r'"(/dev/sd[a-z])"', opens), [drive_path(named)], opens)

    def test_a_command_line_the_tool_refuses_opens_nothing(self):
        # The same check fails when the tool does not take the words.
        code, out, opens = self.run_in_private_dev(["-dsk", "0", "-ena", "255", "-fast"])
        self.assertEqual((code, out), (0, BANNER + INVALID))
        self.assertNotIn('"/dev/sd', opens)


class ActionInVm(unittest.TestCase):
    """The task's arguments word for word on a Linux kernel whose disks have APM: disk N
    receives SET FEATURES 05h with level L, and the tool says the level is set."""

    def test_the_task_sets_level_l_on_disk_n(self):
        import vmlib
        with open(TASK, "rb") as f:
            argv = task_arguments(ElementTree.fromstring(f.read()))
        self.assertIsNotNone(level_arguments(argv), "not -dsk N -ena L -fast: %r" % argv)
        drive, level = level_arguments(argv)
        other = 128 if level != 128 else 200
        disks = [vmlib.Disk("ahci", properties={"apm": "on", "apm-level": other})
                 for _ in range(drive + 1)]
        result = vmlib.boot("6.1", disks, [vmlib.Step("task", ["kestrune"] + argv)],
                            binaries={"kestrune": BINARY}, name="task")
        step = result.step("task")
        self.assertEqual(step.rc, 0)
        self.assertTrue(step.stdout.startswith(BANNER + b" Drive%d: " % drive), step.stdout)
        self.assertTrue(step.stdout.endswith(b" APM is supported\r\r\n  APM is enabled, APM=%d\r\r\n"
                                             % level), step.stdout)
        sent = [(c.device, c.features, c.count) for c in step.commands
                if c.command == SET_FEATURES]
        self.assertEqual([(f, c) for _, f, c in sent], [(ENABLE_APM, level)])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    TASK = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
