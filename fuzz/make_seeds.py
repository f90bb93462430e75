#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target: the edge cases the tool is known to meet and
the replies captured from a real kernel and disk (tests/captures/).

Usage: make_seeds.py OUTPUT_DIR   (one folder per target is made inside it)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CAPTURES = os.path.join(ROOT, "tests", "captures")
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
import identify_block  # noqa: E402


def capture(name):
    with open(os.path.join(CAPTURES, name), encoding="ascii") as f:
        return f.read()


# --- blocks -------------------------------------------------------------------------------

def captured_identify():
    words = re.findall(r"\b[0-9a-f]{4}\b", capture("identify-qemu-ahci.txt"))
    assert len(words) == 256, len(words)
    block = bytearray()
    for word in words:
        value = int(word, 16)
        block += bytes([value & 0xFF, value >> 8])
    return bytes(block)


def identify(model, filler=b" ", words=None):
    """An IDENTIFY block whose model field holds `model` in ATA order, then `filler`."""
    return identify_block.identify_block(model, words, filler)


def smart(slots, revision=1):
    """A 362-byte SMART block; `slots` maps slot index to (id, current, worst, raw bytes)."""
    block = bytearray(362)
    block[0:2] = revision.to_bytes(2, "little")
    for slot, (attribute_id, current, worst, raw) in slots.items():
        at = 2 + 12 * slot
        block[at] = attribute_id
        block[at + 1:at + 3] = b"\x03\x00"
        block[at + 3] = current
        block[at + 4] = worst
        block[at + 5:at + 11] = bytes(raw)
    return bytes(block)


def captured_smart():
    text = capture("smart-qemu.txt")
    raws = {int(i): bytes.fromhex(r) for i, r in
            re.findall(r"(\d+): ((?:[0-9a-f]{2} ){5}[0-9a-f]{2})", text)}
    rows = re.findall(r"^\s*(\d+) \S+\s+0x[0-9a-f]{4}\s+(\d+)\s+(\d+)", text, re.M)
    assert rows and len(rows) == len(raws)
    slots = {n: (int(i), int(v), int(w), raws[int(i)]) for n, (i, v, w) in enumerate(rows)}
    return smart(slots)


def captured_sense():
    return [bytes.fromhex(s) for s in re.findall(r"^sense:\s+([0-9a-f ]+)$",
                                                 capture("sense.txt"), re.M)]


# --- per target ---------------------------------------------------------------------------

def command_line_seeds():
    vectors = [
        [], ["-fast"], ["-dis", "-stat"], ["-stat", "-smart"], ["-ena", "128", "-dis"],
        ["-ena", "255", "-dis"], ["-ena", "255"], ["-ena", "0"], ["-ena", "0254"],
        ["-ena", "+5"], ["-ena", "5x"], ["-ena", "-5"], ["-ena", ""],
        ["-ena", str(2 ** 32 + 128)], ["-ena", "7", "-ena", "9"], ["-ena", "x", "-ena", "9"],
        ["-dis", "-ena"], ["-dsk", "3", "-dis"], ["-dsk", "10", "-dis"], ["-dsk", "x", "-dis"],
        ["-dsk", "007", "-dis"], ["-dsk", "-fast", "-stat"], ["-DIS"], ["-Fast"],
        ["-disable"], ["--dis", "/dis", "-dis5"], ["-dsk", "9", "-smart", "-fast"],
    ]
    seeds = {"vector-%02d" % n: b"\0".join(a.encode() for a in v) for n, v in enumerate(vectors)}
    # Bytes that are not UTF-8, UTF-8 beyond Latin-1, and a fullwidth digit as a value.
    seeds["latin1-argument"] = b"-dsk\0\xb3\0-st\xe4t"
    seeds["utf8-arguments"] = "-ena\0１２８\0-dis\0Ä€𝄞".encode()
    return seeds


