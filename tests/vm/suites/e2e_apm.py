"""APM and SMART states of the patched disk (tests/vm/data/qemu): every APM action on a disk that
has APM, the drive's aborts, the failing verdict, SMART READ DATA aborted, no SMART.

One suite is one boot with one disk per state, each named by its serial; the tool's runs
are checked against hdparm -B and smartctl on the same disk and against QEMU's trace."""

import vmlib
from checks import Checks
from e2e_common import (BANNER, IDENTIFY_CMD, KEY_PROMPT, SMART_READ_DATA_CMD,
                        SMART_RETURN_STATUS_CMD, TABLE_HEADER, check_every_tool_run,
                        console, opcodes, peer_apm, peer_attributes, set_features, tool,
                        tool_attributes)

SET_FEATURES_CMD = "ef"
ENABLE, DISABLE = 0x05, 0x85  # the SET FEATURES subcommands (Features)
SUPPORTED = " APM is supported\r\n"
SMART_HEAD = " SMART is supported, "

# The disks of a suite: serial -> ide-hd properties. PIIX has four places: the first four.
DISKS = [
    ("APM128", {"apm": "on", "apm-level": 128}),
    ("ABORTS", {"apm": "on", "set-features-abort": "on"}),
    ("FAILING", {"smart-failing": "on"}),
    ("FAILNOREAD", {"smart-failing": "on", "smart-read-abort": "on"}),
    ("NOREAD", {"smart-read-abort": "on"}),
    ("NOSMART", {"smart": "off", "apm": "on"}),
    # APM off at power-up, and off shows as 254 in word 91 (as on some real drives)
    ("OFF254", {"apm": "on", "apm-level": 0, "apm-off-value": 0x40FE}),
]

SUITES = {
    "apm-ahci-6.1": ("6.1", "ahci", DISKS),
    "apm-ahci-6.12": ("6.12", "ahci", DISKS),
    "apm-piix-6.1": ("6.1", "piix", DISKS[:4]),
    "apm-piix-6.12": ("6.12", "piix", DISKS[:4]),
}


def on(serial, *args):
    """The tool's argument vector on the disk with this serial."""
    return tool("-dsk", vmlib.DriveOf(serial), *args)


def disk(serial):
    return vmlib.DriveOf(serial, path=True)


# Each disk's steps in order: (step name, argv). Names start with the serial.
STEPS = {
    "APM128": [
        ("stat-128", on("APM128", "-stat", "-fast")),
        ("peer-128", ["hdparm", "-B", disk("APM128")]),
        ("ena-200", on("APM128", "-ena", "200", "-fast")),
        ("peer-200", ["hdparm", "-B", disk("APM128")]),
        # A rescan resets every link: a COMRESET on AHCI, a software reset (SRST) on PIIX.
        ("link-reset", ["sh", "-c", "for h in /sys/class/scsi_host/host*; do echo '- - -' >$h/scan; done"]),
        ("stat-after-reset", on("APM128", "-stat", "-fast")),
        ("peer-set-77", ["hdparm", "-B", "77", disk("APM128")]),
        ("stat-77", on("APM128", "-stat", "-fast")),
        ("dis", on("APM128", "-dis", "-fast")),
        ("peer-off", ["hdparm", "-B", disk("APM128")]),
        ("stat-off", on("APM128", "-stat", "-fast")),
        ("ena-254", on("APM128", "-ena", "254", "-fast")),
        ("stat-254", on("APM128", "-stat", "-fast")),
        ("peer-254", ["hdparm", "-B", disk("APM128")]),
        ("ena-0", on("APM128", "-ena", "0", "-fast")),
        ("stat-after-0", on("APM128", "-stat", "-fast")),
        # Without -fast: a success pauses three seconds, a failure waits for a key (none:
        # no terminal, so it ends at once).
        ("ena-pause", on("APM128", "-ena", "128")),
        ("dis-pause", on("APM128", "-dis")),
        ("ena-0-prompt", on("APM128", "-ena", "0")),
    ],
    "ABORTS": [
        ("dis", on("ABORTS", "-dis", "-fast")),
        ("ena", on("ABORTS", "-ena", "128", "-fast")),
        ("stat", on("ABORTS", "-stat", "-fast")),
        ("peer", ["hdparm", "-B", disk("ABORTS")]),
    ],
    "FAILING": [
        ("peer-health", ["smartctl", "-H", disk("FAILING")]),
        ("peer-attributes", ["smartctl", "-A", *[a for i in range(1, 256) for a in ("-v", f"{i},hex48")],
                             disk("FAILING")]),
        ("smart", on("FAILING", "-smart", "-fast")),
    ],
    "FAILNOREAD": [
        ("peer-health", ["smartctl", "-H", disk("FAILNOREAD")]),
        ("smart", on("FAILNOREAD", "-smart", "-fast")),
    ],
    "NOREAD": [
        ("smart", on("NOREAD", "-smart", "-fast")),
    ],
    "NOSMART": [
        ("peer", ["smartctl", "-i", disk("NOSMART")]),
        ("smart", on("NOSMART", "-smart", "-fast")),
        ("smart-no-fast", on("NOSMART", "-smart")),
    ],
    "OFF254": [
        ("stat", on("OFF254", "-stat", "-fast")),
        ("peer", ["hdparm", "-B", disk("OFF254")]),
        ("ena-100", on("OFF254", "-ena", "100", "-fast")),
        ("stat-100", on("OFF254", "-stat", "-fast")),
        ("dis", on("OFF254", "-dis", "-fast")),
        ("stat-off", on("OFF254", "-stat", "-fast")),
        ("peer-off", ["hdparm", "-B", disk("OFF254")]),
    ],
}


