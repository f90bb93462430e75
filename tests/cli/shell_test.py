#!/usr/bin/env python3
"""The key wait on a terminal shared as users share it: the built tool started by a real
interactive shell (bash, or busybox's ash) on a pseudo-terminal, beside a pager, a second
copy, as an orphan, as a background job, under a paste that arrives in parts and under each
signal that ends it.

Usage: shell_test.py PATH_TO_KESTRUNE SHELL [CASE...]   (SHELL: bash or ash)

After every case the shell got each key meant for it (it still runs what is typed), and its
next command sees the terminal's mode exactly as `stty -g` showed it before the case. The tool
runs without arguments (the usage text, then the key wait): no drive is ever opened. Every
wait is bounded and fails with a message.
"""

import fcntl
import os
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time

BINARY = None
TIMEOUT = 20  # seconds for any one thing to happen, generous for a loaded machine
PROMPT = b"<ready> "
KEY_PROMPT = b"Press any key to exit..."
SHELLS = {"bash": ["bash", "--norc", "--noprofile", "-i"], "ash": ["busybox", "ash", "-i"]}
# The same shell as a non-interactive `sh -c`, for the cases that need one.
INNER = {"bash": "bash", "ash": "busybox sh"}

# The signals whose default action ends a process and that a process can catch. The shell
# reports death by signal N as status 128+N.
ENDING = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM,
          signal.SIGUSR1, signal.SIGUSR2, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE,
          signal.SIGILL, signal.SIGSEGV, signal.SIGTRAP, signal.SIGSYS, signal.SIGXCPU,
          signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR,
          signal.SIGSTKFLT] + list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


class Failure(AssertionError):
    pass


def until(condition, what, timeout=TIMEOUT, step=0.01):
    """Polls `condition` until it returns a true value, which is returned; fails naming `what`
    after `timeout` seconds. `what` is text, or a function giving it, called at the timeout so
    the message tells what there was then."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %ds waiting for %s" % (
                timeout, what() if callable(what) else what))
        time.sleep(step)


def process_state(pid):
    """(state letter, session, CPU seconds) of process `pid`, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    ticks = os.sysconf("SC_CLK_TCK")
    return fields[0], int(fields[3]), (int(fields[11]) + int(fields[12])) / ticks


