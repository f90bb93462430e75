"""Runs a program under wine as a scheduled task would: in a session of its own with no
terminal and standard input from /dev/null, so the tool's key wait finds no console and
ends at once. Every run is bounded by a timeout."""

import subprocess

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
