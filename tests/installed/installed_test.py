"""The installed system: the package that debian/ builds, installed by dpkg on a small Debian
system with systemd and udev in the patched QEMU, keeps each disk's APM level over every
event that makes a disk forget it.

Two AHCI disks come up at level 200; the file sets one to 128 and switches APM off on the
other, beside a bad line. Each case is one event, checked twice: by the level the guest
reads back (hdparm -B) and by QEMU's trace, which must show the disk receiving the APM SET
FEATURES after the event (after its last reset, where the event resets it), since a level
merely kept would prove nothing. Two QEMU runs on one copy of the image: the first installs
the package and goes through the events of a running machine, the second is a cold start.
All of it on each image the run chose (bookworm, trixie: debian_image.chosen_suites).

A failing run keeps its folder in build/installed/ (consoles, traces, QMP logs, journals)."""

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
from machine import Machine, prepare_run  # noqa: E402
from vm_common import REPO, VmError  # noqa: E402

WORK = os.environ.get("KESTRUNE_INSTALLED_WORK", os.path.join(REPO, "build", "installed"))
CONFIG = "/etc/kestrune.conf"
POWER_ON_LEVEL = 200
# (serial, its line in the file, what hdparm -B reads once it is applied, the SET FEATURES
# that applies it: (Features, Sector Count), None where the count means nothing)
DISKS = [
    ("KEEP128", "ata-QEMU_HARDDISK_KEEP128 128", "128", (disk_trace.APM_ENABLE, 128)),
    ("KEEPOFF", "/dev/disk/by-id/ata-QEMU_HARDDISK_KEEPOFF off", "off", (disk_trace.APM_DISABLE, None)),
]
BAD_LINE = "ata-QEMU_HARDDISK_NOSUCH 255"
CONFIG_TEXT = "\n".join(["# the installed-system suite's levels", DISKS[0][1], BAD_LINE, DISKS[1][1], ""])
BAD_LINE_NUMBER = 3
BOOT_SECONDS, REBOOT_SECONDS = 150, 200  # limits; TCG on 2 busy cores takes 30-60 s
APPLY_SECONDS = 60


def by_id(serial):
    return f"/dev/disk/by-id/ata-QEMU_HARDDISK_{serial}"


def level(m, serial):
    """What hdparm -B reads from the disk now ("128", "off", ...)."""
    for line in m.run(f"hdparm -B {by_id(serial)}").splitlines():
        if "APM_level" in line:
            return line.split("=", 1)[1].strip()
    return None


def wait_applied(m, mark, ports, timeout=APPLY_SECONDS):
    """Waits until each of `ports` received an APM SET FEATURES after its last reset since
    `mark`; returns the events since `mark` (the check reports what was missing)."""
    deadline = time.monotonic() + timeout
    while True:
        events = m.trace_since(mark)
        if all(disk_trace.apm_sets(disk_trace.after_last_reset(events, p), p) for p in ports):
            return events
        if time.monotonic() > deadline:
            return events
        time.sleep(0.5)


# ------------------------------------------------------------------------------- the events
# Each takes the machine and returns the trace mark from which the case's commands count.


def event_install(m, state):
    m.run("mkdir -p /mnt/payload && mount -o ro /dev/vdb /mnt/payload")
    mark = m.trace_mark()
    state["install"] = m.run("dpkg -i /mnt/payload/kestrune.deb 2>&1", timeout=120)
    m.run("sync")  # a reset right after would otherwise lose what dpkg's helpers wrote
    state["install_events"] = m.trace_since(mark)
    state["listed"] = m.run("dpkg-query -L kestrune").split()
    return mark


def event_system_reset(m, state):
    m.run("sync")  # the reset is the disk's event; the file system's data is not in question
    mark = m.trace_mark()
    m.command_qmp("system_reset")
    state["boot_seconds"].append(("system_reset", m.wait_boot(BOOT_SECONDS)))
    return mark


def event_default_reset(m, state):
    """A level set by hand first: that the reset shows the power-on level proves the disk
    forgets, so the kept levels of the later cases are the program's work."""
    m.run(f"hdparm -B 77 {by_id(DISKS[0][0])}")
    return event_system_reset(m, state)


def event_edit(m, state):
    mark = m.trace_mark()
    m.run(f"cat > {CONFIG} <<'EOF'\n{CONFIG_TEXT}EOF")  # one write, as an editor saves
    wait_applied(m, mark, [0, 1])
    return mark


def event_reboot(m, state):
    mark = m.trace_mark()
    m.send("systemctl reboot")
    state["boot_seconds"].append(("systemctl reboot", m.wait_boot(REBOOT_SECONDS)))
    wait_applied(m, mark, [0, 1])
    return mark


def event_reset_applied(m, state):
    mark = event_system_reset(m, state)
    wait_applied(m, mark, [0, 1])
    return mark


