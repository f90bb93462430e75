"""End-to-end checks of kestrune on a real Linux kernel with QEMU's emulated SATA disks.

Each suite is one boot: the tool and the peer tools smartctl and hdparm run against the same
disks, and every check compares the tool's output bytes, the peers' view of the disk and the
ATA commands QEMU's trace shows the disk received. A failing check prints both sides.

Usage: e2e_test.py --tool PATH SUITE...   (suites: see SUITES; "all" runs every one)
"""

import argparse
import concurrent.futures
import difflib
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmlib  # noqa: E402

SET_FEATURES = 0xEF
# As _opcodes() writes them: the command, and for SMART its subcommand (the Features byte).
IDENTIFY_CMD, SMART_RETURN_STATUS_CMD, SMART_READ_DATA_CMD = "ec", "b0/da", "b0/d0"

BANNER = "kestrune.exe - APM disable/enable tool for SATA HDD\r\n"
KEY_PROMPT = "\r\nPress any key to exit...\r\n"
APM_NOT_SUPPORTED = " APM is not supported !\r\n"
TABLE_HEADER = "  Id Name                               Curr  Worst             Raw\r\n"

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

# smartctl prints each raw value as 12 hex digits, most significant byte first.
HEX48_FOR_EVERY_ID = [arg for i in range(1, 256) for arg in ("-v", f"{i},hex48")]


def console(*messages):
    """The bytes the tool writes for these messages: each LF leaves as CR LF."""
    return "".join(messages).encode("latin-1").replace(b"\n", b"\r\n")


def dev(drive):
    return "/dev/sd" + chr(ord("a") + drive)


class Checks:
    def __init__(self, suite):
        self.suite = suite
        self.passed = 0
        self.failures = []

    def equal(self, name, expected, actual):
        if expected == actual:
            self.passed += 1
            return True
        self.failures.append((name, expected, actual))
        return False

    def true(self, name, condition, detail):
        """A condition that has no literal expected value; `detail` shows what was seen."""
        if condition:
            self.passed += 1
            return True
        self.failures.append((name, "(condition holds)", detail))
        return False

    def report(self):
        for name, expected, actual in self.failures:
            print(f"FAIL {self.suite}: {name}")
            print(_both_sides(expected, actual))
        print(f"{self.suite}: {self.passed} passed, {len(self.failures)} failed")


def _both_sides(expected, actual):
    def lines(value):
        if isinstance(value, bytes):
            return [repr(line) for line in value.split(b"\n")]
        if isinstance(value, str):
            return [repr(line) for line in value.split("\n")]
        return [repr(value)]

    text = [f"  expected: {line}" for line in lines(expected)]
    text += [f"  actual:   {line}" for line in lines(actual)]
    if isinstance(expected, (bytes, str)) and isinstance(actual, (bytes, str)):
        diff = difflib.unified_diff(lines(expected), lines(actual), "expected", "actual", lineterm="")
        text += ["  " + line for line in diff]
    return "\n".join(text)


def _opcodes(step):
    """The commands a step's disk received, with the SMART subcommand where it has one."""
    return [c.text() for c in step.commands]


def _devices(step):
    return {c.device for c in step.commands}


# ------------------------------------------------------------------------------ the steps


def tool(*args):
    return ["kestrune", *args]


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


def _peer_model(step):
    match = re.search(rb"Model Number:\s*(.*?)\s*\n", step.stdout)
    return match.group(1).decode("latin-1") if match else None


def _peer_attributes(step):
    """(id, current, worst, raw bytes in stored order) for each line of smartctl -A."""
    rows = []
    for line in step.stdout.decode("latin-1").splitlines():
        match = re.match(r"\s*(\d+) \S+\s+0x[0-9a-f]{4}\s+(\d+)\s+(\d+)\s+\S+\s+\S+\s+\S+\s+\S+\s+"
                         r"0x([0-9a-f]{12})\s*$", line)
        if match:
            raw = bytes.fromhex(match.group(4))[::-1].hex().upper()
            rows.append((int(match.group(1)), int(match.group(2)), int(match.group(3)), raw))
    return rows


_TOOL_ROW = re.compile(r" ([ \d]{3}) (.{32}) ([ \d]{6}) ([ \d]{6})    ([0-9A-F]{12})")


def _tool_attributes(text):
    rows, bad = [], []
    for line in text.split("\r\r\n"):
        match = _TOOL_ROW.fullmatch(line)
        if match:
            rows.append((int(match.group(1)), int(match.group(3)), int(match.group(4)), match.group(5)))
        elif line:
            bad.append(line)
    return rows, bad


