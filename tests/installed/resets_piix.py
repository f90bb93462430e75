"""The same resets as resets_test.py on the machine's PIIX channel (both disks on ide.0,
master and slave), measured and not checked: what the kernel logged, what udev saw, the
commands and resets QEMU's IDE core traced, and the level each disk has afterwards.

    tests/installed/resets_piix.py [--deb FILE]     (writes build/installed/piix-*/)"""

import argparse
import os
import re
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import debian_image  # noqa: E402  (first: it finds the VM harness for the others)
import package  # noqa: E402
import resets_test as suite  # noqa: E402
from installed_test import BOOT_SECONDS, CONFIG, POWER_ON_LEVEL, level  # noqa: E402
from machine import Machine, prepare_run  # noqa: E402

_IDE = re.compile(r"(?m)^(?:\d+@[\d.]+:)?(?:ide_exec_cmd IDE exec cmd: bus 0x[0-9a-f]+; state (0x[0-9a-f]+); "
                  r"cmd 0x([0-9a-f]+)|ide_reset IDEstate (0x[0-9a-f]+))")


def ide_events(m, mark):
    """(IDE state, "reset" or the command code) in order."""
    with open(m.trace_path, "rb") as f:
        f.seek(mark)
        text = f.read().decode("latin-1")
    events = []
    for match in _IDE.finditer(text):
        if match.group(3):
            events.append((match.group(3), "reset"))
        else:
            events.append((match.group(1), match.group(2)))
    return events


def measure(m, work, title, name, reset, ports, table):
    offset = suite.udev_offset(m)
    suite.mark_kmsg(m, f"{name}-start")
    mark = m.trace_mark()
    reset(m, ports, name)
    time.sleep(suite.QUIET_SECONDS)
    events = ide_events(m, mark)
    suite.mark_kmsg(m, f"{name}-end")
    with open(os.path.join(work, f"kmsg-{name}.txt"), "w") as f:
        f.write(suite.kmsg_between(m, f"{name}-start", f"{name}-end"))
    udev = [x for x in suite.udev_since(m, offset).splitlines() if x.startswith(("KERNEL[", "UDEV "))]
    states = sorted({s for s, _ in events})
    traced = "; ".join(f"state {s}: " + " ".join(c for t, c in events if t == s) for s in states)
    levels = ", ".join(f"{serial} {level(m, serial)}" for serial, *_ in suite.DISKS)
    table.append(f"{title} | udev events: {len(udev)} | traced: {traced or 'nothing'} | level after: {levels}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deb", help="a kestrune .deb to install in place of building one")
    args = parser.parse_args()
    os.makedirs(suite.WORK, exist_ok=True)
    work = tempfile.mkdtemp(dir=suite.WORK, prefix="piix-")
    image = debian_image.image()
    deb = args.deb or package.build_deb(work)
    payload_image = prepare_run(work, image, {"kestrune.deb": deb})
    disks = [(serial, {"apm": "on", "apm-level": POWER_ON_LEVEL, "spin-up-ms": suite.SPIN_UP_MS})
             for serial, *_ in suite.DISKS]
    m = Machine(work, image, disks, payload_image, "1", bus="piix")
    table = []
    try:
        m.wait_boot(BOOT_SECONDS)
        m.run("mkdir -p /mnt/payload && mount -o ro /dev/vdb /mnt/payload")
        m.run("dpkg -i /mnt/payload/kestrune.deb 2>&1", timeout=120)
        m.run(f"cat > {CONFIG} <<'EOF'\n{suite.CONFIG_TEXT}EOF")
        time.sleep(15)
        m.run(f"(udevadm monitor --kernel --udev --property > {suite.UDEV_LOG} 2>&1 &) ; sleep 1")
        table.append("before | level: " + ", ".join(f"{s} {level(m, s)}" for s, *_ in suite.DISKS))
        for title, name, reset, ports, _ in suite.CASES:
            measure(m, work, title, name, reset, ports, table)
        with open(os.path.join(work, "journal.log"), "w") as f:
            f.write(m.run("journalctl -b -o short-monotonic --no-pager _TRANSPORT=kernel + SYSLOG_IDENTIFIER=kestrune",
                          check=False))
    finally:
        m.kill()
    print("\n".join(table))
    print(f"records in {work}")
    for name in ("root.img", "disk0.img", "disk1.img"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
