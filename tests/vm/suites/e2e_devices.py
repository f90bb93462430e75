"""Devices beyond a plain SATA disk: a SCSI disk that takes no ATA pass-through (QEMU's
scsi-hd behind an emulated LSI 53C895A), and a SATA disk that answers its first command
after standby only when it has spun up, ten seconds later: longer than a request's own
3 seconds, well within the 15 every SG_IO request is given."""

import vmlib
from checks import Checks
from e2e_common import (APM_NOT_SUPPORTED, BANNER, IDENTIFY_CMD, KEY_PROMPT,                         check_every_tool_run, console, model_line, opcodes, tool)

SUITES = {"devices-6.1": "6.1", "devices-6.12": "6.12"}
SPIN_UP_SECONDS = 20
DISKS = [vmlib.Disk("scsi", serial="SCSIDISK"),
         vmlib.Disk("ahci", serial="SPINUP", properties={"spin-up-ms": SPIN_UP_SECONDS * 1000})]


def steps():
    scsi, spin = vmlib.DriveOf("SCSIDISK"), vmlib.DriveOf("SPINUP")
    spin_path = vmlib.DriveOf("SPINUP", path=True)
    return [
        vmlib.Step("scsi-stat", tool("-dsk", scsi, "-stat", "-fast")),
        vmlib.Step("scsi-smart", tool("-dsk", scsi, "-smart")),
        vmlib.Step("scsi-dis", tool("-dsk", scsi, "-dis", "-fast")),
        vmlib.Step("scsi-peer", ["smartctl", "-i", vmlib.DriveOf("SCSIDISK", path=True)]),
        vmlib.Step("spin-standby", ["hdparm", "-y", spin_path]),
        vmlib.Step("spin-check", ["hdparm", "-C", spin_path]),
        vmlib.Step("spin-stat", tool("-dsk", spin, "-stat", "-fast")),
        vmlib.Step("spin-stat-again", tool("-dsk", spin, "-stat", "-fast")),
    ]


def run_suite(name, tool_path, timeout):
    checks = Checks(name)
    try:
        result = vmlib.boot(SUITES[name], DISKS, steps(), binaries={"kestrune": tool_path},
                            timeout=timeout, name=name)
    except vmlib.VmError as error:
        checks.failures.append(("boot", "a finished boot", str(error)))
        return checks, None
    scsi = result.drives.index(0)
    failed = console(BANNER, "Get HDD ID failed\r\n")
    checks.equal("SCSI disk -stat", failed, result.step("scsi-stat").stdout)
    checks.equal("SCSI disk -smart, then the key prompt", failed + console(KEY_PROMPT),
                 result.step("scsi-smart").stdout)
    checks.equal("SCSI disk -dis", failed, result.step("scsi-dis").stdout)
    peer = result.step("scsi-peer").stdout
    checks.true(f"smartctl sees /dev/sd{chr(97 + scsi)} as a SCSI disk", b"Vendor:               QEMU" in peer, peer)

    spin = result.drives.index(1)
    state = result.step("spin-check").stdout
    checks.true("hdparm -C: in standby after hdparm -y", b"standby" in state, state)
    expected = console(BANNER, model_line(spin, "QEMU HARDDISK "), APM_NOT_SUPPORTED)
    for name in ("spin-stat", "spin-stat-again"):
        checks.equal(f"{name}: output", expected, result.step(name).stdout)
        checks.equal(f"{name}: commands", [IDENTIFY_CMD], opcodes(result.step(name)))
    seconds = result.step("spin-stat").seconds
    checks.true("the first command after standby waits for the spin-up",
                SPIN_UP_SECONDS <= seconds < SPIN_UP_SECONDS + 5, seconds)
    seconds = result.step("spin-stat-again").seconds
    checks.true("then the disk answers at once", seconds < 2.5, seconds)
    check_every_tool_run(checks, result)
    return checks, result
