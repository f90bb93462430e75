"""One QEMU run: the machine's command line (a PC with the given disks, the guest's
serial ports, the parallel port that carries the step marks, the trace) and running it
under a hard time limit."""

import ctypes
import dataclasses
import os
import signal
import subprocess

import qemu_trace
from vm_common import VmError

AHCI_PORTS = 6
PIIX_UNITS = [("ide.0", 0), ("ide.0", 1), ("ide.1", 0), ("ide.1", 1)]


@dataclasses.dataclass
class Disk:
    controller: str = "ahci"  # "ahci" or "piix"
    model: str = None  # None: QEMU's own "QEMU HARDDISK"
    serial: str = None
    size_mb: int = 8


def disk_options(work, disks):
    """The -drive and -device options of the disks, each on its own image in `work`."""
    options = []
    ahci_count = 0
    piix_used = 0
    for index, disk in enumerate(disks):
        image = os.path.join(work, f"disk{index}.img")
        with open(image, "wb") as f:
            f.truncate(disk.size_mb << 20)
        options += ["-drive", f"file={image},format=raw,if=none,id=d{index}"]
        device = f"ide-hd,drive=d{index}"
        if disk.controller == "ahci":
            port = ahci_count % AHCI_PORTS
            if port == 0:
                options += ["-device", f"ahci,id=ahci{ahci_count // AHCI_PORTS}"]
            device += f",bus=ahci{ahci_count // AHCI_PORTS}.{port}"
            ahci_count += 1
        elif disk.controller == "piix":
            if piix_used >= len(PIIX_UNITS):
                raise VmError("the PIIX controller has four places")
            bus, unit = PIIX_UNITS[piix_used]
            device += f",bus={bus},unit={unit}"
            piix_used += 1
        else:
            raise VmError(f"unknown controller {disk.controller}")
        for key in ("model", "serial"):
            value = getattr(disk, key)
            if value is not None:
                device += f",{key}={value.replace(',', ',,')}"
        options += ["-device", device]
    return options


def machine_argv(qemu, vmlinuz, initrd, console, results, trace, append=""):
    """QEMU's command line up to the disks: the guest's console on the first serial port,
    its results on the second, the marks on the parallel port, the trace in `trace`."""
    argv = [qemu, "-machine", "pc", "-accel", "tcg", "-m", "512", "-smp", "1",
            "-nodefaults", "-no-reboot", "-display", "none", "-monitor", "none",
            "-serial", f"file:{console}", "-serial", f"file:{results}",
            "-chardev", "null,id=marks", "-device", "isa-parallel,chardev=marks",
            "-kernel", vmlinuz, "-initrd", initrd,
            "-append", "console=ttyS0 panic=-1 loglevel=4 quiet " + append]
    for event in qemu_trace.TRACE_EVENTS:
        argv += ["-trace", event]
    return argv + ["-D", trace]


def run_machine(argv, timeout):
    """Runs QEMU until it exits or `timeout` seconds pass (then it is killed).

    Returns (exit status, QEMU's own output, timed out)."""
    qemu = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True,
                            preexec_fn=_die_with_parent)
    timed_out = False
    output = b""
    try:
        output, _ = qemu.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
    finally:
        if qemu.poll() is None:
            os.killpg(qemu.pid, signal.SIGKILL)
            qemu.wait()
    return qemu.returncode, output.decode(errors="replace"), timed_out


def _die_with_parent():
    # A harness killed from outside (a test runner's own timeout) takes its VM along.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
