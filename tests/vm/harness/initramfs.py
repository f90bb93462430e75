"""The guest's root file system: a base archive per kernel (busybox, the init script, the
modules, the peer tools), built once, and each boot's own small archive appended to it."""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

import guest_binaries
import guest_results
import kernel_modules
import kernels
from vm_common import WORK, Lock, VmError, log

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST_INIT = os.path.join(HERE, "guest_init.sh")
PEER_BINARIES = ["/usr/sbin/smartctl", "/usr/sbin/hdparm"]
# What the base archive is made from besides the binaries: a change to any rebuilds it.
BASE_SOURCES = [GUEST_INIT, os.path.join(HERE, "initramfs.py"), os.path.join(HERE, "kernel_modules.py"),
                os.path.join(HERE, "guest_binaries.py")]


def pack(root, out):
    """Packs the folder `root` as a gzip'd newc cpio archive at `out`, files owned by root."""
    with open(out, "wb") as archive:
        names = subprocess.run("find . | LC_ALL=C sort", shell=True, cwd=root, check=True,
                               stdout=subprocess.PIPE).stdout
        cpio = subprocess.Popen(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=root,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        gzip = subprocess.Popen(["gzip", "-1"], stdin=cpio.stdout, stdout=archive)
        cpio.stdin.write(names)
        cpio.stdin.close()
        cpio.stdout.close()
        if cpio.wait() != 0 or gzip.wait() != 0:
            raise VmError(f"packing {out} failed")


def _file_digest(paths):
    digest = hashlib.sha256()
    for path in paths:
        digest.update(path.encode())
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:16]


def base_initramfs(series):
    """The initramfs part shared by every boot of a kernel: busybox, modules, peer tools.

    Returns (vmlinuz, path of the packed archive)."""
    vmlinuz, kver, modules_root = kernels.kernel_parts(kernels.fetch_kernel(series))
    busybox = shutil.which("busybox") or "/bin/busybox"
    key = _file_digest([busybox] + PEER_BINARIES + BASE_SOURCES) + "-" + kver
    out = os.path.join(WORK, "initramfs", f"base-{key}.cpio.gz")
    with Lock(out + ".lock"):
        if os.path.exists(out):
            return vmlinuz, out
        started = time.monotonic()
        root = tempfile.mkdtemp(dir=os.path.dirname(out), prefix="root-")
        try:
            for folder in ["bin", "proc", "sys", "dev", "tmp", "vm", "lib/modules"]:
                os.makedirs(os.path.join(root, folder), exist_ok=True)
            shutil.copy2(busybox, os.path.join(root, "bin", "busybox"))
            shutil.copy(GUEST_INIT, os.path.join(root, "init"))
            os.chmod(os.path.join(root, "init"), 0o755)
            order = kernel_modules.install_modules(modules_root, os.path.join(root, "lib", "modules"))
            for peer in PEER_BINARIES:
                guest_binaries.copy_with_libraries(peer, root, "/bin/" + os.path.basename(peer))
            pack(root, out + ".tmp")
            os.replace(out + ".tmp", out)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        log(f"built {os.path.basename(out)} ({kver}, {len(order)} modules) in "
            f"{time.monotonic() - started:.1f} s")
        return vmlinuz, out


def guest_config(disk_count, skip_modules):
    """/vm/config: how many disks to wait for, and the drivers to leave unloaded."""
    return f"DISKS={disk_count}\nSKIP_MODULES='{' '.join(skip_modules)}'\n"


def steps_script(steps):
    """/vm/steps.sh: one `step NAME ARG...` line per step, every argument quoted."""
    lines = []
    for step in steps:
        if not re.fullmatch(r"[A-Za-z0-9_.:+=-]+", step.name):
            raise VmError(f"step name {step.name!r}: letters, digits and _.:+=- only")
        lines.append(" ".join(["step", step.name] + [_word(a) for a in step.argv]) + "\n")
    return "".join(lines)


def _word(word):
    if isinstance(word, guest_results.DriveOf):
        if not re.fullmatch(r"[A-Za-z0-9_-]+", word.serial):
            raise VmError(f"serial {word.serial!r}: letters, digits, _ and - only")
        # guest_init.sh's functions, run when the step runs
        return f'"/dev/$(drive_name {word.serial})"' if word.path else f'"$(drive_number {word.serial})"'
    return shell_quote(word)


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def boot_initramfs(work, base, binaries, config, steps):
    """The boot's own archive (the binaries under test and the guest's config and steps),
    appended to the base; returns the joined archive's path."""
    root = os.path.join(work, "root")
    os.makedirs(os.path.join(root, "vm"))
    for name, path in binaries.items():
        guest_binaries.copy_with_libraries(path, root, "/bin/" + name)
    with open(os.path.join(root, "vm", "config"), "w") as f:
        f.write(config)
    with open(os.path.join(root, "vm", "steps.sh"), "w") as f:
        f.write(steps_script(steps))
    own = os.path.join(work, "boot.cpio.gz")
    pack(root, own)
    out = os.path.join(work, "initramfs.cpio.gz")
    with open(out, "wb") as joined:
        for part in (base, own):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, joined)
    return out
