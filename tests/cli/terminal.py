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
import termios
import time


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
            if left <= 0:
                raise AssertionError("no %r in %r" % (expected, self.output))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.output += os.read(self.master, 4096)
        return self.output

    def wait_for_raw_mode(self):
        deadline = time.monotonic() + self.timeout
        while termios.tcgetattr(self.slave)[3] & termios.ICANON:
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
