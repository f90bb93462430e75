"""What every end-to-end case shares: the tool's expected bytes, the check list that prints
both sides of a failure, readers of the tool's and the peers' output, and the checks that
hold for every run of the tool."""

import re

import expected_texts


SET_FEATURES = 0xEF
# As opcodes() writes them: the command, and for SMART its subcommand (the Features byte).
IDENTIFY_CMD, SMART_RETURN_STATUS_CMD, SMART_READ_DATA_CMD = "ec", "b0/da", "b0/d0"

# The messages as the tool prints them, each with its own CR LF; console() gives their bytes.
BANNER = expected_texts.text("banner", "\r\n")
KEY_PROMPT = expected_texts.text("prompt", "\r\n")
APM_NOT_SUPPORTED = " APM is not supported !\r\n"
TABLE_HEADER = "  Id Name                               Curr  Worst             Raw\r\n"

# smartctl prints each raw value as 12 hex digits, most significant byte first.
HEX48_FOR_EVERY_ID = [arg for i in range(1, 256) for arg in ("-v", f"{i},hex48")]


def console(*messages):
    """The bytes the tool writes for these messages: each LF leaves as CR LF."""
    return "".join(messages).encode("latin-1").replace(b"\n", b"\r\n")


def dev(drive):
    return "/dev/sd" + chr(ord("a") + drive)


def opcodes(step):
    """The commands a step's disk received, with the SMART subcommand where it has one."""
    return [c.text() for c in step.commands]


def devices(step):
    return {c.device for c in step.commands}


def tool(*args):
    return ["kestrune", *args]


def peer_model(step):
    match = re.search(rb"Model Number:\s*(.*?)\s*\n", step.stdout)
    return match.group(1).decode("latin-1") if match else None


def peer_attributes(step):
    """(id, current, worst, raw bytes in stored order) for each line of smartctl -A."""
    rows = []
    for line in step.stdout.decode("latin-1").splitlines():
        match = re.match(r"\s*(\d+) \S+\s+0x[0-9a-f]{4}\s+(\d+)\s+(\d+)\s+\S+\s+\S+\s+\S+\s+\S+\s+"
                         r"0x([0-9a-f]{12})\s*$", line)
        if match:
            raw = bytes.fromhex(match.group(4))[::-1].hex().upper()
            rows.append((int(match.group(1)), int(match.group(2)), int(match.group(3)), raw))
    return rows


TOOL_ROW = re.compile(r" ([ \d]{3}) (.{32}) ([ \d]{6}) ([ \d]{6})    ([0-9A-F]{12})")


def tool_attributes(text):
    rows, bad = [], []
    for line in text.split("\r\r\n"):
        match = TOOL_ROW.fullmatch(line)
        if match:
            rows.append((int(match.group(1)), int(match.group(3)), int(match.group(4)), match.group(5)))
        elif line:
            bad.append(line)
    return rows, bad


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
        checks.true(f"{step.name}: commands reach one disk", len(devices(step)) <= 1, devices(step))


def model_text(field):
    """The model text the tool prints for a 40-byte model field: it ends at the first word
    of two spaces or at a 00h byte, and is cut at 31 characters."""
    end = len(field)
    for i in range(0, len(field), 2):
        if field[i:i + 2] == b"  ":
            end = i
            break
    text = field[:end].split(b"\0")[0][:31]
    return text.decode("latin-1")


def model_line(drive, text):
    return f" Drive{drive}: {text}\r\n"


def peer_apm(step):
    """hdparm -B's reading: a level, "off", "not supported", or None."""
    match = re.search(rb"APM_level\s*=\s*(\S+(?: supported)?)", step.stdout)
    return match.group(1).decode() if match else None


def set_features(step):
    """(Features, Sector Count) of each SET FEATURES the step's disk received."""
    return [(c.features, c.count) for c in step.commands if c.command == SET_FEATURES]
