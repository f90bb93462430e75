"""End-to-end checks of kestrune on a real Linux kernel with QEMU's emulated SATA disks.

Each suite is one boot: the tool and the peer tools smartctl and hdparm run against the same
disks, and every check compares the tool's output bytes, the peers' view of the disk and the
ATA commands QEMU's trace shows the disk received. A failing check prints both sides.

Usage: e2e_test.py --tool PATH SUITE...   (suites: see SUITES; "all" runs every one)
"""

import argparse
import concurrent.futures
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lib"))
import vmlib  # noqa: E402
import e2e_apm  # noqa: E402
import e2e_devices  # noqa: E402
import e2e_drives  # noqa: E402
import e2e_stock  # noqa: E402
from checks import Checks  # noqa: E402
from e2e_common import (APM_NOT_SUPPORTED, BANNER, HEX48_FOR_EVERY_ID, IDENTIFY_CMD, KEY_PROMPT,  # noqa: E402
                        SMART_READ_DATA_CMD, SMART_RETURN_STATUS_CMD, TABLE_HEADER, check_every_tool_run, console, dev, devices, opcodes, peer_attributes,
                        peer_model, tool, tool_attributes)

# Model strings given to QEMU and the model text the tool must print for each: the drive's
# 40-byte field is space-filled, so odd lengths keep one trailing space, a pair of spaces
# that forms one word of the field ends the text, and the text is cut at 31 characters.
LETTERS40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"
MODEL_CASES = [
    (None, "QEMU HARDDISK "),  # QEMU's own model, 13 characters
    ("WDC WD20EZRZ-00Z5HB0", "WDC WD20EZRZ-00Z5HB0"),  # even length
    ("Samsung SSD 870 EVO 1TB", "Samsung SSD 870 EVO 1TB "),  # odd length
    ("HGST  HTS721010A9E630", "HGST"),  # two spaces starting at an even position
    ("TOSHIBA  DT01ACA100", "TOSHIBA  DT01ACA100 "),  # two spaces starting at an odd one
    (" INTEL SSDSC2KB480G8", " INTEL SSDSC2KB480G8"),  # a leading space stays
    (LETTERS40[:30], LETTERS40[:30]),
    (LETTERS40[:31], LETTERS40[:31]),  # 31 characters and a trailing space, cut to 31
    (LETTERS40[:32], LETTERS40[:31]),
    (LETTERS40, LETTERS40[:31]),  # no pair of spaces at all: ends at the field's end
]

# ------------------------------------------------------------------------------ the steps


def suite_steps(drive_count, smart_drive=0):
    """Every step of a suite; the names are what the checks look them up by."""
    d = dev(smart_drive)
    steps = []
    for drive in range(drive_count):
        steps.append(vmlib.Step(f"model-{drive}", tool("-dsk", str(drive), "-stat", "-fast")))
        steps.append(vmlib.Step(f"peer-identify-{drive}", ["hdparm", "-I", dev(drive)]))
    steps += [
        vmlib.Step("peer-health", ["smartctl", "-H", d]),
        vmlib.Step("peer-attributes", ["smartctl", "-A", *HEX48_FOR_EVERY_ID, d]),
        vmlib.Step("smart", tool("-dsk", str(smart_drive), "-smart", "-fast")),
        vmlib.Step("peer-apm", ["hdparm", "-B", d]),
        vmlib.Step("stat", tool("-dsk", str(smart_drive), "-stat", "-fast")),
        vmlib.Step("dis", tool("-dsk", str(smart_drive), "-dis", "-fast")),
        vmlib.Step("ena", tool("-dsk", str(smart_drive), "-ena", "128", "-fast")),
        # Without -fast these paths end at the key prompt; with no terminal the wait ends at
        # once (a wait would run into the boot's timeout).
        vmlib.Step("ena-prompt", tool("-dsk", str(smart_drive), "-ena", "128")),
        vmlib.Step("smart-prompt", tool("-dsk", str(smart_drive), "-smart")),
        # With SMART switched off the disk aborts SMART commands, IDENTIFY still shows SMART.
        vmlib.Step("peer-smart-off", ["smartctl", "-s", "off", d]),
        vmlib.Step("smart-off", tool("-dsk", str(smart_drive), "-smart", "-fast")),
        vmlib.Step("peer-smart-on", ["smartctl", "-s", "on", d]),
        vmlib.Step("smart-on-again", tool("-dsk", str(smart_drive), "-smart", "-fast")),
    ]
    if drive_count <= 9:  # a free drive number: the first one with no disk behind it
        steps.append(vmlib.Step("no-drive", tool("-dsk", str(drive_count), "-stat", "-fast")))
    return steps


# ----------------------------------------------------------------------------- the checks


def check_models(checks, result, disks, expected_texts):
    for drive, disk_index in enumerate(result.drives):
        step = result.step(f"model-{drive}")
        peer = result.step(f"peer-identify-{drive}")
        text = expected_texts[disk_index]
        checks.equal(f"model line of drive {drive} ({disks[disk_index].model!r})",
                     console(BANNER, f" Drive{drive}: {text}\r\n", APM_NOT_SUPPORTED), step.stdout)
        # The disk really carries that model, as the peer reads it.
        given = disks[disk_index].model or "QEMU HARDDISK"
        checks.equal(f"hdparm -I model of drive {drive}", given.strip(), peer_model(peer))
        checks.equal(f"commands of -dsk {drive} -stat", [IDENTIFY_CMD], opcodes(step))
        # The tool reached the disk the peer reached through the same name.
        checks.equal(f"-dsk {drive} reaches {dev(drive)}", devices(peer), devices(step))


