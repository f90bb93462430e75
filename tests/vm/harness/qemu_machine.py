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


# The guest driver of each controller's disks.
CONTROLLER_MODULES = {"ahci": "ahci", "piix": "ata_piix", "scsi": "sym53c8xx"}


@dataclasses.dataclass
class Disk:
    # "ahci", "piix" (ide-hd: SATA disks), or "scsi": a scsi-hd behind an emulated LSI
    # 53C895A controller, a disk that takes no ATA pass-through.
    controller: str = "ahci"
    model: str = None  # None: QEMU's own "QEMU HARDDISK"
    serial: str = None
    size_mb: int = 8
    # More ide-hd properties of the patched QEMU (qemu_build.PROPERTIES), e.g.
    # {"apm": "on", "apm-level": 200}; values as QEMU takes them.
    properties: dict = dataclasses.field(default_factory=dict)


def disk_options(work, disks):
    """The -drive and -device options of the disks, each on its own image in `work`."""
    options = []
    ahci_count = 0
    piix_used = 0
    scsi_count = 0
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
        elif disk.controller == "scsi":
            if scsi_count == 0:
                options += ["-device", "lsi53c895a,id=scsi0"]
            device = f"scsi-hd,drive=d{index},bus=scsi0.0,scsi-id={scsi_count}"
            scsi_count += 1
        else:
            raise VmError(f"unknown controller {disk.controller}")
        named = {"model": disk.model, "serial": disk.serial}
        if disk.controller == "scsi":
            named = {"product": disk.model, "serial": disk.serial}  # scsi-hd's names
        named.update(disk.properties)
        for key, value in named.items():
            if value is not None:
                device += f",{key}={str(value).replace(',', ',,')}"
        options += ["-device", device]
    return options


def machine_argv(qemu, vmlinuz, initrd, console, results, trace, append="", firmware=()):
    """QEMU's command line up to the disks: the guest's console on the first serial port,
    its results on the second, the marks on the parallel port, the trace in `trace`;
    `firmware`: options that say where the firmware is."""
    argv = [qemu, *firmware, "-machine", "pc", "-accel", "tcg", "-m", "512", "-smp", "1",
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
