"""The installed system under faults: disks that answer late or never, saves in a burst and
during a run, runs started at once, and hdparm's package installed beside.

The first QEMU run has three disks on two controllers: FAST answers at once, SLOW answers an
APM SET FEATURES after 59 s and NEVER never does (the kernel times the command out and
resets the link); SLOW and NEVER hold a partition each that /etc/fstab mounts. A boot with
their lines in the file must reach the guest's agent, with both file systems mounted, in
about the time of a boot without the package; a wake-up must be over (logind's "Operation
'sleep' finished") in seconds; every run lands in one of our confined units. The second
run has two quick disks (one spins up for 20 s after standby, to hold a run open): six
saves one second apart and a save during a run all take effect and leave the path unit
watching, three runs started at once send one SET FEATURES per disk, and with Debian's
hdparm installed the kept level is the last one each disk receives on boot and wake-up.

A failing run keeps its folder in build/installed/ (consoles, traces, QMP logs, journals)."""

import argparse
import concurrent.futures
import os
import re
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
from faults_steps import (commands_text, cursor, hdparm_deb, install, journal, monotonic,  # noqa: E402
                          node, partitioned_image, runs_done, save, suspend_and_wake, wait_until)
from installed_test import CONFIG, WORK, by_id, level  # noqa: E402
from machine import Machine, prepare_run  # noqa: E402
from vm_common import VmError  # noqa: E402

NEVER_ANSWERS = 0xFFFFFFFF
BAD_LINE = "ata-QEMU_HARDDISK_NOSUCH 255"
OUR_UNITS = re.compile(r"kestrune-apply(@[a-z]+|-resume|-power|-watch)?\.service")
# (serial, properties, (controller, port), its line's level, a file system on it)
SLOW_DISKS = [
    ("FAST", {}, (0, 0), 128, None),
    ("SLOW", {"apm-answer-ms": 59000}, (0, 1), 150, "slowdata"),
    ("NEVER", {"apm-answer-ms": NEVER_ANSWERS}, (1, 0), 140, "neverdata"),
]
QUICK_DISKS = [("KEEPA", {}, (0, 0)), ("KEEPB", {"spin-up-ms": 20000}, (1, 0))]
BOOT_SECONDS = 240  # limit; a boot on TCG takes 30-60 s
HOOK_SECONDS = 15  # the most a wake-up may wait for our part of it


# --------------------------------------------------------------------- disks late and never


def check_slow_boot(checks, m, mark, state):
    """The boot with SLOW and NEVER in the file: quick, mounted, every disk's line run."""
    seconds = m.wait_boot(BOOT_SECONDS)
    state["figures"].append(f"reboot with a disk at 59 s and one that never answers: agent after {seconds:.1f} s")
    baseline = state["baseline"]
    checks.true("slow disks: the boot takes about the time of one without the package",
                seconds < baseline + 30, f"{seconds:.1f} s against {baseline:.1f} s")
    mounted = m.run("findmnt -n -o TARGET /slowdata; findmnt -n -o TARGET /neverdata; true").split()
    checks.equal("slow disks: both file systems mounted", ["/slowdata", "/neverdata"], mounted)
    runs_done(m)
    # However loaded the machine, the order shows who waited: the boot's target and both
    # mounts came before SLOW's and NEVER's runs ended.
    ended = {serial: monotonic(m, f"kestrune-apply@{node(m, serial)}.service", "InactiveEnterTimestampMonotonic")
             for serial in ("SLOW", "NEVER")}
    for unit in ("multi-user.target", "slowdata.mount", "neverdata.mount"):
        reached = monotonic(m, unit, "ActiveEnterTimestampMonotonic")
        checks.true(f"slow disks: {unit} reached before the slow disks' runs ended",
                    0 < reached < min(ended.values()), f"{unit} at {reached} us, runs ended {ended}")
    events = m.trace_since(mark)
    for serial, _, disk, kept, _ in SLOW_DISKS:
        after = disk_trace.after_last_reset(events, disk)
        state["figures"].append(f"reboot, {serial} {disk}: {commands_text(events, disk)}")
        if serial != "NEVER":
            checks.equal(f"slow disks: {serial} got its level once", [(disk_trace.APM_ENABLE, kept)],
                         disk_trace.apm_sets(after, disk))
    never = SLOW_DISKS[2][2]
    sent = [i for i, e in enumerate(events) if e.is_apm_set() and (e.controller, e.port) == never]
    checks.true("slow disks: NEVER's SET FEATURES ended in a reset of its link",
                bool(sent) and bool(disk_trace.resets(events[sent[0]:], never)),
                commands_text(events, never))
    lines = m.run("journalctl -b -t kestrune -o cat --no-pager")
    for serial, *_ in SLOW_DISKS:
        checks.true(f"slow disks: the journal has {serial}'s line", f"QEMU_HARDDISK_{serial}" in lines, lines)
    never_lines = [line for line in lines.splitlines() if "QEMU_HARDDISK_NEVER (" in line]
    checks.true("slow disks: NEVER's line says the disk timed out (the kernel reset its link after 60 s)",
                any("timed out" in line for line in never_lines), never_lines)
    failed = m.run("systemctl list-units --failed --no-legend --plain 'kestrune-apply*'; true")
    for serial in ("FAST", "SLOW"):
        checks.true(f"bad line: {serial}'s run not failed at boot", f"@{node(m, serial)}." not in failed,
                    failed)
    per_disk = m.run("journalctl -b -t kestrune -o cat --no-pager "
                     + " ".join(f"_SYSTEMD_UNIT=kestrune-apply@{node(m, s)}.service" for s, *_ in SLOW_DISKS))
    checks.equal("bad line: not reported by the per-disk runs of a boot", 0, per_disk.count(f"{CONFIG}:3:"))


