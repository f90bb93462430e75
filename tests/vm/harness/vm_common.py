"""What every part of the VM harness shares: its folders, its error, a file lock, a log line."""

import fcntl
import os
import subprocess
import sys

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
CACHE = os.environ.get("KESTRUNE_VM_CACHE", os.path.join(REPO, ".cache", "vm"))
WORK = os.environ.get("KESTRUNE_VM_WORK", os.path.join(REPO, "build", "vm"))


def log(message):
    print(f"[vm] {message}", file=sys.stderr, flush=True)


class VmError(Exception):
    pass


class Lock:
    """An exclusive flock on a file, held for a `with` block; other processes wait."""

    def __init__(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.file = open(path, "w")

    def __enter__(self):
        fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.file, fcntl.LOCK_UN)
        self.file.close()


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs).stdout


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""