def event_suspend(m, state):
    mark = m.trace_mark()
    ident = m.send("systemctl suspend")
    m.wait_status("suspended", 90)
    m.command_qmp("system_wakeup")
    m.result(ident, 120, "systemctl suspend to return after the wake-up")
    wait_applied(m, mark, [0, 1])
    return mark


def event_replug(m, state):
    """The first disk's SCSI device deleted and its host rescanned: a COMRESET, udev's add."""
    name = m.run(f"readlink -f {by_id(DISKS[0][0])}").strip().rsplit("/", 1)[1]
    address = m.run(f"basename $(readlink -f /sys/block/{name}/device)").strip()  # H:C:T:L
    host = "host" + address.split(":")[0]
    mark = m.trace_mark()
    m.run(f"echo 1 > /sys/block/{name}/device/delete; echo '- - -' > /sys/class/scsi_host/{host}/scan; "
          f"udevadm settle --timeout=60; test -e {by_id(DISKS[0][0])}")
    wait_applied(m, mark, [0])
    time.sleep(2)  # a stray apply of the other disk would come now
    return mark


def event_power_on(m, state):
    state["boot_seconds"].append(("power-on", m.wait_boot(BOOT_SECONDS)))
    wait_applied(m, 0, [0, 1])
    return 0


BOTH, FIRST, NONE = (0, 1), (0,), ()
POWER_ON, KEPT = (str(POWER_ON_LEVEL),) * 2, tuple(d[2] for d in DISKS)
# (case, event, the disks it resets, the disks whose line is applied after it (after their
# last reset), what hdparm -B reads from each disk afterwards)
CASES = [
    ("installed by dpkg: no disk touched", event_install, NONE, NONE, POWER_ON),
    ("the installed default: no SET FEATURES during boot", event_default_reset, BOTH, NONE, POWER_ON),
    ("the file edited while running: applied without a reboot", event_edit, NONE, BOTH, KEPT),
    ("systemctl reboot", event_reboot, BOTH, BOTH, KEPT),
    ("QMP system_reset", event_reset_applied, BOTH, BOTH, KEPT),
    ("systemctl suspend, QMP system_wakeup", event_suspend, BOTH, BOTH, KEPT),
    ("a disk re-plugged: only its own line applied", event_replug, FIRST, FIRST, KEPT),
    ("power-on with the lines in the file", event_power_on, BOTH, BOTH, KEPT),
]


def check_case(checks, m, case, reset, applied, levels, mark):
    events = m.trace_since(mark)
    for port, (serial, _, _, command) in enumerate(DISKS):
        if port in reset:
            checks.true(f"{case}: {serial} was reset", disk_trace.resets(events, port), events)
        # An applied line: one SET FEATURES after the disk's last reset; no line: none at all.
        after = disk_trace.after_last_reset(events, port) if port in applied else events
        sets = [(f, c if command[1] is not None else None) for f, c in disk_trace.apm_sets(after, port)]
        checks.equal(f"{case}: {serial} APM SET FEATURES after the event",
                     [command] if port in applied else [], sets)
        checks.equal(f"{case}: {serial} hdparm -B", levels[port], level(m, serial))


def check_journal(checks, m, case):
    journal = m.run("journalctl -b -t kestrune -o cat --no-pager")
    checks.true(f"{case}: the journal names the bad line ({CONFIG}:{BAD_LINE_NUMBER}:)",
                f"{CONFIG}:{BAD_LINE_NUMBER}:" in journal, journal)
    for serial, *_ in DISKS:
        checks.true(f"{case}: the journal names {serial}'s disk", f"ata-QEMU_HARDDISK_{serial}" in journal,
                    journal)


def check_owned(checks, m, deb):
    """Each file of the package is dpkg's under the path the system resolves it to: from
    trixie on, /lib, /bin and /sbin are links into /usr, and a file that dpkg knows only
    under /lib is one that dpkg -S, a later package's move or a purge may miss."""
    files = " ".join(package.package_files(deb))
    unowned = m.run(f"for f in {files}; do r=$(readlink -f \"$f\"); "
                    "dpkg -S \"$r\" >/dev/null 2>&1 || echo \"$r\"; done")
    checks.equal("installed by dpkg: dpkg -S owns every file under its resolved path", "", unowned.strip())


def check_purge(checks, m, deb):
    """dpkg --purge leaves no file of the package: none of the .deb's files, no conffile, no
    unit enabled, nothing named after it anywhere on the root file system."""
    files = package.package_files(deb)
    checks.true("purge: the package lists its conffile", CONFIG in package.conffiles(deb),
                package.conffiles(deb))
    purged = m.run("dpkg --purge kestrune 2>&1", timeout=120)
    left = m.run("for f in " + " ".join(files + [CONFIG]) + "; do [ -e \"$f\" ] || [ -L \"$f\" ] && "
                 "echo \"$f\"; done; find / -xdev -name '*kestrune*' 2>/dev/null; true")
    checks.equal("purge: no file of the package left", "", left.strip()) or print(purged)
    status = m.run("dpkg-query -W -f '${db:Status-Abbrev}' kestrune 2>&1; true").strip()
    checks.true("purge: dpkg knows the package no more", "no packages found" in status or status in ("", "un"),
                status)


