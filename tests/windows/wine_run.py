"""Runs a program under wine as a scheduled task would: in a session of its own with no
terminal and standard input from /dev/null, so the tool's key wait finds no console and
ends at once. Every run is bounded by a timeout."""

import os
import select
import subprocess
import time

TIMEOUT = 30  # seconds for any one run


def run(command, timeout=TIMEOUT):
    """Returns (exit code, stdout bytes, stderr bytes)."""
    done = subprocess.run(list(command), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def start(command):
    """The same, for a run a test watches while it goes on."""
    return subprocess.Popen(list(command), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)


def read_until(pipe, expected, timeout=TIMEOUT):
    """Reads `pipe` until what came ends with `expected`, and returns it; fails when the pipe
    ends first or nothing more comes within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    received = b""
    while not received.endswith(expected):
        left = deadline - time.monotonic()
        ready = select.select([pipe], [], [], max(left, 0))[0]
        chunk = os.read(pipe.fileno(), 4096) if ready else None
        if not chunk:
            raise AssertionError("%s before %r; got %r" % (
                "end of output" if ready else "nothing more in %d s" % timeout, expected,
                received))
        received += chunk
    return received