def check_confined(checks, m, state):
    """Every run the system started ran in one of our units, each scored low."""
    units = m.run("journalctl -b -t kestrune -o export --no-pager | sed -n 's/^_SYSTEMD_UNIT=//p' | sort -u")
    units = units.split()
    checks.true("confined: the journal has runs", bool(units), units)
    checks.equal("confined: every run in one of our services", [],
                 [u for u in units if not OUR_UNITS.fullmatch(u)])
    for unit in [f"kestrune-apply@{node(m, 'FAST')}.service", "kestrune-apply.service",
                 "kestrune-apply-resume.service", "kestrune-apply-power.service",
                 "kestrune-apply-watch.service"]:
        out = m.run(f"systemd-analyze security --no-pager {unit} | tail -1")
        found = re.search(r"level for \S+: ([\d.]+)", out)
        score = float(found.group(1)) if found else None
        state["figures"].append(f"systemd-analyze security {unit}: {score}")
        checks.true(f"confined: {unit} exposure at most 2.0", score is not None and score <= 2.0, out)


def check_resume(checks, m, state):
    """A wake-up with SLOW and NEVER: logind is done in seconds, every line is still run."""
    mark, start = m.trace_mark(), cursor(m)
    suspend_and_wake(m)
    wait_until(m, f"journalctl --after-cursor='{start}' -u systemd-logind -o cat | grep -q \"Operation 'sleep' finished\"",
               180)
    stamps = journal(m, start, "-o short-monotonic")
    wake = re.search(r"\[\s*([\d.]+)\].*PM: suspend exit", stamps)
    done = re.search(r"\[\s*([\d.]+)\].*Operation 'sleep' finished", stamps)
    seconds = float(done.group(1)) - float(wake.group(1)) if wake and done else None
    state["figures"].append(f"wake-up to logind's \"Operation 'sleep' finished\": {seconds} s")
    checks.true(f"resume: logind done within {HOOK_SECONDS} s of the wake-up",
                seconds is not None and seconds < HOOK_SECONDS, stamps[-3000:])
    runs_done(m)
    events = m.trace_since(mark)
    for serial, _, disk, kept, _ in SLOW_DISKS:
        after = disk_trace.after_last_reset(events, disk)
        state["figures"].append(f"wake-up, {serial} {disk}: {commands_text(events, disk)}")
        if serial != "NEVER":
            checks.equal(f"resume: {serial} got its level once", [(disk_trace.APM_ENABLE, kept)],
                         disk_trace.apm_sets(after, disk))
    lines = journal(m, start, "-t kestrune -o cat")
    for serial, *_ in SLOW_DISKS:
        checks.true(f"resume: the journal has {serial}'s line", f"QEMU_HARDDISK_{serial}" in lines, lines)