MODELS = [
    (b"ABCD", b" "), (b"ABCDE", b" "), (b"AB  CD", b" "), (b"ABC  DE", b" "), (b"", b" "),
    (b"  ABCD", b" "), (b" ABC", b" "), (b"ABC", b"\0"), (b"A" * 30, b" "),
    (b"B" * 31, b" "), (b"C" * 38, b" "), (b"D" * 39, b" "), (b"E" * 40, b" "),
    (b"\xe9\x0a\xff\x80", b" "),
]


def identify_seeds():
    seeds = {"qemu-ahci": captured_identify()}
    for n, (model, filler) in enumerate(MODELS):
        seeds["model-%02d" % n] = identify(model, filler)
    for n, (w82, w83, w91) in enumerate(((0x0001, 0x0008, 0x00FE), (0xFFFE, 0xFFF7, 0x80FE),
                                         (0x0000, 0x0000, 0x00FF))):
        seeds["words-%d" % n] = identify(b"WORDS", b" ", {82: w82, 83: w83, 91: w91})
    return seeds


def smart_seeds():
    return {
        "qemu": captured_smart(),
        "empty": smart({}),
        "edge-cases": smart({
            0: (170, 100, 100, [0] * 6), 2: (5, 200, 200, [1, 2, 0, 0, 0, 0]),
            3: (198, 253, 1, [0xFF] * 6), 4: (9, 99, 99, [0x10, 0x27, 0, 0, 0, 0]),
            5: (13, 1, 1, [0] * 6), 6: (201, 1, 1, [0] * 6), 7: (191, 1, 1, [0] * 6),
            8: (221, 1, 1, [0] * 6), 9: (192, 1, 1, [0] * 6), 10: (228, 1, 1, [0] * 6),
            11: (193, 1, 1, [0] * 6), 12: (225, 1, 1, [0] * 6), 29: (255, 255, 128, [0x80] * 6),
        }),
        "all-slots": smart({n: (n + 1 if n < 14 else 190 + n, 128 + n, 255 - n, [n] * 6)
                            for n in range(30)}),
    }


def sense_seeds():
    def status(ioctl, scsi, host, driver):
        return bytes([ioctl, scsi]) + host.to_bytes(2, "little") + driver.to_bytes(2, "little")

    check = status(0, 0x02, 0, 0x08)
    seeds = {"sense-%d" % n: check + s for n, s in enumerate(captured_sense())}
    seeds["good-no-sense"] = status(0, 0x00, 0, 0)
    seeds["ioctl-failed"] = status(1, 0x00, 0, 0) + captured_sense()[0]
    seeds["host-error"] = status(0, 0x02, 0x07, 0x08) + captured_sense()[0]
    seeds["short-descriptor"] = check + captured_sense()[0][:12]
    seeds["two-descriptors"] = check + bytes.fromhex(
        "72 01 00 1d 00 00 00 12 02 04 00 00 00 00 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50")
    return seeds


# run_action: setup byte, arguments, then one reply per request (see run_action_fuzzer.cpp).
# The switches in the order of the command line's table (action switches first, so these
# pick the linux_transport fuzzer's actions too), then the number.
SMART, STAT, ENA, DIS, DSK, FAST, NUMBER = range(7)
OPENS, CONSOLE = 0x01, 0x02
OK, REGISTERS, DATA = 0x01, 0x04, 0x08


def arguments(*items):
    out = bytearray([len(items)])
    for item in items:
        out += bytes([NUMBER, item[1]]) if isinstance(item, tuple) else bytes([item])
    return bytes(out)


def registers(status=0x50, lba_mid=0x4F, lba_high=0xC2, error=0x00):
    return bytes([error, 0, 0, lba_mid, lba_high, 0, status, 0])


