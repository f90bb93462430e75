"""The installed system over the resets that raise no event: a host rescan and a reset by the
kernel's error handling (a read that waits out a disk's spin-up past a 1 s timeout, NCQ
off), on one disk and on two at once. Nothing reaches udev, so only the package's reset
watcher can put a lost level back.

Each case is checked by QEMU's trace (the disk's reset, then exactly one APM SET FEATURES
to that disk and to no other), by the level read back, by the journal's line, and by
`kestrune-apply --status` before and after; a disk in standby during another disk's reset
gets no command that spins it up; an idle stretch full of other kernel lines gets no command
at all. What each reset showed (the kernel's records, udev's events, the commands each disk
received, the level after it) is written to the run's folder and printed as a table.

One QEMU run, one boot. A failing run keeps its folder in build/installed/."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import debian_image  # noqa: E402  (first: it finds the VM harness for the others)
import disk_trace  # noqa: E402
import package  # noqa: E402
from checks import Checks  # noqa: E402
from installed_test import BOOT_SECONDS, CONFIG, POWER_ON_LEVEL, by_id, level  # noqa: E402
from machine import Machine, prepare_run  # noqa: E402
from vm_common import REPO, VmError  # noqa: E402

WORK = os.environ.get("KESTRUNE_INSTALLED_WORK", os.path.join(REPO, "build", "installed"))
SPIN_UP_MS = 3000  # past the 1 s timeout the error-handling cases set
# (serial, its line in the file, what hdparm -B reads once it is applied, the SET FEATURES)
DISKS = [
    ("RESET128", "ata-QEMU_HARDDISK_RESET128 128", "128", (disk_trace.APM_ENABLE, 128)),
    ("RESETOFF", "/dev/disk/by-id/ata-QEMU_HARDDISK_RESETOFF off", "off", (disk_trace.APM_DISABLE, None)),
]
CONFIG_TEXT = "\n".join(["# the reset suite's levels", DISKS[0][1], DISKS[1][1], ""])
SETTLE_SECONDS = 30  # a lost level must be back well within this
QUIET_SECONDS = 5  # after the level is back: a second or stray command would come now
IDLE_SECONDS = 60  # the watcher has no period of its own, so a minute stands for the hour
FILLER_LINES = 3000  # unrelated kernel-log records, more than the ring holds at once
CHECK_POWER_MODE, STANDBY_COMMANDS = 0xE5, (0xE0, 0xE2, 0x94, 0x96)
UDEV_LOG, WATCH_UNIT = "/run/udev-monitor.log", "kestrune-apply-watch.service"


def disk_name(m, port):
    return m.run(f"readlink -f {by_id(DISKS[port][0])}").strip().rsplit("/", 1)[1]


def host_of(m, port):
    address = m.run(f"basename $(readlink -f /sys/block/{disk_name(m, port)}/device)").strip()
    return "host" + address.split(":")[0]


def spin_down(m, ports):
    for port in ports:
        m.run(f"hdparm -y /dev/{disk_name(m, port)} >/dev/null")


def power_mode(m, port):
    """hdparm -C (CHECK POWER MODE only: it does not spin a disk up)."""
    out = m.run(f"hdparm -C /dev/{disk_name(m, port)}")
    return out.rsplit("is:", 1)[-1].strip() if "is:" in out else out.strip()


def status(m):
    """`kestrune-apply --status`: (exit status, output)."""
    return m.result(m.send("kestrune-apply --status 2>&1"), 60, "kestrune-apply --status")


# --------------------------------------------------------------------------------- resets
# Each does the reset of `ports` (on a machine whose disks `asleep` are in standby).


def rescan(m, ports, name=None):
    hosts = " ".join(host_of(m, p) for p in ports)
    m.run(f"for h in {hosts}; do echo '- - -' > /sys/class/scsi_host/$h/scan; done")


def timed_out_read(m, ports, name=None):
    """A read each disk answers only after its spin-up, with a 1 s timeout and NCQ off: the
    kernel's error handling resets the link and the read is retried."""
    names = [disk_name(m, p) for p in ports]
    spin_down(m, ports)
    # A disk with no command queueing (PIIX) has queue depth 1 and refuses the write.
    m.run("; ".join(f"echo 1 > /sys/block/{n}/device/timeout; q=/sys/block/{n}/device/queue_depth; "
                    f"echo 1 2>/dev/null > $q || [ $(cat $q) = 1 ]" for n in names))
    m.run(" ".join(f"dd if=/dev/{n} of=/dev/null bs=4096 count=1 iflag=direct 2>/dev/null &" for n in names)
          + " wait", timeout=120)
    m.run("; ".join(f"echo 30 > /sys/block/{n}/device/timeout" for n in names))