def run_slow(checks, work, image, deb, state):
    for index, (serial, _, _, _, label) in enumerate(SLOW_DISKS):
        if label:
            partitioned_image(os.path.join(work, f"disk{index}.img"), label)
    payload = prepare_run(work, image, {"kestrune.deb": deb})
    disks = [(s, {"apm": "on", "apm-level": 200, **p}, d) for s, p, d, _, _ in SLOW_DISKS]
    m = state["machine"] = Machine(work, image, disks, payload, "slow")
    m.wait_boot(BOOT_SECONDS)
    m.locate_controllers(by_id)
    m.run("mkdir -p /slowdata /neverdata; printf '%s\\n' 'LABEL=slowdata /slowdata ext4 defaults 0 0' "
          "'LABEL=neverdata /neverdata ext4 defaults 0 0' >> /etc/fstab; sync")
    m.send("systemctl reboot")
    state["baseline"] = m.wait_boot(BOOT_SECONDS)
    state["figures"].append(f"reboot without the package: agent after {state['baseline']:.1f} s")
    install(m, "kestrune.deb")
    m.run("systemctl stop kestrune-apply.path")  # the file takes effect at the next boot
    lines = [f"ata-QEMU_HARDDISK_{s} {kept}" for s, _, _, kept, _ in SLOW_DISKS]
    save(m, [lines[0], BAD_LINE, *lines[1:]])
    m.run("sync")
    mark = m.trace_mark()
    m.send("systemctl reboot")
    check_slow_boot(checks, m, mark, state)
    check_confined(checks, m, state)
    check_resume(checks, m, state)
    m.send("systemctl poweroff")
    m.stop(240)


# ------------------------------------------------------------ saves, runs at once, hdparm


def check_saves(checks, m, state):
    a, b = (f"ata-QEMU_HARDDISK_{s}" for s, *_ in QUICK_DISKS)
    for kept in range(101, 107):  # six saves, one second apart
        save(m, [f"{a} {kept}", BAD_LINE])
        time.sleep(1)
    wait_until(m, f"hdparm -B {by_id('KEEPA')} | grep -q 'APM_level\\s*=\\s*106'", 60)
    runs_done(m)
    checks.equal("six saves: the last one's level", "106", level(m, "KEEPA"))
    path = m.run("systemctl show -p ActiveState -p Result kestrune-apply.path").split()
    checks.equal("six saves: the path unit still watching", ["ActiveState=active", "Result=success"],
                 sorted(path))
    # A save during a run: KEEPB in standby holds the run 20 s in its spin-up.
    m.run(f"hdparm -y {by_id('KEEPB')}")
    save(m, [f"{a} 106", f"{b} 150"])
    time.sleep(5)
    save(m, [f"{a} 106", f"{b} 160"])
    wait_until(m, f"hdparm -B {by_id('KEEPB')} | grep -q 'APM_level\\s*=\\s*160'", 120)
    runs_done(m)
    checks.equal("a save during a run: applied after it", "160", level(m, "KEEPB"))


def check_at_once(checks, m, state):
    """The path unit, the resume unit and udev's unit started together: one SET FEATURES."""
    a, b = (f"ata-QEMU_HARDDISK_{s}" for s, *_ in QUICK_DISKS)
    m.run("systemctl stop kestrune-apply.path")
    save(m, [f"{a} 107", f"{b} 160"])
    mark = m.trace_mark()
    m.run(f"systemctl start --no-block kestrune-apply.service kestrune-apply-resume.service "
          f"kestrune-apply@{node(m, 'KEEPA')}.service")
    time.sleep(2)
    runs_done(m)
    m.run("systemctl start kestrune-apply.path")
    events = m.trace_since(mark)
    checks.equal("three runs at once: KEEPA set once", [(disk_trace.APM_ENABLE, 107)],
                 disk_trace.apm_sets(events, QUICK_DISKS[0][2]))
    checks.equal("three runs at once: KEEPB, already right, not set", [],
                 disk_trace.apm_sets(events, QUICK_DISKS[1][2]))


def check_beside_hdparm(checks, m, state, event):
    """After `event`, hdparm's level first and the kept level last on each disk."""
    mark = m.trace_mark()
    if event == "wake-up":
        suspend_and_wake(m)
    else:
        m.send("systemctl reboot")
        m.wait_boot(BOOT_SECONDS)
    time.sleep(3)
    runs_done(m)
    events = m.trace_since(mark)
    for (serial, _, disk), kept in zip(QUICK_DISKS, (107, 160)):
        sets = disk_trace.apm_sets(disk_trace.after_last_reset(events, disk), disk)
        ours = (disk_trace.APM_ENABLE, kept)
        checks.true(f"beside hdparm, {event}: {serial} got hdparm's level and then ours last",
                    len(sets) >= 2 and sets[-1] == ours and any(s != ours for s in sets[:-1]), sets)
        checks.equal(f"beside hdparm, {event}: {serial} hdparm -B", str(kept), level(m, serial))