def run_action_seeds():
    with_apm = identify(b"QEMU HARDDISK", words={83: 0x7408, 91: 0x0080})
    apm_off = identify(b"QEMU HARDDISK", words={83: 0x7408, 91: 0x00FE})
    no_features = identify(b"QEMU HARDDISK", words={82: 0x0000, 83: 0x7400})
    ident = lambda block: bytes([OK | DATA]) + block
    data = lambda block: bytes([OK | DATA]) + block + bytes(512 - len(block))
    status_ok = bytes([OK | REGISTERS]) + registers()
    status_exceeded = bytes([OK | REGISTERS]) + registers(lba_mid=0xF4, lba_high=0x2C)
    drive_error = bytes([OK | REGISTERS]) + registers(status=0x51, error=0x04)
    failed = bytes([0])
    disable, enable, stat, report = arguments(DIS), arguments(ENA, ("n", 128)), \
        arguments(STAT), arguments(SMART)
    paths = {
        "01-cannot-open": bytes([0]) + stat,
        "02-identify-fails": bytes([OPENS]) + stat + failed,
        "03-no-apm": bytes([OPENS]) + stat + ident(no_features),
        "04-disable-fails": bytes([OPENS]) + disable + ident(with_apm) + failed,
        "05-disable": bytes([OPENS]) + disable + ident(with_apm) + bytes([OK]),
        "06-enable-aborted": bytes([OPENS]) + enable + ident(with_apm) + drive_error,
        "07-enable": bytes([OPENS | CONSOLE]) + arguments(DSK, ("n", 3), ENA, ("n", 254)) +
                     ident(with_apm) + bytes([OK]),
        "08-status-disabled": bytes([OPENS]) + stat + ident(apm_off),
        "09-status-level": bytes([OPENS]) + arguments(STAT, FAST) + ident(with_apm),
        "10-no-smart": bytes([OPENS]) + report + ident(no_features),
        "11-status-fails": bytes([OPENS]) + report + ident(captured_identify()) + failed,
        "12-read-fails": bytes([OPENS]) + report + ident(captured_identify()) + status_ok +
                         failed,
        "13-report": bytes([OPENS]) + report + ident(captured_identify()) + status_ok +
                     data(captured_smart()),
        "14-exceeded-read-fails": bytes([OPENS]) + report + ident(captured_identify()) +
                                  status_exceeded + drive_error,
        "15-exceeded-report": bytes([OPENS | CONSOLE]) + report + ident(captured_identify()) +
                              status_exceeded + data(smart_seeds()["edge-cases"]),
        "usage": bytes([OPENS, 0]),
        "invalid": bytes([OPENS]) + arguments(("n", 7)),
    }
    return paths


# linux_transport: action byte, level byte, then one SG_IO reply per call (see
# linux_transport_fuzzer.cpp).
def sg_reply(status=0, host=0, driver=0, resid=0, sense=b"", data=None, fails=False,
             sense_length=None):
    flags = (0x01 if fails else 0) | (0x02 if data is not None else 0)
    length = len(sense) if sense_length is None else sense_length
    out = bytes([flags, status, host, driver, resid, length, len(sense)]) + sense
    if data is not None:
        out += data + bytes(512 - len(data))
    return out


def linux_transport_seeds():
    healthy = bytes.fromhex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50")
    exceeded = bytes.fromhex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 f4 00 2c 00 50")
    deferred = b"\x73" + healthy[1:]
    ident = sg_reply(data=captured_identify())
    with_apm = sg_reply(data=identify(b"QEMU HARDDISK", words={83: 0x7408, 91: 0x0080}))
    checked = lambda sense: sg_reply(status=0x02, driver=0x08, sense=sense)
    read = sg_reply(data=captured_smart())
    # The action byte picks the switch by its place in the command line's table, as above.
    smart, stat, ena, dis = bytes([SMART, 0]), bytes([STAT, 0]), bytes([ENA, 0x80]), bytes([DIS, 0])
    seeds = {
        "smart-healthy": smart + ident + checked(healthy) + read,
        "smart-exceeded": smart + ident + checked(exceeded) + read,
        "smart-status-good-without-sense": smart + ident + sg_reply() + read,
        "smart-status-deferred": smart + ident + checked(deferred) + read,
        "smart-status-cut": smart + ident + checked(healthy + bytes(8)) + read,
        "smart-read-short": smart + ident + checked(healthy) + sg_reply(resid=200,
                                                                      data=captured_smart()),
        "identify-short": stat + sg_reply(resid=255, data=b""),
        "identify-ioctl-fails": stat + sg_reply(fails=True),
        "identify-host-error": stat + sg_reply(host=0x07, data=captured_identify()),
        "stat": stat + with_apm,
        "disable": dis + with_apm + checked(healthy[:21] + b"\x50"),
        "enable": ena + with_apm + checked(healthy[:21] + b"\x50"),
        "enable-aborted": ena + with_apm + checked(captured_sense()[3]),
        "enable-good-without-sense": ena + with_apm + sg_reply(),
    }
    for n, sense in enumerate(captured_sense()):
        seeds["smart-status-capture-%d" % n] = smart + ident + checked(sense) + read
    return seeds


