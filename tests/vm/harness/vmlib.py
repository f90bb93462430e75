"""Boots a Debian kernel in QEMU with emulated SATA disks and runs a guest script.

One call of boot() is one VM: the disks given (each on its own image file), the binaries
given (with the libraries they load), and a list of guest steps. Every step runs one command
inside the guest; boot() returns each step's exit code, stdout and stderr, and the ATA
commands that the emulated disks received while that step ran, taken from QEMU's own trace.

The guest brackets each step with a marker byte written to the parallel port (QEMU traces
that write in the same log as the disk commands), so the trace splits per step without
guessing from timestamps. Results travel on the second serial port, base64 encoded.

From Python (a benchmark runs many commands in one boot this way):

    import vmlib
    result = vmlib.boot("6.1", [vmlib.Disk("ahci"), vmlib.Disk("ahci", model="OTHER")],
                        [vmlib.Step("smart", ["kestrune", "-smart", "-fast"]),
                         vmlib.Step("peer", ["smartctl", "-H", "-A", "/dev/sda"])],
                        binaries={"kestrune": "build/host/kestrune"})
    result.step("smart").stdout, result.step("smart").commands, result.drives

From the shell: vmlib.py --disk ahci --bin kestrune=PATH --steps FILE (JSON on stdout).

The parts, one job each: kernels.py (fetching), guest_binaries.py (executables and their
libraries), kernel_modules.py (which modules, in which order), initramfs.py (packing),
guest_init.sh and guest_results.py (the guest's script and the reader of its report),
qemu_machine.py (running QEMU), qemu_trace.py (reading its trace).
"""

import dataclasses
import json
import os
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import initramfs  # noqa: E402
import qemu_build  # noqa: E402
import qemu_machine  # noqa: E402
import qemu_trace  # noqa: E402
from guest_results import BootResult, DriveOf, Step, StepResult, parse_results  # noqa: E402,F401
from kernels import KERNEL_META, fetch_kernel  # noqa: E402,F401
from kernel_modules import module_load_order  # noqa: E402,F401
from qemu_machine import Disk  # noqa: E402
from qemu_trace import AtaCommand  # noqa: E402,F401
from vm_common import WORK, VmError, read_text  # noqa: E402

# What callers use, the harness's parts' names among them.
__all__ = ["AtaCommand", "BootResult", "Disk", "DriveOf", "KERNEL_META", "MAX_STEPS", "STOCK_QEMU",
           "Step", "StepResult", "VmError", "WORK", "base_initramfs", "boot", "fetch_kernel",
           "module_load_order", "parse_results", "qemu_build", "qemu_trace", "read_text"]

MAX_STEPS = 255
base_initramfs = initramfs.base_initramfs


STOCK_QEMU = "qemu-system-x86_64"  # the distribution's own, for comparisons


