"""The patched QEMU with none of its properties set is the distribution's QEMU: the same
steps in a boot of each give the same output and the same ATA commands, register for
register (IDENTIFY's every word through hdparm -I, SMART through smartctl, APM through
hdparm and the tool)."""

import shutil

import qemu_trace
import vmlib
from checks import Checks
from e2e_common import tool
from vm_common import read_text

SUITES = {"same-as-stock-6.1": "6.1"}
DISKS = [vmlib.Disk("ahci", serial="AHCIDISK"), vmlib.Disk("piix", serial="PIIXDISK")]


def steps():
    result = []
    for serial in ("AHCIDISK", "PIIXDISK"):
        number, path = vmlib.DriveOf(serial), vmlib.DriveOf(serial, path=True)
        result += [vmlib.Step(f"{serial}-{name}", argv) for name, argv in [
            ("identify", ["hdparm", "-I", path]),
            ("smart", ["smartctl", "-H", "-c", "-A", "-l", "error", "-l", "selftest", path]),
            ("apm", ["hdparm", "-B", path]),
            ("apm-128", ["hdparm", "-B", "128", path]),
            ("smartctl-apm", ["smartctl", "-s", "apm,128", path]),
            ("tool-stat", tool("-dsk", number, "-stat", "-fast")),
            ("tool-dis", tool("-dsk", number, "-dis", "-fast")),
            ("tool-ena", tool("-dsk", number, "-ena", "0", "-fast")),
            ("tool-smart", tool("-dsk", number, "-smart", "-fast")),
            ("smart-off", ["smartctl", "-s", "off", path]),
            ("tool-smart-off", tool("-dsk", number, "-smart", "-fast")),
            ("smart-on", ["smartctl", "-s", "on", path]),
        ]]
    return result


def _registers(commands):
    return [(c.text(), c.features, c.count) for c in commands]


def _per_disk(commands):
    """The kernel's own commands outside the steps, one sequence per disk, in disk order."""
    by_device = {}
    for step, command in commands:
        if step is None:
            by_device.setdefault(command.device, []).append((command.text(), command.features, command.count))
    return sorted(by_device.values())


def run_suite(name, tool_path, timeout):
    kernel = SUITES[name]
    checks = Checks(name)
    results = {}
    for which, qemu in (("stock", vmlib.STOCK_QEMU), ("patched", None)):
        try:
            results[which] = vmlib.boot(kernel, DISKS, steps(), binaries={"kestrune": tool_path},
                                        timeout=timeout, name=f"{name}-{which}", qemu=qemu, keep=True)
        except vmlib.VmError as error:
            checks.failures.append((f"{which} boot", "a finished boot", str(error)))
            return checks, None
    stock, patched = results["stock"], results["patched"]
    for ours, theirs in zip(patched.steps, stock.steps):
        checks.equal(f"{ours.name}: output as on stock QEMU", _named(stock, theirs.stdout),
                     _named(patched, ours.stdout))
        checks.equal(f"{ours.name}: exit code as on stock QEMU", theirs.rc, ours.rc)
        checks.equal(f"{ours.name}: commands and registers as on stock QEMU", _registers(theirs.commands),
                     _registers(ours.commands))
    checks.equal("the kernel's own commands (probe, flush) as on stock QEMU",
                 _per_disk(_trace(stock)), _per_disk(_trace(patched)))
    for result in results.values():
        shutil.rmtree(result.work_dir, ignore_errors=True)
    return checks, patched


def _named(result, output):
    """The output with each disk's name and drive number replaced by the disk's place in
    DISKS: the kernel names disks in the order their probes finish, which varies by boot."""
    for number, disk in enumerate(result.drives):
        letter = chr(ord("a") + number)
        output = output.replace(f"/dev/sd{letter}".encode(), f"/dev/<disk {disk}>".encode())
        output = output.replace(f" Drive{number}: ".encode(), f" Drive<disk {disk}>: ".encode())
    return output


def _trace(result):
    return qemu_trace.parse_trace(read_text(result.trace_path))