def rescan_unread(m, ports, name):
    """A rescan while the watcher is stopped, its records overwritten by others before it
    reads again: the reader finds records lost, and must look at every kept disk."""
    m.run(f"systemctl kill --signal=SIGSTOP {WATCH_UNIT}; true")
    rescan(m, ports)
    mark_kmsg(m, f"{name}-reset")  # after the reset's records: gone, they are gone too
    m.run(f"sysctl -q kernel.printk_devkmsg=on; for n in $(seq 20); do "
          f"timeout 1 cat /dev/kmsg | grep -q ';kmsg-mark-{name}-reset$' || break; "
          f"for i in $(seq 500); do echo \"{FILLER}$n.$i\" > /dev/kmsg; done; done; "
          "sysctl -q kernel.printk_devkmsg=ratelimit", timeout=240)
    m.run(f"systemctl kill --signal=SIGCONT {WATCH_UNIT}; true")
    if m.run(f"timeout 1 cat /dev/kmsg | grep -c ';kmsg-mark-{name}-reset$'; true").strip() not in ("", "0"):
        raise VmError(f"{name}: 10000 records did not overwrite the reset's records")


FIRST, SECOND, BOTH = (0,), (1,), (0, 1)
# The cases after lost records, where the watcher looks at every kept disk: a disk not reset
# may be read (CHECK POWER MODE, IDENTIFY) but gets no SET FEATURES, its level being right.
UNREAD, UNREAD_ACTIVE = "rescan-unread", "rescan-unread-active"
FILLER = "filler line: a record of no interest to anyone, long enough to fill the ring soon, "
# (case, its file name, the reset, the disks it resets, the disks in standby while it runs)
CASES = [
    ("a host rescan of the first disk's host, the other disk in standby", "rescan-one", rescan, FIRST, SECOND),
    ("a host rescan of both disks' hosts", "rescan-both", rescan, BOTH, ()),
    ("a read timed out on one disk, the other in standby", "eh-timeout-one", timed_out_read, FIRST, SECOND),
    ("a rescan whose records were overwritten before the watcher read them, the other disk in standby",
     UNREAD, rescan_unread, FIRST, SECOND),
    ("the same, the other disk active", UNREAD_ACTIVE, rescan_unread, FIRST, ()),
    ("a read timed out on both disks at once", "eh-timeout-both", timed_out_read, BOTH, ()),
]


def mark_kmsg(m, name):
    m.run(f"echo kmsg-mark-{name} > /dev/kmsg")


def kmsg_between(m, start, end):
    """The raw records (PRI,SEQ,TS,FLAGS;text and their dictionary lines) from mark to mark."""
    return m.run(f"timeout 1 cat /dev/kmsg | sed -n '/;kmsg-mark-{start}$/,/;kmsg-mark-{end}$/p'; true")


def udev_since(m, offset):
    return m.run(f"tail -c +{offset + 1} {UDEV_LOG}")


def udev_offset(m):
    return int(m.run(f"stat -c %s {UDEV_LOG}").strip())


def start_udev_monitor(checks, m):
    """udevadm monitor in the background for the whole run, shown to see an event (a change
    on the payload disk) so that the cases' "no event" means something."""
    m.run(f"(udevadm monitor --kernel --udev --property > {UDEV_LOG} 2>&1 &); sleep 2; "
          "udevadm trigger --action=change /sys/block/vdb; udevadm settle --timeout=30")
    seen = m.run(f"sleep 1; grep -c '^UDEV .* change .*/block/vdb (block)' {UDEV_LOG}; true").strip()
    checks.true("udevadm monitor sees a change event", seen not in ("", "0"), m.run(f"cat {UDEV_LOG}"))


