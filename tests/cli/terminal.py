"""A program on a pseudo-terminal of its own, as a user's shell would start it.

The terminal is the program's controlling terminal and its standard error; standard input
is not the terminal, so a key wait must read /dev/tty. Wine's console reads its keys from
standard input, so a program under wine gets the terminal there too (stdin_terminal). Every
wait is bounded, so a fault fails the test instead of hanging.
"""

import fcntl
import os
import re
import select
import subprocess
import sys
import termios
import time

# Starts its arguments as a job-control shell starts a foreground job: in a process group of
# its own, made the terminal's foreground group, with this launcher as its parent in the same
# session. Only such a group can be stopped by SIGTSTP: the kernel drops stop signals sent to
# an orphaned group, and a command that is itself the session's first process is one. The
# launcher leaves the terminal's mode alone and ends as the command ended.
_JOB_LAUNCHER = r"""
import os, signal, sys
child = os.fork()
if child == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # the launcher's group is the foreground now
    os.tcsetpgrp(2, os.getpgrp())
    for number in (signal.SIGTTOU, signal.SIGPIPE):
        signal.signal(number, signal.SIG_DFL)
    os.execvp(sys.argv[1], sys.argv[1:])
try:
    os.setpgid(child, child)
except OSError:
    pass  # the child has already done it and started the command
status = os.waitpid(child, 0)[1]
if os.WIFSIGNALED(status):
    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
    os.kill(os.getpid(), os.WTERMSIG(status))
sys.exit(os.waitstatus_to_exitcode(status))
"""


def as_job(command):
    """The command line that runs `command` as a foreground job (see _JOB_LAUNCHER); give it
    to Terminal, and find the command's process with Terminal.job_process()."""
    return [sys.executable, "-c", _JOB_LAUNCHER] + list(command)


class Terminal:
    """A command on a pseudo-terminal that is its controlling terminal."""

    def __init__(self, command, stdout_pipe=False, timeout=10, stdin_terminal=False):
        self.timeout = timeout
        self.master, self.slave = os.openpty()
        mode = termios.tcgetattr(self.slave)
        mode[1] &= ~termios.OPOST  # output bytes reach the master unchanged
        termios.tcsetattr(self.slave, termios.TCSANOW, mode)
        self.mode_before = termios.tcgetattr(self.slave)
        slave = self.slave

        def take_terminal():
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(
            # Standard input is not the terminal: the wait must read /dev/tty.
            list(command), stdin=slave if stdin_terminal else subprocess.DEVNULL,
            stdout=subprocess.PIPE if stdout_pipe else slave, stderr=slave,
            start_new_session=True, preexec_fn=take_terminal, pass_fds=(slave,))
        self.output = b""

    def screen(self):
        """The output as text on the screen, for a program that draws it with escape
        sequences (wine's console): a cursor move to the right is blanks, the rest is
        dropped."""
        text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), self.output)
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)

    def read_until(self, expected, screen=False):
        deadline = time.monotonic() + self.timeout
        while not (self.screen() if screen else self.output).endswith(expected):
            left = deadline - time.monotonic()
            ended = self.process.poll() is not None
            if left <= 0 or ended:
                ready, _, _ = select.select([self.master], [], [], 0)
                if ready:  # what the program wrote before it ended
                    self.output += os.read(self.master, 4096)
                    continue
                raise AssertionError("no %r in %r%s" % (
                    expected, self.output,
                    " (the program ended, code %s)" % self.process.returncode if ended else ""))
            ready, _, _ = select.select([self.master], [], [], min(left, 0.05))
            if ready:
                self.output += os.read(self.master, 4096)
        return self.output

    def wait_for_raw_mode(self):
        deadline = time.monotonic() + self.timeout
        while termios.tcgetattr(self.slave)[3] & termios.ICANON:
            if self.process.poll() is not None:
                raise AssertionError("the program ended (code %s) without waiting for a key"
                                     % self.process.returncode)
            if time.monotonic() > deadline:
                raise AssertionError("the terminal never left canonical mode")
            time.sleep(0.01)
        return termios.tcgetattr(self.slave)

    def still_waiting(self, seconds=0.3):
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return True
        return False

    def send(self, data):
        os.write(self.master, data)

    def finish(self):
        code = self.process.wait(timeout=self.timeout)
        ready, _, _ = select.select([self.master], [], [], 0.1)
        rest = os.read(self.master, 4096) if ready else b""
        return code, rest

    def job_process(self):
        """The process of the command that as_job() started: the terminal's foreground group
        once the launcher has handed the terminal over."""
        deadline = time.monotonic() + self.timeout
        while True:
            group = os.tcgetpgrp(self.master)
            if group != self.process.pid or time.monotonic() > deadline:
                return group
            time.sleep(0.01)

    def wait_until_stopped(self, pid):
        """Waits until the process `pid` (a child of the command, so not waitable here) is
        stopped, reading its state from /proc."""
        deadline = time.monotonic() + self.timeout
        while True:
            with open("/proc/%d/stat" % pid) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "T":
                    return
            if time.monotonic() > deadline:
                raise AssertionError("process %d never stopped" % pid)
            time.sleep(0.01)

    def wait_for_input_read(self):
        """Waits until the program has read everything sent so far."""
        deadline = time.monotonic() + self.timeout
        while self.pending_input() > 0:
            if time.monotonic() > deadline:
                raise AssertionError("the input was never read")
            time.sleep(0.001)

    def pending_input(self):
        return int.from_bytes(fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"), "little")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()
        os.close(self.master)
        os.close(self.slave)