def kept_levels_seeds():
    """Files of kept levels: the installed text, good and bad lines, any bytes."""
    with open(os.path.join(ROOT, "packaging", "linux", "kestrune.conf.in"), "rb") as f:
        installed = f.read()
    with open(os.path.join(ROOT, "tests", "cli", "fixtures", "kept-levels.conf"), "rb") as f:
        mixed = f.read()
    return {
        "installed": installed,
        "mixed": mixed,
        "good": b"ata-A 128\n/dev/disk/by-id/wwn-0x5000c500a1b2c3d4 off 254\nata-B\t1 # c\n",
        "crlf-no-final-end": b"ata-A 254 128\r\n\r\nata-B OFF",
        "same-disk": b"ata-A 1\n/dev/disk/by-id/ata-A 2\nata-A 3\n",
        "bad-levels": b"ata-A 0\nata-B 255\nata-C 0254\nata-D 1 2 3\nata-E\n",
        "bytes": b"ata-\x00 5\nata-\xff 5\n# \x00\xff\nata-A\r5\n",
        "long-name": b"ata-" + b"n" * 252 + b" 9\n" + b"ata-" + b"n" * 253 + b" 9\n",
        "many-lines": b"".join(b"ata-%d 128\n" % i for i in range(260)),
    }


def kernel_log_seeds():
    """Kernel logs: each captured case of tests/captures/kmsg-resets.txt as the watcher read
    it (10 ms between records), a loss, a gap, a process's forged lines, a flood of ports."""
    cases, name = {}, None
    for line in capture("kmsg-resets.txt").splitlines():
        if line.startswith("## "):
            name = re.sub(r"[^a-z0-9]+", "-", line[3:].split("(")[0].strip().lower())
            cases[name] = []
        elif name and line.startswith(" ") and cases[name]:
            cases[name][-1] += line.encode() + b"\n"
        elif name and line and not line.startswith("#"):
            cases[name].append(line.encode() + b"\n")
    seeds = {"capture-" + n: b"\0".join(b"\x01" + r for r in records) for n, records in cases.items()}
    kernel = [b"\x01" + b"6,%d,1,-;%s\n" % (i + 1, line) for i, line in enumerate(
        [b"ata1: hard resetting link", b"ata1: EH complete", b"ata2.00: configured for UDMA/100"])]
    seeds["lost"] = b"\0".join(kernel[:1] + [b"\xff"] + kernel[1:] + [b"\x80\x80"])
    seeds["gap"] = kernel[0] + b"\0\x01" + b"6,9,1,-;ata3: hard resetting link\n"
    seeds["forged"] = b"\0".join(b"\x01" + b"12,%d,1,-;ata1: hard resetting link\n" % i for i in range(3))
    seeds["suppressed"] = b"\x01" + b"4,1,1,-;ata_eh_link_report: 3 callbacks suppressed\n"
    seeds["many-ports"] = b"\0".join(b"\x00" + b"6,%d,1,-;ata%d: hard resetting link\n" % (i, i + 1)
                                     for i in range(20))
    return seeds


TARGETS = {
    "command_line": command_line_seeds,
    "identify": identify_seeds,
    "smart_report": smart_seeds,
    "sense_data": sense_seeds,
    "run_action": run_action_seeds,
    "linux_transport": linux_transport_seeds,
    "kept_levels": kept_levels_seeds,
    "kernel_log": kernel_log_seeds,
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for target, make in TARGETS.items():
        folder = os.path.join(sys.argv[1], target)
        os.makedirs(folder, exist_ok=True)
        for name, seed in make().items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(seed)


if __name__ == "__main__":
    main()