def run(suite, deb, native):
    """Every case on the suite's image; `deb` is installed (None: built here first). native:
    the package was built on the suite itself, so its files must be where the suite's dpkg
    owns them."""
    started = time.monotonic()
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(dir=WORK, prefix=f"run-{suite}-")
    checks = Checks(f"installed ({suite})")
    state = {"boot_seconds": []}
    machine = None
    try:
        image = debian_image.image(suite)
        deb = deb or package.build_deb(work)
        payload_image = prepare_run(work, image, {"kestrune.deb": deb})
        disks = [(serial, {"apm": "on", "apm-level": POWER_ON_LEVEL}) for serial, *_ in DISKS]
        machine = Machine(work, image, disks, payload_image, "1")
        state["boot_seconds"].append(("first boot", machine.wait_boot(BOOT_SECONDS)))
        for case, event, reset, applied, levels in CASES:
            if event is event_power_on:
                machine.send("systemctl poweroff")
                machine.stop(120)
                machine = Machine(work, image, disks, payload_image, "2")
            mark = event(machine, state)
            check_case(checks, machine, case, reset, applied, levels, mark)
            if event is event_install:
                checks.true("installed by dpkg: dpkg -i", "Setting up kestrune" in state["install"],
                            state["install"])
                if native and suite in debian_image.MERGED_USR_SUITES:
                    check_owned(checks, machine, deb)
            if event is event_edit or event is event_power_on:
                check_journal(checks, machine, case)
        check_purge(checks, machine, deb)
        machine.send("systemctl poweroff")
        machine.stop(120)
    except (VmError, OSError, subprocess.CalledProcessError) as error:
        checks.failures.append(("the run", "every event and check done", str(error)))
    finally:
        if machine is not None:
            machine.end(keep_journal=bool(checks.failures))
    for name, seconds in state["boot_seconds"]:
        print(f"{name}: the guest's agent answered after {seconds:.1f} s")
    print(f"installed ({suite}): {time.monotonic() - started:.0f} s in all; work folder {work}")
    checks.report()
    for name in ("root.img", "disk0.img", "disk1.img"):  # the large files go in any case
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    if not checks.failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if checks.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deb", default=os.environ.get("KESTRUNE_INSTALLED_DEB"),
                        help="a kestrune .deb to install on every image in place of building one from "
                             "the work tree (default: $KESTRUNE_INSTALLED_DEB)")
    parser.add_argument("--trixie-deb", default=os.environ.get("KESTRUNE_INSTALLED_TRIXIE_DEB"),
                        help="the .deb built on trixie, installed on the trixie image in place of the "
                             "other (default: $KESTRUNE_INSTALLED_TRIXIE_DEB)")
    debian_image.add_suite_option(parser)
    args = parser.parse_args()
    try:
        suites = debian_image.suites_of(args)
    except VmError as error:
        print(f"installed: {error}", file=sys.stderr)
        return 2
    if not args.suite and not os.environ.get(debian_image.SUITE_VARIABLE):
        print(f"installed: the {suites[0]} image, chosen by the commit's time "
              f"({debian_image.SUITE_VARIABLE}=all runs every image)")
    for given in (args.deb, args.trixie_deb):
        if given and not os.path.isfile(given):
            print(f"installed: no package file {given}", file=sys.stderr)
            return 2
    deb, package_work = args.deb, None
    needs_build = [s for s in suites if not (s == "trixie" and args.trixie_deb)]
    if deb is None and len(needs_build) > 1:  # one package for every suite's run
        os.makedirs(WORK, exist_ok=True)
        package_work = tempfile.mkdtemp(dir=WORK, prefix="package-")
        try:
            deb = package.build_deb(package_work)
        except (VmError, OSError, subprocess.SubprocessError) as error:
            print(f"installed: {error}", file=sys.stderr)
            return 1
    failed = []
    for suite in suites:
        if suite == "trixie" and args.trixie_deb:
            code = run(suite, os.path.abspath(args.trixie_deb), native=True)
        else:  # built on this machine (or given): native only on the machine's own suite
            code = run(suite, deb and os.path.abspath(deb),
                       native=args.deb is None and suite == debian_image.codename())
        if code:
            failed.append(suite)
    if package_work is not None:
        shutil.rmtree(package_work, ignore_errors=True)
    if len(suites) > 1:
        print(f"installed: {', '.join(suites)}: {', '.join(failed) + ' failed' if failed else 'passed'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
