"""An interactive shell on a pseudo-terminal of its own, as a terminal emulator starts it, for
the terminal suite (shell_test.py): what it shows, how to type to it, and the tool's copies in
its session.
"""

import fcntl
import os
import select
import signal
import struct
import termios
import time

BINARY = None
TIMEOUT = 20  # seconds for any one thing to happen, generous for a loaded machine
PROMPT = b"<ready> "
KEY_PROMPT = b"Press any key to exit..."
# Each shell as a terminal emulator starts it, with no start-up files; the shell that its cases'
# `$K_SH -c` lines run (itself, non-interactive, where it is a POSIX shell); and its way to say
# the sum that shows a command still runs, and the last command's status.
SHELLS = {
    "bash": (["bash", "--norc", "--noprofile", "-i"], "bash", "$((6*7))", "$?"),
    "ash": (["busybox", "ash", "-i"], "busybox sh", "$((6*7))", "$?"),
    "zsh": (["zsh", "-f", "-i", "+o", "promptsp"], "zsh", "$((6*7))", "$?"),
    "dash": (["dash", "-i"], "dash", "$((6*7))", "$?"),
    "fish": (["fish", "--no-config", "-i", "-C",
              "function fish_prompt; printf '<ready> '; end; set -g fish_greeting"],
             "dash", "(math 6 \\* 7)", "$status"),
}
# Each shell as a pager's shell escape starts it: interactive, as its standard input is the
# terminal.
SUBSHELLS = {"bash": "bash --norc --noprofile", "zsh": "zsh -f +o promptsp", "dash": "dash"}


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
        self.command, inner, self.sum, self.status = SHELLS[name]
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "TERM": "xterm",
               "PS1": PROMPT.decode(), "HISTFILE": "/dev/null", "LESS": "", "LESSHISTFILE": "-",
               "K_TOOL": BINARY, "K_DIR": folder, "K_SH": inner, "ENV": "/dev/null",
               "K_SUBSHELL": SUBSHELLS.get(name, "")}
        # Another terminal, of no session, on descriptor 3 of the shell and its commands.
        self.other_master, other = os.openpty()
        self.other_device = os.ttyname(other)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.dup2(other, 3)
                os.closerange(4, 256)
                os.chdir(folder)
                os.execvpe(self.command[0], self.command, env)
            finally:
                os._exit(127)
        os.close(other)
        # The test's own view of the terminal's mode; never its controlling terminal. The
        # descriptor openpty gave, not the device opened by name: a build chroot's devpts refuses
        # that.
        self.slave = slave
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
        self.type('echo "sum=%s"\n' % self.sum if self.name != "fish" else
                  'echo "sum="%s\n' % self.sum)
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
        os.close(self.other_master)
        if self.master >= 0:
            os.close(self.master)