def check_models(checks, result, disks, expected_texts):
    for drive, disk_index in enumerate(result.drives):
        step = result.step(f"model-{drive}")
        peer = result.step(f"peer-identify-{drive}")
        text = expected_texts[disk_index]
        checks.equal(f"model line of drive {drive} ({disks[disk_index].model!r})",
                     console(BANNER, f" Drive{drive}: {text}\r\n", APM_NOT_SUPPORTED), step.stdout)
        # The disk really carries that model, as the peer reads it.
        given = disks[disk_index].model or "QEMU HARDDISK"
        checks.equal(f"hdparm -I model of drive {drive}", given.strip(), _peer_model(peer))
        checks.equal(f"commands of -dsk {drive} -stat", [IDENTIFY_CMD], _opcodes(step))
        # The tool reached the disk the peer reached through the same name.
        checks.equal(f"-dsk {drive} reaches {dev(drive)}", _devices(peer), _devices(step))


def check_smart(checks, result, model_text, drive):
    model_line = f" Drive{drive}: {model_text}\r\n"
    health = result.step("peer-health").stdout
    checks.true("smartctl -H says PASSED", b"test result: PASSED" in health, health)
    peer_rows = _peer_attributes(result.step("peer-attributes"))
    checks.true("smartctl -A lists attributes", len(peer_rows) > 0, result.step("peer-attributes").stdout)
    for name in ("smart", "smart-on-again"):
        step = result.step(name)
        head = console(BANNER, model_line, " SMART is supported, SMART status is OK\r\n",
                       "SMART Attributes:\r\n", TABLE_HEADER)
        checks.equal(f"{name}: status and table header", head, step.stdout[:len(head)])
        rows, bad = _tool_attributes(step.stdout[len(head):].decode("latin-1"))
        checks.equal(f"{name}: attribute lines are 67 columns and end in CR CR LF", [], bad)
        checks.equal(f"{name}: id, current, worst and raw bytes equal smartctl -A", peer_rows, rows)
        checks.equal(f"{name}: commands", [IDENTIFY_CMD, SMART_RETURN_STATUS_CMD,
                                           SMART_READ_DATA_CMD], _opcodes(step))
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
        checks.equal(f"{name}: commands (IDENTIFY only, no SET FEATURES)", [IDENTIFY_CMD], _opcodes(step))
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
                 [IDENTIFY_CMD, SMART_RETURN_STATUS_CMD], _opcodes(step))


def check_no_drive(checks, result, drive_count):
    step = result.step("no-drive")
    checks.equal(f"-dsk {drive_count} with {drive_count} disk(s)",
                 console(BANNER, f"Can't open physical drive {drive_count}\r\n"), step.stdout)
    checks.equal("no command reaches any disk for a missing drive", [], _opcodes(step))


def check_every_tool_run(checks, result):
    for step in result.steps:
        if step.argv[0] != "kestrune":
            continue
        checks.equal(f"{step.name}: exit code", 0, step.rc)
        checks.equal(f"{step.name}: nothing on stderr", b"", step.stderr)
        asks_for_apm_change = "-dis" in step.argv or "-ena" in step.argv
        if not asks_for_apm_change:
            checks.equal(f"{step.name}: no SET FEATURES", [], [c for c in step.commands
                                                               if c.command == SET_FEATURES])
        checks.true(f"{step.name}: commands reach one disk", len(_devices(step)) <= 1, _devices(step))


# ------------------------------------------------------------------------------ the suites

# Ten AHCI disks over two controllers (every -dsk number), one model case each; the
# PIIX suites have one disk, so -dsk 1 finds no drive.
SUITES = {
    "ahci-6.1": ("6.1", "ahci", MODEL_CASES),
    "ahci-6.12": ("6.12", "ahci", MODEL_CASES),
    "piix-6.1": ("6.1", "piix", MODEL_CASES[:1]),
    "piix-6.12": ("6.12", "piix", MODEL_CASES[:1]),
}


def run_suite(name, tool_path, timeout):
    kernel, controller, cases = SUITES[name]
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


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--timeout", type=float, default=240, help="hard limit of each boot, seconds")
    parser.add_argument("suites", nargs="+", choices=sorted(SUITES) + ["all"])
    args = parser.parse_args(argv)
    names = sorted(SUITES) if "all" in args.suites else args.suites
    tool_path = os.path.abspath(args.tool)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(names)) as pool:
        outcomes = list(pool.map(lambda n: run_suite(n, tool_path, args.timeout), names))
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