def started(pid):
    """When process `pid` started, in clock ticks since boot."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[19])
    except OSError:
        return 0


class Shell:
    """An interactive shell on a pseudo-terminal of its own, as a terminal emulator starts it."""

    def __init__(self, name, folder):
        self.name = name
        self.folder = folder
        self.master, slave = os.openpty()
        self.device = os.ttyname(slave)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "TERM": "xterm",
               "PS1": PROMPT.decode(), "HISTFILE": "/dev/null", "LESS": "", "LESSHISTFILE": "-",
               "K_TOOL": BINARY, "K_DIR": folder, "K_SH": INNER[name], "ENV": "/dev/null"}
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.closerange(3, 256)
                os.chdir(folder)
                os.execvpe(SHELLS[name][0], SHELLS[name], env)
            finally:
                os._exit(127)
        os.close(slave)
        # The test's own view of the terminal's mode; never its controlling terminal.
        self.slave = os.open(self.device, os.O_RDWR | os.O_NOCTTY)
        self.output = b""
        self.seen = 0  # output before this offset has been matched already
        self.expect(PROMPT)

    def pump(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if ready:
            try:
                self.output += os.read(self.master, 65536)
            except OSError:
                pass

    def expect(self, pattern, timeout=TIMEOUT):
        """Waits until `pattern` (bytes) appears in the output after what was matched so far."""
        deadline = time.monotonic() + timeout
        while pattern not in self.output[self.seen:]:
            if time.monotonic() > deadline:
                raise Failure("%s: no %r in the output; the screen ends with %r" % (
                    self.name, pattern, self.output[-400:]))
            self.pump(0.05)
        self.seen = self.output.index(pattern, self.seen) + len(pattern)

    def type(self, text):
        os.write(self.master, text if isinstance(text, bytes) else text.encode())

    def run(self, line):
        """Types a command line and waits for the next prompt."""
        self.type(line + "\n")
        self.expect(PROMPT)

    def stty(self):
        """The mode the shell's next command sees, as `stty -g` prints it."""
        path = os.path.join(self.folder, "mode")
        self.run('stty -g >"$K_DIR/mode"')
        with open(path) as mode:
            return mode.read().strip()

    def still_runs_commands(self):
        """Every key typed now reaches the shell: it computes what it was given."""
        self.type('echo "sum=$((6*7))"\n')
        self.expect(b"sum=42\r\n")
        self.expect(PROMPT)

    def tools(self):
        """Processes of the tool in this terminal's session: pid -> state letter."""
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % entry) != BINARY:
                    continue
            except OSError:
                continue
            state = process_state(int(entry))
            if state and state[1] == self.pid and state[0] != "Z":
                found[int(entry)] = state[0]
        return found

    def tool_waiting(self, copies=1):
        """Waits until `copies` copies of the tool run and one of them holds the terminal in
        its raw mode; returns their pids."""
        def waiting():
            tools = self.tools()
            mode = termios.tcgetattr(self.slave)
            raw = not mode[3] & (termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)
            running = [pid for pid, state in tools.items() if state != "T"]
            return len(tools) == copies and running and raw and sorted(tools, key=started)
        return until(waiting, lambda: "%d cop%s of the tool waiting in raw mode (%s)" % (
            copies, "y" if copies == 1 else "ies", self.situation()))

    def no_tool_left(self):
        until(lambda: not self.tools(), lambda: "every copy of the tool to end (%s)" % (
            self.situation()))

    def situation(self):
        """What the terminal has now, for a failure: the tool's copies and their states, who
        holds the foreground, the mode, and the end of the screen."""
        mode = termios.tcgetattr(self.slave)
        flags = [name for name in ("ICANON", "ECHO", "ISIG", "IEXTEN")
                 if mode[3] & getattr(termios, name)]
        return "tools now: %r, foreground group %d, local modes %s; the screen ends with %r" % (
            self.tools(), os.tcgetpgrp(self.master), "|".join(flags) or "none",
            self.output[-200:])

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass
        for pid in self.tools():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        os.waitpid(self.pid, 0)
        os.close(self.slave)
        os.close(self.master)


# The steps of the cases. Each takes the shell; a case is a list of them.
def type_line(line):
    return lambda shell: shell.type(line + "\n")


def run(line):
    return lambda shell: shell.run(line)


def expect(pattern):
    return lambda shell: shell.expect(pattern)


def waiting(copies=1):
    return lambda shell: shell.tool_waiting(copies)


def in_order(shell):
    """The second copy starts once the first waits: the first key ends the first copy, the
    second key the second."""
    (first,) = shell.tool_waiting()
    open(os.path.join(shell.folder, "go"), "w").close()
    _, second = shell.tool_waiting(copies=2)
    time.sleep(0.3)  # the second settled in its wait for its turn
    shell.type(b"1")
    left = shell.tool_waiting(copies=1)
    if left != [second]:
        raise Failure("the first key ended the copy started second (left: %r, started: %r)" % (
            left, [first, second]))
    shell.type(b"2")
    shell.expect(PROMPT)


def key(data):
    return lambda shell: shell.type(data)


def prompt(shell):
    shell.expect(PROMPT)


def no_tool_left(shell):
    shell.no_tool_left()


def stopped(shell):
    until(lambda: list(shell.tools().values()) == ["T"],
          lambda: "the tool to be stopped (%s)" % shell.situation())


def send(number):
    def step(shell):
        (pid,) = shell.tool_waiting()
        os.kill(pid, number)
    return step


def idle_cpu(shell):
    """The waiting tool uses no CPU to speak of."""
    (pid,) = shell.tool_waiting()
    before = process_state(pid)[2]
    time.sleep(1.0)
    used = process_state(pid)[2] - before
    if used > 0.3:
        raise Failure("the waiting tool used %.2f s of CPU in 1 s" % used)


def ends_without_spinning(shell):
    """After its key the tool ends; if it does not, how much CPU it burns says why."""
    try:
        shell.no_tool_left()
    except Failure:
        cpu = {pid: process_state(pid)[2] for pid in shell.tools()}
        time.sleep(1.0)
        cpu = {pid: process_state(pid)[2] - seconds for pid, seconds in cpu.items()}
        raise Failure("the tool never ended after its key; CPU seconds in the last second: %r"
                      % cpu)