def check_smart(checks, result, model_text, drive):
    model_line = f" Drive{drive}: {model_text}\r\n"
    health = result.step("peer-health").stdout
    checks.true("smartctl -H says PASSED", b"test result: PASSED" in health, health)
    peer_rows = peer_attributes(result.step("peer-attributes"))
    checks.true("smartctl -A lists attributes", len(peer_rows) > 0, result.step("peer-attributes").stdout)
    for name in ("smart", "smart-on-again"):
        step = result.step(name)
        head = console(BANNER, model_line, " SMART is supported, SMART status is OK\r\n",
                       "SMART Attributes:\r\n", TABLE_HEADER)
        checks.equal(f"{name}: status and table header", head, step.stdout[:len(head)])
        rows, bad = tool_attributes(step.stdout[len(head):].decode("latin-1"))
        checks.equal(f"{name}: attribute lines are 67 columns and end in CR CR LF", [], bad)
        checks.equal(f"{name}: id, current, worst and raw bytes equal smartctl -A", peer_rows, rows)
        checks.equal(f"{name}: commands", [IDENTIFY_CMD, SMART_RETURN_STATUS_CMD,
                                           SMART_READ_DATA_CMD], opcodes(step))
    prompt = result.step("smart-prompt").stdout
    checks.true("-smart without -fast ends at the key prompt", prompt.endswith(console(KEY_PROMPT)),
                prompt[-80:])


def check_apm(checks, result, model_text, drive):
    peer = result.step("peer-apm").stdout
    checks.true("hdparm -B says not supported", b"not supported" in peer, peer)
    expected = console(BANNER, f" Drive{drive}: {model_text}\r\n", APM_NOT_SUPPORTED)
    for name in ("stat", "dis", "ena"):
        step = result.step(name)
        checks.equal(f"{name}: output", expected, step.stdout)
        checks.equal(f"{name}: commands (IDENTIFY only, no SET FEATURES)", [IDENTIFY_CMD], opcodes(step))
    checks.equal("ena without -fast: output and key prompt", expected + console(KEY_PROMPT),
                 result.step("ena-prompt").stdout)


def check_smart_off(checks, result, model_text, drive):
    off = result.step("peer-smart-off").stdout
    checks.true("smartctl -s off switched SMART off", b"SMART Disabled" in off, off)
    step = result.step("smart-off")
    checks.equal("SMART off: output", console(BANNER, f" Drive{drive}: {model_text}\r\n",
                                              " SMART is supported, GetSmartStatus failed!\r\n"),
                 step.stdout)
    checks.equal("SMART off: commands (no READ DATA after the failed status)",
                 [IDENTIFY_CMD, SMART_RETURN_STATUS_CMD], opcodes(step))


def check_no_drive(checks, result, drive_count):
    step = result.step("no-drive")
    checks.equal(f"-dsk {drive_count} with {drive_count} disk(s)",
                 console(BANNER, f"Can't open physical drive {drive_count}\r\n"), step.stdout)
    checks.equal("no command reaches any disk for a missing drive", [], opcodes(step))


# ------------------------------------------------------------------------------ the suites

# Ten AHCI disks over two controllers (every -dsk number), one model case each; the
# PIIX suites have one disk, so -dsk 1 finds no drive.
STOCK_DISK_SUITES = {
    "ahci-6.1": ("6.1", "ahci", MODEL_CASES),
    "ahci-6.12": ("6.12", "ahci", MODEL_CASES),
    "piix-6.1": ("6.1", "piix", MODEL_CASES[:1]),
    "piix-6.12": ("6.12", "piix", MODEL_CASES[:1]),
}


def run_stock_disk_suite(name, tool_path, timeout):
    """QEMU's own disk (no property of the patch set): models, SMART, no APM."""
    kernel, controller, cases = STOCK_DISK_SUITES[name]
    disks = [vmlib.Disk(controller=controller, model=model) for model, _ in cases]
    expected_texts = [text for _, text in cases]
    checks = Checks(name)
    try:
        result = vmlib.boot(kernel, disks, suite_steps(len(disks)), binaries={"kestrune": tool_path},
                            timeout=timeout, name=name)
    except vmlib.VmError as error:
        checks.failures.append(("boot", "a finished boot", str(error)))
        return checks, None
    smart_text = expected_texts[result.drives[0]]
    check_models(checks, result, disks, expected_texts)
    check_smart(checks, result, smart_text, 0)
    check_apm(checks, result, smart_text, 0)
    check_smart_off(checks, result, smart_text, 0)
    if len(disks) <= 9:
        check_no_drive(checks, result, len(disks))
    check_every_tool_run(checks, result)
    return checks, result


# Every suite: name -> function(name, tool path, boot timeout) returning (Checks, BootResult).
SUITES = {name: run_stock_disk_suite for name in STOCK_DISK_SUITES}
for cases in (e2e_apm, e2e_drives, e2e_devices, e2e_stock):
    SUITES.update({name: cases.run_suite for name in cases.SUITES})


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--timeout", type=float, default=240, help="hard limit of each boot, seconds")
    parser.add_argument("suites", nargs="+", choices=sorted(SUITES) + ["all"])
    args = parser.parse_args(argv)
    names = sorted(SUITES) if "all" in args.suites else args.suites
    tool_path = os.path.abspath(args.tool)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(names)) as pool:
        outcomes = list(pool.map(lambda n: SUITES[n](n, tool_path, args.timeout), names))
    passed = failed = 0
    for checks, result in outcomes:
        if result is not None:
            print(f"{checks.suite}: boot {result.seconds:.1f} s, {len(result.steps)} steps; "
                  f"/dev/sda, sdb, ... are disks {result.drives}")
        checks.report()
        passed += checks.passed
        failed += len(checks.failures)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