def boot(series, disks, steps, binaries=None, timeout=120, keep=False, name="boot", qemu=None):
    """Boots one VM and runs the steps; returns a BootResult.

    series: "6.1" or "6.12"; disks: list of Disk, /dev/sda first; steps: list of Step;
    binaries: {guest name: host path} copied to /bin with their libraries. The VM is killed
    after `timeout` seconds whatever happens, and its work folder is removed unless `keep`
    (it is always kept when the guest did not finish). qemu: None for the patched QEMU
    (built on first use, see qemu_build.py), or STOCK_QEMU."""
    if len(steps) > MAX_STEPS:
        raise VmError(f"at most {MAX_STEPS} steps per boot")
    vmlinuz, base = initramfs.base_initramfs(series)
    disks = [dataclasses.replace(d) for d in disks]
    if len(disks) > 1:
        for index, disk in enumerate(disks):  # unique serials tell the disks apart
            if disk.serial is None:
                disk.serial = f"KSD{index:02d}"
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(dir=WORK, prefix=f"{name}-{series}-")
    # A controller with no disk of ours is left without a driver, so it costs no probe.
    controllers = {disk.controller for disk in disks}
    skip = [m for c, m in qemu_machine.CONTROLLER_MODULES.items() if c not in controllers]
    initrd = initramfs.boot_initramfs(work, base, binaries or {},
                                      initramfs.guest_config(len(disks), skip), steps)
    console, results, trace = (os.path.join(work, n) for n in ("console.log", "results.log", "trace.log"))
    if qemu is None:
        qemu, firmware = qemu_build.qemu_binary(), qemu_build.FIRMWARE_OPTIONS
    else:
        firmware = []
    argv = qemu_machine.machine_argv(qemu, vmlinuz, initrd, console, results, trace,
                                     os.environ.get("KESTRUNE_VM_APPEND", ""), firmware)
    argv += qemu_machine.disk_options(work, disks)
    started = time.monotonic()
    returncode, qemu_output, timed_out = qemu_machine.run_machine(argv, timeout)
    seconds = time.monotonic() - started
    console_text = read_text(console)
    if timed_out:
        raise VmError(f"VM timed out after {timeout} s; work folder {work}\n{_tail(console_text)}")
    if returncode != 0:
        raise VmError(f"qemu exited {returncode}: {qemu_output}\n"
                      f"work folder {work}\n{_tail(console_text)}")
    result = parse_results(read_text(results), qemu_trace.parse_trace(read_text(trace)), steps)
    serials = [d.serial for d in disks]
    if len(disks) == 1:
        result.drives = [0] * len(result.drives)
    elif sorted(result.drives) != sorted(serials):
        result.fatal = f"disk serials {result.drives} are not the ones given, {serials}"
    else:
        result.drives = [serials.index(serial) for serial in result.drives]
    result.console, result.trace_path, result.work_dir, result.seconds = console_text, trace, work, seconds
    if result.fatal is None and len(result.steps) != len(steps):
        result.fatal = f"guest stopped after {len(result.steps)} of {len(steps)} steps"
    if result.fatal is not None:
        raise VmError(f"guest: {result.fatal}; work folder {work}\n{_tail(console_text)}")
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    return result


def _tail(text, lines=30):
    return "console (last lines):\n" + "\n".join(text.splitlines()[-lines:])


# --------------------------------------------------------------------------------- command line


def _disk_from_text(text):
    """"ahci", "piix", "scsi", "ahci:model=TEXT", "piix:model=TEXT:serial=TEXT:apm=on", ...:
    any key but model and serial is an ide-hd property of the patched QEMU."""
    controller, *options = text.split(":")
    disk = Disk(controller=controller)
    for option in options:
        key, _, value = option.partition("=")
        if key in ("model", "serial"):
            setattr(disk, key, value)
        else:
            disk.properties[key] = value  # an ide-hd property, e.g. apm=on
    return disk


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="Boot a VM with emulated SATA disks and run "
                                     "commands in it; prints the results as JSON.")
    parser.add_argument("--kernel", default="6.1", choices=sorted(KERNEL_META))
    parser.add_argument("--disk", action="append", default=[], help="ahci|piix|scsi[:model=M][:serial=S][:PROPERTY=VALUE]...")
    parser.add_argument("--bin", action="append", default=[], help="NAME=PATH copied to the guest's /bin")
    parser.add_argument("--steps", help="file of steps, one per line: NAME then the command's words")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--prepare", action="store_true", help="only fetch the kernel and build the base")
    parser.add_argument("--raw", action="store_true",
                        help="write each step's stdout as it is, in place of the JSON report")
    args = parser.parse_args(argv)
    if args.prepare:
        print(base_initramfs(args.kernel)[1])
        return 0
    steps = []
    with open(args.steps) as f:
        for line in f:
            words = line.split()
            if words and not words[0].startswith("#"):
                steps.append(Step(words[0], words[1:]))
    binaries = dict(b.split("=", 1) for b in args.bin)
    result = boot(args.kernel, [_disk_from_text(d) for d in args.disk or ["ahci"]], steps,
                  binaries=binaries, timeout=args.timeout, keep=args.keep)
    if args.raw:
        for step in result.steps:
            sys.stdout.buffer.write(step.stdout)
        sys.stdout.buffer.flush()
        return 0
    json.dump({"seconds": result.seconds, "drives": result.drives, "steps": [
        {"name": s.name, "argv": s.argv, "rc": s.rc, "seconds": s.seconds,
         "stdout": s.stdout.decode("latin-1"), "stderr": s.stderr.decode("latin-1"),
         "commands": [dataclasses.asdict(c) for c in s.commands]} for s in result.steps]},
        sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except VmError as error:
        print(f"vm: {error}", file=sys.stderr)
        sys.exit(2)