def wait_sets(m, mark, ports, timeout):
    """Until each of `ports` had an APM SET FEATURES after its last reset since `mark`."""
    deadline = time.monotonic() + timeout
    while True:
        events = m.trace_since(mark)
        if all(disk_trace.apm_sets(disk_trace.after_last_reset(events, p), p) for p in ports):
            return
        if time.monotonic() > deadline:
            return
        time.sleep(0.5)


def seconds_to_set(events, port):
    """From the disk's last reset to the first APM SET FEATURES after it, by QEMU's clock."""
    resets = disk_trace.resets(events, port)
    sets = [e for e in disk_trace.after_last_reset(events, port) if e.port == port and e.is_apm_set()]
    if resets and sets and resets[-1].time is not None and sets[0].time is not None:
        return sets[0].time - resets[-1].time
    return None


def run_case(checks, m, work, case, table):
    title, name, reset, ports, asleep = case
    for port, (serial, *_) in enumerate(DISKS):
        if port not in asleep:
            level(m, serial)  # IDENTIFY: a disk left in standby by an earlier case is active now
    spin_down(m, asleep)
    offset = udev_offset(m)
    mark_kmsg(m, f"{name}-start")
    mark = m.trace_mark()
    reset(m, ports, name)
    wait_sets(m, mark, ports, SETTLE_SECONDS)
    time.sleep(QUIET_SECONDS)
    events = m.trace_since(mark)
    mark_kmsg(m, f"{name}-end")
    with open(os.path.join(work, f"kmsg-{name}.txt"), "w") as f:
        f.write(kmsg_between(m, f"{name}-start", f"{name}-end"))
    udev = udev_since(m, offset)
    with open(os.path.join(work, f"udev-{name}.txt"), "w") as f:
        f.write(udev)
    checks.equal(f"{title}: udev saw no event", "", "".join(
        line + "\n" for line in udev.splitlines() if line.startswith(("KERNEL[", "UDEV "))))
    row = [title]
    for port, (serial, _, kept, command) in enumerate(DISKS):
        was_reset = bool(disk_trace.resets(events, port))
        after = disk_trace.after_last_reset(events, port)
        sets = [(f, c if command[1] is not None else None) for f, c in disk_trace.apm_sets(after, port)]
        codes = disk_trace.command_codes(events, port)
        mode = power_mode(m, port) if port in asleep else "active/idle"
        now = level(m, serial) if port not in asleep else "(in standby, not read)"
        seconds = seconds_to_set(events, port)
        row.append(f"{serial}: reset {'yes' if was_reset else 'no'}; commands "
                   f"{' '.join(f'{c:02x}' for c in codes) or 'none'}; level after: {now}"
                   + (f"; set {seconds:.1f} s after its reset" if seconds is not None else ""))
        checks.equal(f"{title}: {serial} was reset", port in ports, was_reset)
        if port in ports:
            checks.equal(f"{title}: {serial}: one APM SET FEATURES after its reset", [command], sets)
            checks.equal(f"{title}: {serial} hdparm -B", kept, now)
        elif name == UNREAD_ACTIVE:
            checks.equal(f"{title}: {serial}: no APM SET FEATURES (its level is right)", [], sets)
        else:
            checks.equal(f"{title}: {serial}: no command but CHECK POWER MODE",
                         [], [c for c in codes if c != CHECK_POWER_MODE])
        if port in asleep:
            checks.true(f"{title}: {serial} still in standby (not woken)", "standby" in mode, mode)
    table.append(row)


def check_journal(checks, m, resets_per_disk):
    """The watcher's line for each level found lost: the disk and the level it was found at."""
    journal = m.run("journalctl -b -t kestrune -o cat --no-pager")
    found = f"found at {POWER_ON_LEVEL} after a reset"
    for port, (serial, *_) in enumerate(DISKS):
        lines = [line for line in journal.splitlines() if serial in line and found in line]
        checks.equal(f"the journal: \"{found}\" once per reset of {serial}", resets_per_disk[port],
                     len(lines)) or print(journal)
    checks.true("the journal: the level set is named", "level 128 set" in journal, journal)