def suite_steps(serials):
    return [vmlib.Step(f"{serial}-{name}", argv) for serial in serials for name, argv in STEPS[serial]]


def _line(drive):
    return f" Drive{drive}: QEMU HARDDISK \r\n"


class Disk:
    """The steps of one disk of a boot, and the expected bytes of the tool on it."""

    def __init__(self, checks, result, serial, drive):
        self.checks, self.result, self.serial, self.drive = checks, result, serial, drive

    def step(self, name):
        return self.result.step(f"{self.serial}-{name}")

    def output(self, name, *messages, prompt=False):
        expected = console(BANNER, _line(self.drive), *messages, KEY_PROMPT if prompt else "")
        self.checks.equal(f"{self.serial} {name}: output", expected, self.step(name).stdout)

    def commands(self, name, expected):
        self.checks.equal(f"{self.serial} {name}: commands", expected, opcodes(self.step(name)))

    def set_features(self, name, expected):
        self.checks.equal(f"{self.serial} {name}: SET FEATURES (Features, Sector Count)", expected,
                          set_features(self.step(name)))

    def peer_apm(self, name, expected):
        self.checks.equal(f"{self.serial} {name}: hdparm -B", expected, peer_apm(self.step(name)))


def check_apm128(d):
    d.output("stat-128", SUPPORTED, "  APM status: APM=128\r\n")
    d.commands("stat-128", [IDENTIFY_CMD])
    d.peer_apm("peer-128", "128")
    d.output("ena-200", SUPPORTED, "  APM is enabled, APM=200\r\n")
    d.commands("ena-200", [IDENTIFY_CMD, SET_FEATURES_CMD])
    d.set_features("ena-200", [(ENABLE, 200)])
    d.peer_apm("peer-200", "200")
    # A COMRESET is a hardware reset: the disk is back at its power-on level. A software
    # reset keeps what SET FEATURES set. The kernel identifies the disk again after either.
    d.checks.true(f"{d.serial} link-reset: the disk identified again", IDENTIFY_CMD in opcodes(d.step("link-reset")),
                  opcodes(d.step("link-reset")))
    kept = "128" if "-ahci-" in d.checks.suite else "200"
    d.output("stat-after-reset", SUPPORTED, f"  APM status: APM={kept}\r\n")
    d.output("stat-77", SUPPORTED, "  APM status: APM=77\r\n")
    d.output("dis", SUPPORTED, "  APM was succefully disabled\r\n")
    d.commands("dis", [IDENTIFY_CMD, SET_FEATURES_CMD])
    d.set_features("dis", [(DISABLE, 0)])
    d.peer_apm("peer-off", "off")
    d.output("stat-off", SUPPORTED, "  APM status: APM=0\r\n")  # word 91 is 0 while off
    d.output("ena-254", SUPPORTED, "  APM is enabled, APM=254\r\n")
    d.set_features("ena-254", [(ENABLE, 254)])
    d.output("stat-254", SUPPORTED, "  APM status: disabled\r\n")  # the tool's name for 254
    d.peer_apm("peer-254", "254")
    # Level 0 is reserved: the drive aborts it, and the level stays.
    d.output("ena-0", SUPPORTED, "APM enable failed\r\n")
    d.commands("ena-0", [IDENTIFY_CMD, SET_FEATURES_CMD])
    d.set_features("ena-0", [(ENABLE, 0)])
    d.output("stat-after-0", SUPPORTED, "  APM status: disabled\r\n")
    for name, text in (("ena-pause", "  APM is enabled, APM=128\r\n"),
                       ("dis-pause", "  APM was succefully disabled\r\n")):
        d.output(name, SUPPORTED, text)  # no prompt after a success
        seconds = d.step(name).seconds
        # Guest uptime around the run; the pause is 3 s, the run itself well under 2 s.
        d.checks.true(f"{d.serial} {name}: pauses three seconds", 3.0 <= seconds < 6.0, seconds)
    d.output("ena-0-prompt", SUPPORTED, "APM enable failed\r\n", prompt=True)
    d.checks.true(f"{d.serial} ena-0-prompt: no pause after a failure", d.step("ena-0-prompt").seconds < 2.5,
                  d.step("ena-0-prompt").seconds)