class Retry(Exception):
    """The case could not be set up as meant (the machine was too slow): run it again."""


def paste(parts, gap):
    """A paste the terminal delivers in parts, `gap` seconds apart. Gaps that a loaded machine
    stretched past the tool's quiet time would test something else: the case is run again."""
    def step(shell):
        last = None
        for i, part in enumerate(parts):
            if i:
                time.sleep(gap)
                if time.monotonic() - last > gap + 0.04:
                    raise Retry("a gap of %.0f ms" % ((time.monotonic() - last) * 1000))
            shell.type(part)
            last = time.monotonic()
    return step


def no_file(name):
    def step(shell):
        if os.path.exists(os.path.join(shell.folder, name)):
            raise Failure("the shell ran pasted text: %s exists" % name)
    return step


def every_signal(shell):
    for number in ENDING:
        try:
            ended_by(shell, number)
        except Failure as failure:
            raise Failure("signal %d: %s" % (number, failure))


def ignored_signals(pid):
    with open("/proc/%d/status" % pid) as status:
        mask = int(re.search(r"^SigIgn:\s*([0-9a-f]+)", status.read(), re.M).group(1), 16)
    return {number for number in range(1, 65) if mask & (1 << (number - 1))}


def ended_by(shell, number):
    shell.type('"$K_TOOL"\n')
    (pid,) = shell.tool_waiting()
    if number in ignored_signals(pid):
        # Ignored by the shell for its commands (bash: XFSZ): it stays ignored, the wait goes on.
        os.kill(pid, number)
        time.sleep(0.2)
        if shell.tool_waiting() != [pid]:
            raise Failure("the tool did not go on waiting after an ignored signal")
        shell.type("k")
        shell.expect(PROMPT)
        return
    os.kill(pid, number)
    shell.expect(PROMPT)
    # On its own line: a shell abandons the rest of a line whose command died of SIGINT.
    shell.type('echo "status=$?"\n')
    shell.expect(b"status=%d\r\n" % (128 + number))
    shell.expect(PROMPT)
    mode = shell.stty()
    if mode != shell.before:
        raise Failure("the shell's mode is %s, not %s" % (mode, shell.before))


SPLIT_PASTE = [b'x; touch "$K_DIR/first"\n', b'touch "$K_DIR/second"\n', b'touch "$K_DIR/third"\n']
LONG_SEQUENCE = b"\x1b[" + b"1;" * 30 + b"5A"  # 64 bytes of one key