def check_status(checks, m, when, asleep=()):
    """Every disk agrees; a disk in standby is reported so and gets no command that wakes it."""
    spin_down(m, asleep)
    mark = m.trace_mark()
    code, out = status(m)
    events = m.trace_since(mark)
    checks.equal(f"--status {when}: exit status 0 (every disk agrees)", 0, code) or print(out)
    for port, (serial, _, kept, _) in enumerate(DISKS):
        line = next((x for x in out.splitlines() if serial in x), "")
        if port in asleep:
            checks.true(f"--status {when}: {serial} reported in standby", "standby" in line, out)
            checks.equal(f"--status {when}: {serial} in standby: no command but CHECK POWER MODE", [],
                         [c for c in disk_trace.command_codes(events, port) if c != CHECK_POWER_MODE])
        else:
            checks.true(f"--status {when}: a line for {serial} naming its level {kept}", kept in line, out)
        checks.equal(f"--status {when}: {serial}: no SET FEATURES", [], disk_trace.apm_sets(events, port))


def idle(checks, m):
    """No reset, a kernel log full of other lines (past the ring's size, so older records are
    overwritten under the reader): no command to any disk."""
    mark = m.trace_mark()
    m.run(f"sysctl -q kernel.printk_devkmsg=on; for i in $(seq {FILLER_LINES}); do "
          f"echo \"{FILLER}$i\" > /dev/kmsg; done; sysctl -q kernel.printk_devkmsg=ratelimit", timeout=120)
    time.sleep(IDLE_SECONDS)
    events = m.trace_since(mark)
    checks.equal(f"idle {IDLE_SECONDS} s with {FILLER_LINES} other kernel-log lines: no command to any disk",
                 [], [(e.port, hex(e.command)) for e in events if e.kind == "command"])
    return f"idle {IDLE_SECONDS} s, {FILLER_LINES} filler records: commands {len(events)}"


def run(args):
    started = time.monotonic()
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(dir=WORK, prefix="resets-")
    checks = Checks("installed.resets")
    machine, table = None, []
    try:
        image = debian_image.image()
        deb = args.deb or package.build_deb(work)
        payload_image = prepare_run(work, image, {"kestrune.deb": deb})
        disks = [(serial, {"apm": "on", "apm-level": POWER_ON_LEVEL, "spin-up-ms": SPIN_UP_MS})
                 for serial, *_ in DISKS]
        machine = m = Machine(work, image, disks, payload_image, "1")
        print(f"boot: the guest's agent answered after {m.wait_boot(BOOT_SECONDS):.1f} s")
        m.run("mkdir -p /mnt/payload && mount -o ro /dev/vdb /mnt/payload")
        m.run("dpkg -i /mnt/payload/kestrune.deb 2>&1", timeout=120)
        mark = m.trace_mark()
        m.run(f"cat > {CONFIG} <<'EOF'\n{CONFIG_TEXT}EOF")
        wait_sets(m, mark, BOTH, 60)
        m.run(f"systemctl is-active {WATCH_UNIT}; true")
        start_udev_monitor(checks, m)
        check_status(checks, m, "before the resets")
        resets_per_disk = [0] * len(DISKS)
        for case in CASES:
            run_case(checks, m, work, case, table)
            for port in case[3]:
                resets_per_disk[port] += 1
            if case[1] == UNREAD:  # the watcher looks at every disk at most once a minute
                table.append([idle(checks, m)])
        check_journal(checks, m, resets_per_disk)
        check_status(checks, m, "after the resets, the second disk in standby", SECOND)
        m.send("systemctl poweroff")
        m.stop(120)
    except (VmError, OSError, subprocess.CalledProcessError) as error:
        checks.failures.append(("the run", "every reset and check done", str(error)))
    finally:
        if machine is not None:
            machine.end(keep_journal=bool(checks.failures))
    for row in table:
        print(" | ".join(row))
    print(f"installed.resets: {time.monotonic() - started:.0f} s in all; work folder {work}")
    checks.report()
    for name in ("root.img", "disk0.img", "disk1.img"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    if not checks.failures and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deb", help="a kestrune .deb to install in place of building one")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (records) on success")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