def check_aborts(d):
    d.output("dis", SUPPORTED, "APM disable failed\r\n")
    d.set_features("dis", [(DISABLE, 0)])
    d.output("ena", SUPPORTED, "APM enable failed\r\n")
    d.set_features("ena", [(ENABLE, 128)])
    d.output("stat", SUPPORTED, "  APM status: APM=128\r\n")  # nothing changed
    d.peer_apm("peer", "128")


def check_table(d, name, attributes_step, head):
    step = d.step(name)
    expected = console(BANNER, _line(d.drive), head, "SMART Attributes:\r\n", TABLE_HEADER)
    d.checks.equal(f"{d.serial} {name}: verdict and table header", expected, step.stdout[:len(expected)])
    rows, bad = tool_attributes(step.stdout[len(expected):].decode("latin-1"))
    d.checks.equal(f"{d.serial} {name}: attribute lines are 67 columns and end in CR CR LF", [], bad)
    d.checks.equal(f"{d.serial} {name}: attributes equal smartctl -A", peer_attributes(d.step(attributes_step)),
                   rows)


def check_failing(d):
    health = d.step("peer-health").stdout
    d.checks.true(f"{d.serial}: smartctl -H says FAILED", b"test result: FAILED" in health, health)
    check_table(d, "smart", "peer-attributes", SMART_HEAD + "SMART fail(s) detected!\r\n")
    d.commands("smart", [IDENTIFY_CMD, SMART_RETURN_STATUS_CMD, SMART_READ_DATA_CMD])


def check_failing_no_read(d):
    health = d.step("peer-health").stdout
    d.checks.true(f"{d.serial}: smartctl -H says FAILED", b"test result: FAILED" in health, health)
    d.output("smart", SMART_HEAD, "SMART fail(s) detected!\r\n", " Read SMART data failed!\r\n")
    d.commands("smart", [IDENTIFY_CMD, SMART_RETURN_STATUS_CMD, SMART_READ_DATA_CMD])


def check_no_read(d):
    d.output("smart", SMART_HEAD, "SMART status is OK\r\n", " Read SMART data failed!\r\n")
    d.commands("smart", [IDENTIFY_CMD, SMART_RETURN_STATUS_CMD, SMART_READ_DATA_CMD])


def check_no_smart(d):
    peer = d.step("peer").stdout
    d.checks.true(f"{d.serial}: smartctl -i says SMART is unavailable", b"SMART support is: Unavailable" in peer,
                  peer)
    d.output("smart", " SMART is not supported\r\n")
    d.commands("smart", [IDENTIFY_CMD])
    # Nothing failed: no key prompt and no pause, even without -fast.
    d.output("smart-no-fast", " SMART is not supported\r\n")
    seconds = d.step("smart-no-fast").seconds
    d.checks.true(f"{d.serial} smart-no-fast: ends at once", seconds < 2.5, seconds)


def check_off_254(d):
    d.output("stat", SUPPORTED, "  APM status: disabled\r\n")
    d.peer_apm("peer", "off")
    d.output("ena-100", SUPPORTED, "  APM is enabled, APM=100\r\n")
    d.output("stat-100", SUPPORTED, "  APM status: APM=100\r\n")
    d.output("dis", SUPPORTED, "  APM was succefully disabled\r\n")
    d.output("stat-off", SUPPORTED, "  APM status: disabled\r\n")
    d.peer_apm("peer-off", "off")


CHECKS = {"APM128": check_apm128, "ABORTS": check_aborts, "FAILING": check_failing,
          "FAILNOREAD": check_failing_no_read, "NOREAD": check_no_read, "NOSMART": check_no_smart,
          "OFF254": check_off_254}


def check_one_set_features_per_change(checks, result):
    """Each -dis/-ena on an APM disk sends exactly one SET FEATURES, as its last command."""
    for step in result.steps:
        if step.argv[0] == "kestrune" and ("-dis" in step.argv or "-ena" in step.argv) \
                and b"APM is supported" in step.stdout:
            checks.equal(f"{step.name}: one SET FEATURES, last", [IDENTIFY_CMD, SET_FEATURES_CMD],
                         opcodes(step))


def run_suite(name, tool_path, timeout):
    kernel, controller, disks = SUITES[name]
    checks = Checks(name)
    serials = [serial for serial, _ in disks]
    qemu_disks = [vmlib.Disk(controller=controller, serial=serial, properties=dict(properties))
                  for serial, properties in disks]
    try:
        result = vmlib.boot(kernel, qemu_disks, suite_steps(serials), binaries={"kestrune": tool_path},
                            timeout=timeout, name=name)
    except vmlib.VmError as error:
        checks.failures.append(("boot", "a finished boot", str(error)))
        return checks, None
    for serial in serials:
        CHECKS[serial](Disk(checks, result, serial, result.drives.index(serials.index(serial))))
    check_one_set_features_per_change(checks, result)
    check_every_tool_run(checks, result)
    return checks, result