# README.Debian's way to switch the keeping off.
SWITCH_OFF = ("systemctl mask --now kestrune-apply.path kestrune-apply.service kestrune-apply-resume.service "
              "kestrune-apply-power.service kestrune-apply-watch.service && "
              "systemctl mask kestrune-apply@.service && "  # a template takes no --now
              "ln -s /dev/null /etc/udev/rules.d/85-kestrune.rules && udevadm control --reload")


def check_switched_off(checks, m):
    """Masked units and the rule overridden: a save, a disk's add and the sleep hook send
    none of the file's levels (hdparm's 254 may still come)."""
    a, b = (f"ata-QEMU_HARDDISK_{s}" for s, *_ in QUICK_DISKS)
    m.run(SWITCH_OFF)
    mark = m.trace_mark()
    save(m, [f"{a} 120", f"{b} 121"])
    m.run("udevadm trigger --action=add --settle " + " ".join(by_id(s) for s, *_ in QUICK_DISKS))
    m.run("/usr/lib/systemd/system-sleep/kestrune post")
    time.sleep(5)
    runs_done(m)
    events = m.trace_since(mark)
    for serial, _, disk in QUICK_DISKS:
        checks.equal(f"switched off: {serial} got none of the file's levels", [],
                     [s for s in disk_trace.apm_sets(events, disk) if s != (disk_trace.APM_ENABLE, 254)])


def run_quick(checks, work, image, deb, state):
    payload = prepare_run(work, image, {"kestrune.deb": deb, "hdparm.deb": hdparm_deb(work)})
    disks = [(s, {"apm": "on", "apm-level": 200, **p}, d) for s, p, d in QUICK_DISKS]
    m = state["machine"] = Machine(work, image, disks, payload, "quick")
    m.wait_boot(BOOT_SECONDS)
    m.locate_controllers(by_id)
    install(m, "kestrune.deb")
    check_saves(checks, m, state)
    check_at_once(checks, m, state)
    hdparm = install(m, "hdparm.deb")
    checks.true("beside hdparm: Debian's package installed", "Setting up hdparm" in hdparm, hdparm)
    for event in ("wake-up", "reboot"):
        check_beside_hdparm(checks, m, state, event)
    check_switched_off(checks, m)
    m.send("systemctl poweroff")
    m.stop(240)


def run_part(part, work, image, deb):
    """One QEMU run with checks and figures of its own (the two runs go side by side)."""
    checks, state = Checks("installed.faults"), {"figures": [], "machine": None}
    try:
        part(checks, work, image, deb, state)
    except (VmError, OSError, subprocess.CalledProcessError) as error:
        checks.failures.append((part.__name__, "every event and check done", str(error)))
    finally:
        if state["machine"] is not None:
            state["machine"].end(keep_journal=bool(checks.failures))
    return checks, state["figures"]


def run(args):
    started = time.monotonic()
    os.makedirs(WORK, exist_ok=True)
    checks = Checks("installed.faults")
    figures, works = [], []
    try:
        image = debian_image.image()
        build = tempfile.mkdtemp(dir=WORK, prefix="faults-")
        works.append(build)
        deb = args.deb or package.build_deb(build)
        parts = [p for p in (run_slow, run_quick) if not args.only or p.__name__ == args.only]
        with concurrent.futures.ThreadPoolExecutor(len(parts)) as pool:
            jobs = []
            for part in parts:
                works.append(tempfile.mkdtemp(dir=WORK, prefix="faults-"))
                jobs.append(pool.submit(run_part, part, works[-1], image, deb))
            for job in jobs:
                part_checks, part_figures = job.result()
                checks.passed += part_checks.passed
                checks.failures += part_checks.failures
                figures += part_figures
    except (VmError, OSError, subprocess.CalledProcessError) as error:
        checks.failures.append(("the run", "every event and check done", str(error)))
    for line in figures:
        print(line)
    print(f"installed.faults: {time.monotonic() - started:.0f} s in all; work folders {works}")
    checks.report()
    for work in works:
        for name in os.listdir(work):  # the large files go in any case
            if name.endswith(".img"):
                os.remove(os.path.join(work, name))
        if not checks.failures:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deb", help="a kestrune .deb to install in place of building one")
    parser.add_argument("--only", choices=["run_slow", "run_quick"], help="one of the two QEMU runs")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
