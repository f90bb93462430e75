#!/usr/bin/env python3
"""Tests of the built kestrune binary on the paths that need no drive.

Usage: cli_test.py PATH_TO_KESTRUNE [TestCaseName...]

Every run without a terminal is started in a new session, so it has no controlling
terminal and its key wait ends at once. Every wait is bounded, so a fault fails the
test instead of hanging. Drive commands never reach a disk of this machine: the only
drive number used is 9, and only when /dev/sdj does not exist.
"""

import os
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import unittest

from terminal import Terminal, as_job

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import expected_texts  # noqa: E402

BINARY = None
TIMEOUT = 10  # seconds for any one run

# The bytes the tool writes: every message's "\r\n" reaches the output as 0D 0D 0A.
BANNER = expected_texts.output("banner")
USAGE = expected_texts.output("usage")
PROMPT = expected_texts.output("prompt")
INVALID = expected_texts.output("invalid")
CANT_OPEN_9 = b"Can't open physical drive 9\r\r\n"


def run(args, stdout=subprocess.PIPE):
    """Runs the tool without a controlling terminal; returns (exit code, stdout bytes)."""
    done = subprocess.run([BINARY] + args, stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, start_new_session=True, timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr


class OutputBytes(unittest.TestCase):
    def check(self, args, expected):
        code, out, err = run(args)
        self.assertEqual(code, 0)
        self.assertEqual(out, expected)
        self.assertEqual(err, b"")

    def test_no_arguments_prints_banner_usage_and_prompt(self):
        self.check([], BANNER + USAGE + PROMPT)

    def test_fast_alone_is_invalid_and_exits_at_once(self):
        self.check(["-fast"], BANNER + INVALID)

    def test_invalid_command_lines_end_on_the_prompt(self):
        cases = [
            ["-foo"],
            [""],
            ["-ena"],
            ["-ena", "255"],
            ["-ena", "4294967424"],
            ["-ena", "+5"],
            ["-disable"],
            ["--dis"],
            ["-dsk", "9"],
            ["-d\u00e4s", "\u20ac", "caf\u00e9"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.check(args, BANNER + INVALID + PROMPT)

    def test_bytes_that_are_not_utf8_are_arguments_too(self):
        code, out, _ = run([b"-FAST", b"\xff\xfe", b"-\xe9na"])
        self.assertEqual((code, out), (0, BANNER + INVALID))

    def test_huge_argument_vectors(self):
        many = ["-x"] * 20000 + ["-ena", "9" * 100000, "-fast"]
        self.check(many, BANNER + INVALID)

    def test_file_and_pipe_receive_the_same_bytes(self):
        with tempfile.TemporaryFile() as file:
            code, _, _ = run([], stdout=file)
            file.seek(0)
            to_file = file.read()
        _, to_pipe, _ = run([])
        self.assertEqual(code, 0)
        self.assertEqual(to_file, BANNER + USAGE + PROMPT)
        self.assertEqual(to_pipe, to_file)

    def test_closed_pipe_does_not_end_the_run_early(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            code, _, _ = run([], stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(code, 0)


def run_with_drive_9(make_device, args, user=None, redirect="", trace=None,
                     make_null="mknod -m 666 /dev/null c 1 3", binary=None):
    """Runs the tool in a private mount namespace whose /dev holds only /dev/null and the
    given /dev/sdj, so drive 9 is a device of the test's making and no real disk is seen.
    `binary` runs in place of the tool under test (a copy of it); `redirect` is applied to the tool alone (e.g. "1>&-"); with `trace`, the tool's opens are
    logged to that file by strace."""
    def through(command, inner):
        # `command` runs a shell that runs `inner` with the tool's path and arguments.
        return '%s sh -c %s "$0" "$@"' % (command, shlex.quote(inner))

    tool = 'exec "$0" "$@" %s' % redirect
    if trace is not None:
        tool = through("exec strace -qq -e trace=open,openat -e signal=none -o %s"
                       % shlex.quote(trace), tool)
    if user is not None:
        tool = through("exec setpriv --reuid=%d --regid=%d --clear-groups" % (user, user), tool)
    script = "mount -t tmpfs none /dev && %s && %s && %s" % (
        make_null, make_device, through("exec setsid -w", tool))
    env = dict(os.environ)
    if trace is not None:
        # LeakSanitizer cannot run under ptrace; the sanitizer build checks leaks elsewhere.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                           binary or BINARY] + args,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True, timeout=TIMEOUT,
                          env=env)
    return done.returncode, done.stdout, done.stderr


def runnable_by(user, folder):
    """The tool as `user` can start it: the tool itself, or, where the user cannot reach it
    (a build in a folder only root may enter, such as a clone in root's home), a copy in
    `folder` opened to every user. Skips when even the copy does not run (a /tmp mounted
    noexec)."""
    if run_with_drive_9("true", ["-fast"], user)[0] == 0:
        return BINARY
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, os.path.basename(BINARY))
    shutil.copy(BINARY, copy)
    os.chmod(copy, 0o755)
    if run_with_drive_9("true", ["-fast"], user, binary=copy)[0] != 0:
        raise unittest.SkipTest("user %d can run neither %s nor a copy of it in %s"
                                % (user, BINARY, folder))
    return copy


def block_device_without_pass_through():
    """The mknod command for /dev/sdj as a block device that refuses SG_IO: a loop device of
    this machine (opened read-only, SG_IO is refused before anything reaches its file)."""
    for name in sorted(os.listdir("/sys/block")):
        if name.startswith("loop"):
            with open("/sys/block/%s/dev" % name) as f:
                major, minor = f.read().strip().split(":")
            return "mknod -m 644 /dev/sdj b %s %s" % (major, minor)
    raise unittest.SkipTest("no loop block device on this machine (modprobe loop)")


class PrivateDev(unittest.TestCase):
    """Base of the tests that run the tool with a /dev of their own making."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a private /dev")
        code, _, err = run_with_drive_9("true", ["-fast"])
        if code != 0:
            self.skipTest("no private mount namespace here: %r" % err)


class DriveThatCannotBeOpened(PrivateDev):
    """No /dev/sdj at all: every action stops at the open, whatever disks the machine has."""

    def test_every_action_reports_the_drive_number(self):
        for action in (["-stat"], ["-smart"], ["-dis"], ["-ena", "128"]):
            with self.subTest(action=action):
                code, out, _ = run_with_drive_9("true", ["-dsk", "9"] + action + ["-fast"])
                self.assertEqual((code, out), (0, BANNER + CANT_OPEN_9))
                code, out, _ = run_with_drive_9("true", ["-dsk", "9"] + action)
                self.assertEqual((code, out), (0, BANNER + CANT_OPEN_9 + PROMPT))

    def test_switch_names_ignore_ascii_case(self):
        code, out, _ = run_with_drive_9("true", ["-DSK", "009", "-Stat", "-FAST"])
        self.assertEqual((code, out), (0, BANNER + CANT_OPEN_9))


class DeviceWithoutPassThrough(PrivateDev):
    """Drive 9 is something other than a disk that takes ATA pass-through."""

    def test_only_a_block_device_is_taken(self):
        cases = [
            ("regular file", "touch /dev/sdj"),
            ("fifo", "mkfifo /dev/sdj"),
            ("directory", "mkdir /dev/sdj"),
            ("character device", "mknod /dev/sdj c 1 3"),
            ("no rights", "mknod -m 600 /dev/sdj c 1 3"),
        ]
        for name, make in cases:
            with self.subTest(device=name):
                code, out, err = run_with_drive_9(make, ["-dsk", "9", "-stat", "-fast"])
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(out, BANNER + CANT_OPEN_9)

    def test_a_block_device_that_refuses_the_request_fails_identify(self):
        code, out, err = run_with_drive_9(block_device_without_pass_through(),
                                          ["-dsk", "9", "-smart"])
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, BANNER + b"Get HDD ID failed\r\r\n" + PROMPT)

    def test_a_device_readable_but_not_writable_opens(self):
        # The drive is opened read-only: a user who may read the node reaches the request.
        user = 65534
        make = block_device_without_pass_through()
        with tempfile.TemporaryDirectory() as folder:
            binary = runnable_by(user, folder)
            code, out, err = run_with_drive_9(make, ["-dsk", "9", "-stat", "-fast"], user,
                                              binary=binary)
            self.assertEqual((code, err), (0, b""))
            self.assertEqual(out, BANNER + b"Get HDD ID failed\r\r\n")
            unreadable = make.replace("-m 644", "-m 600")
            code, out, err = run_with_drive_9(unreadable, ["-dsk", "9", "-stat", "-fast"], user,
                                              binary=binary)
            self.assertEqual((code, out), (0, BANNER + CANT_OPEN_9))


class ClosedStandardDescriptors(PrivateDev):
    """A standard descriptor closed at start never becomes the drive."""

    def drive_descriptor(self, redirect, make_null="mknod -m 666 /dev/null c 1 3"):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "opens")
            code, out, err = run_with_drive_9(block_device_without_pass_through(),
                                              ["-dsk", "9", "-stat", "-fast"], redirect=redirect,
                                              trace=trace, make_null=make_null)
            with open(trace) as f:
                opens = f.read()
        found = re.findall(r'"/dev/sdj", [^)]*\) = (-?\d+)', opens)
        self.assertEqual(len(found), 1, opens)
        return code, out, err, int(found[0])

    def test_a_closed_descriptor_is_filled_before_the_drive_opens(self):
        for redirect in ("0<&-", "1>&-", "2>&-", "0<&- 1>&- 2>&-"):
            with self.subTest(redirect=redirect):
                code, out, err, drive = self.drive_descriptor(redirect)
                self.assertEqual(code, 0)
                self.assertGreater(drive, 2)
                if "1>&-" not in redirect:
                    self.assertEqual(out, BANNER + b"Get HDD ID failed\r\r\n")

    def test_without_dev_null_no_drive_is_opened(self):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "opens")
            code, out, err = run_with_drive_9(block_device_without_pass_through(),
                                              ["-dsk", "9", "-stat", "-fast"], redirect="1>&-",
                                              trace=trace, make_null="true")
            with open(trace) as f:
                opens = f.read()
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertIn('"/dev/null"', opens)
        self.assertNotIn('"/dev/sdj"', opens)

    def test_output_with_stdout_closed_goes_to_dev_null(self):
        # /dev/null is a plain file here, so what reaches it can be read back.
        script = "touch /dev/null && chmod 666 /dev/null && %s && " \
                 "sh -c 'exec \"$0\" \"$@\" 1>&-' \"$0\" \"$@\"; cat /dev/null" % (
                     block_device_without_pass_through())
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               "mount -t tmpfs none /dev && " + script, BINARY,
                               "-dsk", "9", "-stat", "-fast"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout, BANNER + b"Get HDD ID failed\r\r\n")


class KeyWait(unittest.TestCase):
    # Every catchable signal whose default action ends a process, each sent from outside (a raw
    # mode has no signal keys): kill, timeout, a watchdog, a hangup.
    ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                      signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGABRT,
                      signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGSEGV, signal.SIGTRAP,
                      signal.SIGSYS, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM,
                      signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT,
                      signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX - 1, signal.SIGRTMAX]
    # Those whose default action also dumps core.
    CORE_SIGNALS = {signal.SIGQUIT, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
                    signal.SIGSEGV, signal.SIGTRAP, signal.SIGSYS, signal.SIGXCPU, signal.SIGXFSZ}

    def terminal(self, args=(), stdout_pipe=False, command=None):
        try:
            terminal = Terminal(command or [BINARY] + list(args), stdout_pipe, TIMEOUT)
        except OSError as error:  # no pseudo-terminals on this machine
            self.skipTest("no pseudo-terminal: %s" % error)
        self.addCleanup(terminal.close)
        return terminal

    def waiting(self, command=None):
        """The tool with no arguments on a terminal, waiting for a key in raw mode."""
        t = self.terminal(command=command)
        t.read_until(PROMPT)
        t.wait_for_raw_mode()
        return t

    def assert_ends_on_key_as_found(self, t, key=b"k"):
        t.send(key)
        code, echoed = t.finish()
        self.assertEqual((code, echoed), (0, b""))
        self.assertEqual(t.pending_input(), 0)
        self.assertEqual(termios.tcgetattr(t.slave), t.mode_before)

    def test_blocks_until_a_key_without_echo_and_restores_the_mode(self):
        t = self.terminal()
        self.assertEqual(t.read_until(PROMPT), BANNER + USAGE + PROMPT)
        raw = t.wait_for_raw_mode()
        self.assertFalse(raw[3] & termios.ECHO)
        self.assertFalse(raw[3] & termios.ISIG)
        self.assertTrue(t.still_waiting())
        t.send(b"x")
        code, echoed = t.finish()
        self.assertEqual(code, 0)
        self.assertEqual(echoed, b"")
        self.assertEqual(termios.tcgetattr(t.slave), t.mode_before)

    def test_copies_on_two_terminals_wait_at_once(self):
        # Turns are taken per terminal: a copy waiting on one holds up no copy on another.
        first, second = self.waiting(), self.waiting()
        self.assertTrue(first.still_waiting())
        self.assert_ends_on_key_as_found(second)
        self.assert_ends_on_key_as_found(first)

    def test_ctrl_c_is_a_key_and_does_not_kill_the_tool(self):
        t = self.terminal()
        t.read_until(PROMPT)
        t.wait_for_raw_mode()
        t.send(b"\x03")
        code, echoed = t.finish()
        self.assertEqual(code, 0)
        self.assertNotEqual(code, -signal.SIGINT)
        self.assertEqual(echoed, b"")
        self.assertEqual(termios.tcgetattr(t.slave), t.mode_before)

    def test_an_escape_sequence_is_one_key_and_is_drained(self):
        for name, sequence in [("arrow up", b"\x1b[A"), ("F5", b"\x1b[15~"), ("F1", b"\x1bOP"),
                               ("lone Escape", b"\x1b")]:
            with self.subTest(key=name):
                t = self.terminal()
                t.read_until(PROMPT)
                t.wait_for_raw_mode()
                t.send(sequence)
                code, echoed = t.finish()
                self.assertEqual((code, echoed), (0, b""))
                self.assertEqual(t.pending_input(), 0)
                self.assertEqual(termios.tcgetattr(t.slave), t.mode_before)

    def test_output_to_a_pipe_is_written_before_the_wait(self):
        t = self.terminal(stdout_pipe=True)
        t.wait_for_raw_mode()
        ready, _, _ = select.select([t.process.stdout], [], [], TIMEOUT)
        self.assertTrue(ready)
        self.assertEqual(os.read(t.process.stdout.fileno(), 65536), BANNER + USAGE + PROMPT)
        self.assertTrue(t.still_waiting())
        t.send(b"k")
        self.assertEqual(t.finish()[0], 0)

    def test_without_a_terminal_the_wait_ends_at_once(self):
        # A new session has no controlling terminal: /dev/tty cannot be opened.
        code, out, _ = run([])
        self.assertEqual((code, out), (0, BANNER + USAGE + PROMPT))

    def test_a_signal_ends_the_tool_by_that_signal_with_the_mode_restored(self):
        # Cores go to a folder of this test, when the kernel writes them as plain files.
        with open("/proc/sys/kernel/core_pattern") as pattern:
            plain_cores = not pattern.read().startswith("|")
        folder = tempfile.mkdtemp(prefix="kestrune-cores-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(folder)
        limit = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (limit[1], limit[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, limit)
        for number in self.ENDING_SIGNALS:
            with self.subTest(signal=number):
                t = self.waiting()
                # The kernel dumps core only within the tool's own limit (the sanitizer build
                # sets it to 0 at start).
                with open("/proc/%d/limits" % t.process.pid) as limits:
                    dumps = re.search(r"^Max core file size\s+(\S+)", limits.read(), re.M)
                dumps = dumps is not None and dumps.group(1) != "0"
                os.kill(t.process.pid, number)
                _, status = os.waitpid(t.process.pid, 0)
                t.process.returncode = -number  # reaped here, for the status's core flag
                self.assertTrue(os.WIFSIGNALED(status))
                self.assertEqual(os.WTERMSIG(status), number)
                if plain_cores and dumps:
                    self.assertEqual(bool(os.WCOREDUMP(status)), number in self.CORE_SIGNALS)
                self.assertEqual(termios.tcgetattr(t.slave), t.mode_before)

    def test_a_signal_ignored_at_start_stays_ignored(self):
        # As nohup leaves SIGHUP: the hangup does not end the wait.
        t = self.waiting(["sh", "-c", 'trap "" HUP; exec "$0"', BINARY])
        os.kill(t.process.pid, signal.SIGHUP)
        self.assertTrue(t.still_waiting())
        self.assertFalse(termios.tcgetattr(t.slave)[3] & termios.ECHO)
        self.assert_ends_on_key_as_found(t)

    def test_a_stop_shows_the_saved_mode_and_continuing_resumes_the_raw_wait(self):
        t = self.waiting(as_job([BINARY]))
        tool = t.job_process()
        os.kill(tool, signal.SIGTSTP)
        t.wait_until_stopped(tool)
        self.assertEqual(termios.tcgetattr(t.slave), t.mode_before)
        os.kill(tool, signal.SIGCONT)
        raw = t.wait_for_raw_mode()
        self.assertFalse(raw[3] & termios.ECHO)
        self.assertTrue(t.still_waiting())
        self.assert_ends_on_key_as_found(t)

    def test_a_stop_the_kernel_drops_leaves_the_wait_raw(self):
        # The tool first in its own session is an orphaned process group: SIGTSTP does not
        # stop it, and the wait goes on as it was.
        t = self.waiting()
        os.kill(t.process.pid, signal.SIGTSTP)
        self.assertTrue(t.still_waiting())
        self.assertFalse(termios.tcgetattr(t.slave)[3] & (termios.ECHO | termios.ICANON))
        self.assert_ends_on_key_as_found(t)

    def test_a_utf8_character_is_one_key_and_nothing_is_left(self):
        for name, key in [("e acute", "\u00e9".encode()), ("euro sign", "\u20ac".encode()),
                          ("emoji", "\U0001F600".encode())]:
            for split in (False, True):
                with self.subTest(key=name, split=split):
                    t = self.waiting()
                    rest = key
                    if split:
                        # The rest of the character arrives after the tool has read its first
                        # byte: the wait must not end on that byte alone.
                        t.send(key[:1])
                        t.wait_for_input_read()
                        rest = key[1:]
                    self.assert_ends_on_key_as_found(t, rest)

    def test_a_pasted_line_is_discarded_with_the_key(self):
        # The shell would run whatever the wait leaves in the terminal's input queue.
        for paste in [b"x\necho pasted text ran\n", b"\x1b[A\x1b[Bls\n", "\u00e9\u00e8\n".encode()]:
            with self.subTest(paste=paste):
                self.assert_ends_on_key_as_found(self.waiting(), paste)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
