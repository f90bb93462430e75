"""The end-to-end tests' QEMU: Debian's source of the QEMU installed here, with our patch of
the emulated disk (data/qemu/*.patch), built once and cached outside the work tree.

The cache key covers the patch, the source version and the configure options, so a change
to any of them builds anew; a binary found in the cache is taken only when it lists the
patch's ide-hd properties. Concurrent callers wait on one lock: one build at a time.

From the shell: qemu_build.py prints the binary's path (building it if needed)."""

import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_common import Lock, VmError, log, run  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PATCHES = sorted(glob.glob(os.path.join(HERE, "..", "data", "qemu", "*.patch")))
CONFIGURE = ["--target-list=x86_64-softmmu", "--without-default-features", "--disable-docs",
             "--disable-debug-info"]
TARGET = "qemu-system-x86_64"
# The package whose source is built: the system's own QEMU, so its firmware fits.
INSTALLED = "qemu-system-x86"
# What the patch adds to ide-hd; a cached binary must list them all.
PROPERTIES = ["apm", "apm-level", "apm-off-value", "smart", "smart-failing", "smart-read-abort",
              "set-features-abort", "identify-file", "smart-file", "spin-up-ms", "apm-answer-ms"]
# A binary run from outside its build folder finds no firmware of its own.
FIRMWARE_OPTIONS = ["-L", "/usr/share/seabios", "-L", "/usr/share/qemu"]


def cache_root():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.environ.get("KESTRUNE_QEMU_CACHE", os.path.join(base, "kestrune", "qemu"))


def source_version():
    """The Debian source version of the installed QEMU, e.g. 1:7.2+dfsg-7+deb12u18."""
    try:
        version = run(["dpkg-query", "-W", "-f", "${source:Version}", INSTALLED]).strip()
    except subprocess.CalledProcessError:
        version = ""
    if not version:
        raise VmError(f"{INSTALLED} is not installed (scripts/setup.d/40-vm)")
    return version


def cache_key(version, patches=None, configure=None):
    digest = hashlib.sha256()
    for path in PATCHES if patches is None else patches:
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    digest.update(version.encode() + b"\0")
    digest.update("\0".join(CONFIGURE if configure is None else configure).encode())
    return digest.hexdigest()[:16]


def has_properties(binary):
    """True when `binary` runs and its ide-hd lists every property of the patch."""
    try:
        listed = subprocess.run([binary, "-device", "ide-hd,help"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    names = {line.split("=")[0].strip() for line in listed.splitlines() if "=<" in line}
    return all(p in names for p in PROPERTIES)


def qemu_binary():
    """The patched QEMU's path, built first when the cache has no good one."""
    version = source_version()
    folder = os.path.join(cache_root(), cache_key(version))
    binary = os.path.join(folder, TARGET)
    if has_properties(binary):
        return binary
    with Lock(folder + ".lock"):
        if has_properties(binary):  # built by another test while this one waited
            return binary
        _build(version, folder)
        if not has_properties(binary):
            raise VmError(f"the built {binary} lacks the patch's ide-hd properties")
    return binary


def _build(version, folder):
    started = time.monotonic()
    root = cache_root()
    work = tempfile.mkdtemp(dir=root, prefix="build-")
    log_path = os.path.join(root, "build.log")
    log(f"building {TARGET} from qemu {version} with {', '.join(map(os.path.basename, PATCHES))}; "
        f"log in {log_path}")
    try:
        with open(log_path, "w") as out:
            tree = _unpack_source(version, work, out)
            for patch in PATCHES:
                _step(["patch", "-p1", "--forward", "--batch", "-i", patch], tree, out)
            _step(["./configure"] + CONFIGURE, tree, out)
            jobs = os.environ.get("KESTRUNE_QEMU_JOBS", str(min(len(os.sched_getaffinity(0)), 6)))
            _step(["ninja", "-C", "build", "-j", jobs, TARGET], tree, out)
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(os.path.join(tree, "build", TARGET), os.path.join(folder, TARGET + ".tmp"))
        os.replace(os.path.join(folder, TARGET + ".tmp"), os.path.join(folder, TARGET))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    log(f"built {TARGET} in {time.monotonic() - started:.0f} s")


def _unpack_source(version, work, out):
    """Debian's source package (downloaded once into the cache), unpacked with its patches."""
    sources = os.path.join(cache_root(), "source", version.replace(":", "_"))
    os.makedirs(sources, exist_ok=True)
    dsc = glob.glob(os.path.join(sources, "*.dsc"))
    if not dsc:
        os.chmod(sources, 0o777)  # apt's sandbox user writes here
        fetch = ["apt-get", "source", "--download-only", "-qq", f"qemu={version}"]
        if subprocess.run(fetch, cwd=sources, stdout=out, stderr=out).returncode != 0:
            with Lock("/tmp/kestrune-apt.lock"):  # lists older than the archive, or none yet
                subprocess.run(["apt-get", "update", "-qq"], stdout=out, stderr=out)
            _step(fetch, sources, out)
        dsc = glob.glob(os.path.join(sources, "*.dsc"))
    tree = os.path.join(work, "qemu")
    _step(["dpkg-source", "--no-check", "-x", dsc[0], tree], work, out)
    return tree


def _step(argv, cwd, out):
    out.write(f"$ {' '.join(argv)}\n")
    out.flush()
    if subprocess.run(argv, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                      stdin=subprocess.DEVNULL).returncode != 0:
        out.flush()
        with open(out.name, errors="replace") as f:
            tail = "".join(f.readlines()[-30:])
        raise VmError(f"{' '.join(argv[:3])} failed in {cwd}:\n{tail}")


def main():
    try:
        print(qemu_binary())
    except VmError as error:
        print(f"qemu build: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
