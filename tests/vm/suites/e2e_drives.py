"""Three real drives replayed by the patched disk (IDENTIFY and SMART data from data/drives/):
the tool's model line, APM lines and whole attribute table against hdparm and smartctl on
the same disk. One boot holds the three drives."""

import os
import tempfile

import real_drives
import vmlib
from checks import Checks
from e2e_common import (APM_NOT_SUPPORTED, BANNER, HEX48_FOR_EVERY_ID, IDENTIFY_CMD, TABLE_HEADER,
                        check_every_tool_run, console, model_line, model_text, opcodes,
                        peer_apm, peer_attributes, peer_model, tool, tool_attributes)
from vm_common import WORK

SUITES = {"drives-ahci-6.1": ("6.1", "ahci"), "drives-piix-6.12": ("6.12", "piix")}


def _serial(drive):
    return drive.name.split("-")[0].upper()  # the harness's own serial: it tells the disks apart


def steps(drive):
    serial = _serial(drive)
    number, path = vmlib.DriveOf(serial), vmlib.DriveOf(serial, path=True)
    return [vmlib.Step(f"{serial}-{name}", argv) for name, argv in [
        ("stat", tool("-dsk", number, "-stat", "-fast")),
        ("smart", tool("-dsk", number, "-smart", "-fast")),
        ("peer-apm", ["hdparm", "-B", path]),
        ("peer-identify", ["hdparm", "-I", path]),
        ("peer-health", ["smartctl", "-H", path]),
        ("peer-attributes", ["smartctl", "-A", *HEX48_FOR_EVERY_ID, path]),
    ]]


def expected_apm(drive):
    """The tool's APM lines and hdparm -B's reading, from the drive's own words 83, 86, 91."""
    if not drive.word(83) & 0x0008:
        return APM_NOT_SUPPORTED, "not supported"
    level = drive.word(91) & 0xFF
    status = "  APM status: disabled\r\n" if level == 254 else f"  APM status: APM={level}\r\n"
    return " APM is supported\r\n" + status, str(level) if drive.word(86) & 0x0008 else "off"


def check_drive(checks, result, drive, number):
    serial = _serial(drive)
    step = lambda name: result.step(f"{serial}-{name}")  # noqa: E731
    model = model_text(bytes(drive.identify[54 + (i ^ 1)] for i in range(40)))
    apm_lines, peer_level = expected_apm(drive)
    checks.equal(f"{drive.name}: -stat output", console(BANNER, model_line(number, model), apm_lines),
                 step("stat").stdout)
    checks.equal(f"{drive.name}: hdparm -I model", model.strip(), peer_model(step("peer-identify")))
    checks.equal(f"{drive.name}: hdparm -B", peer_level, peer_apm(step("peer-apm")))
    checks.equal(f"{drive.name}: -stat commands", [IDENTIFY_CMD], opcodes(step("stat")))

    verdict = "SMART fail(s) detected!\r\n" if drive.failing else "SMART status is OK\r\n"
    health = step("peer-health").stdout
    checks.true(f"{drive.name}: smartctl -H", (b"FAILED" if drive.failing else b"PASSED") in health, health)
    head = console(BANNER, model_line(number, model), " SMART is supported, ", verdict,
                   "SMART Attributes:\r\n", TABLE_HEADER)
    out = step("smart").stdout
    checks.equal(f"{drive.name}: -smart verdict and table header", head, out[:len(head)])
    rows, bad = tool_attributes(out[len(head):].decode("latin-1"))
    checks.equal(f"{drive.name}: attribute lines are 67 columns and end in CR CR LF", [], bad)
    peer_rows = peer_attributes(step("peer-attributes"))
    checks.true(f"{drive.name}: smartctl -A lists the drive's attributes", len(peer_rows) >= 7, peer_rows)
    checks.equal(f"{drive.name}: the whole attribute table equals smartctl -A", peer_rows, rows)


def run_suite(name, tool_path, timeout):
    kernel, controller = SUITES[name]
    checks = Checks(name)
    drives = real_drives.load_all()
    os.makedirs(WORK, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=WORK, prefix=f"{name}-blocks-") as blocks:
        disks = [vmlib.Disk(controller=controller, serial=_serial(d),
                            properties=real_drives.write_blocks(d, blocks)) for d in drives]
        try:
            result = vmlib.boot(kernel, disks, [s for d in drives for s in steps(d)],
                                binaries={"kestrune": tool_path}, timeout=timeout, name=name)
        except vmlib.VmError as error:
            checks.failures.append(("boot", "a finished boot", str(error)))
            return checks, None
    for index, drive in enumerate(drives):
        check_drive(checks, result, drive, result.drives.index(index))
    check_every_tool_run(checks, result)
    return checks, result