# name, setup line (run before the mode is taken), steps. A case whose name ends in "*" checks
# every key and the copy's end but not the mode: the shell took the terminal back while the
# orphan still had its raw mode set, and a shell may keep the mode it finds then as its own.
CASES = [
    ("a key ends the wait", None,
     [type_line('"$K_TOOL"'), waiting(), key(b"k"), prompt]),
    ("less in the pipeline: q quits less, the next key the tool", None,
     [type_line('"$K_TOOL" | less'), expect(KEY_PROMPT), key(b"q"), waiting(), key(b"k"),
      prompt]),
    ("less starting after the tool's wait: q quits less, the next key the tool", None,
     [type_line('"$K_TOOL" | (sleep 0.5; exec less)'), expect(KEY_PROMPT), key(b"q"), waiting(),
      key(b"k"), prompt]),
    ("less -F in the pipeline quits at once, then the key", None,
     [type_line('"$K_TOOL" | less -F'), waiting(), key(b"k"), prompt]),
    ("left in raw mode, output to cat: a key ends the wait", "stty raw opost",
     [type_line('"$K_TOOL" | cat'), expect(KEY_PROMPT), key(b"k"), prompt]),
    ("left in raw mode, output to a file: a key ends the wait", "stty raw opost",
     [type_line('"$K_TOOL" >"$K_DIR/out"'), key(b"k"), prompt]),
    ("output to a file", None,
     [type_line('"$K_TOOL" >"$K_DIR/out"'), waiting(), key(b"k"), prompt]),
    ("two copies at once take turns, a key each", None,
     [type_line("$K_SH -c '\"$K_TOOL\" & \"$K_TOOL\" & wait'"), waiting(copies=2), key(b"1"),
      waiting(copies=1), key(b"2"), prompt]),
    ("two copies, the second started during the first's wait: a key each, in order", None,
     [type_line("$K_SH -c '\"$K_TOOL\" & until [ -e \"$K_DIR/go\" ]; do sleep 0.05; done; "
                "\"$K_TOOL\" & wait'"), in_order]),
    ("an orphan leaves every key to the shell and ends *", None,
     [run("$K_SH -c '\"$K_TOOL\" & sleep 1'"), no_tool_left]),
    ("a background start stops, then waits once brought to the foreground", None,
     [run('(sleep 0.5; exec "$K_TOOL") &'), stopped, type_line("fg"), waiting(), key(b"k"),
      prompt]),
    ("a background start with SIGTTIN and SIGTTOU ignored does not wait", None,
     [run("(trap '' TTIN TTOU; exec \"$K_TOOL\") &"), no_tool_left]),
    ("a paste in one write is discarded with its key", None,
     [type_line('"$K_TOOL"'), waiting(), paste(SPLIT_PASTE, 0), prompt, no_file("first"),
      no_file("second"), no_file("third")]),
    ("a paste in parts 50 ms apart is discarded", None,
     [type_line('"$K_TOOL"'), waiting(), paste(SPLIT_PASTE, 0.05), prompt, no_file("second"),
      no_file("third")]),
    ("a paste in parts 100 ms apart is discarded", None,
     [type_line('"$K_TOOL"'), waiting(), paste(SPLIT_PASTE, 0.1), prompt, no_file("second"),
      no_file("third")]),
    ("Ctrl+S ends the wait with XON/XOFF on", "stty ixon ixoff",
     [type_line('"$K_TOOL"'), waiting(), key(b"\x13"), prompt]),
    ("stopped and brought back, it idles, and an arrow key ends it", None,
     [type_line('"$K_TOOL"'), waiting(), send(signal.SIGTSTP), stopped, prompt, type_line("fg"),
      waiting(), idle_cpu, key(b"\x1b[A"), ends_without_spinning, prompt]),
    ("an escape sequence longer than the key buffer is one key", None,
     [type_line('"$K_TOOL"; echo "status=$?"'), waiting(), key(LONG_SEQUENCE),
      expect(b"status=0\r\n"), prompt]),
    ("each signal that ends the tool leaves the shell its mode", "ulimit -c 0",
     [every_signal]),
]


def run_case(shell_name, name, setup, steps):
    for _ in range(3):
        try:
            return run_case_once(shell_name, name, setup, steps)
        except Retry as retry:
            print("     again: %s" % retry, flush=True)
    return "could not be set up in three tries"


def run_case_once(shell_name, name, setup, steps):
    folder = tempfile.mkdtemp(prefix="kestrune-shell-")
    shell = None
    try:
        shell = Shell(shell_name, folder)
        if setup:
            shell.run(setup)
        shell.before = shell.stty()
        for step in steps:
            step(shell)
        shell.still_runs_commands()
        after = shell.stty()
        if after != shell.before and not name.endswith("*"):
            raise Failure("the shell's mode after the case is %s, before it was %s" % (
                after, shell.before))
        shell.no_tool_left()
        return None
    except Failure as failure:
        return str(failure)
    finally:
        if shell:
            shell.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    global BINARY
    if len(sys.argv) < 3 or sys.argv[2] not in SHELLS:
        sys.exit("usage: shell_test.py PATH_TO_KESTRUNE bash|ash [CASE...]")
    BINARY = os.path.realpath(sys.argv[1])
    shell_name, only = sys.argv[2], sys.argv[3:]
    if shutil.which(SHELLS[shell_name][0]) is None:
        print("SKIP: %s is not installed" % SHELLS[shell_name][0])
        return 0
    failed = 0
    for name, setup, steps in CASES:
        if only and not any(re.search(pattern, name) for pattern in only):
            continue
        started = time.monotonic()
        problem = run_case(shell_name, name, setup, steps)
        print("%s %s: %s (%.1f s)" % ("FAIL" if problem else "ok  ", shell_name, name,
                                      time.monotonic() - started), flush=True)
        if problem:
            print("     " + problem, flush=True)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
