"""Steps of the faults suite in the guest: the file saved, a partitioned disk image, Debian's
hdparm for the guest, waits for our units, a suspend and wake-up, the commands a disk got."""

import os
import struct
import subprocess
import time

import disk_trace
from installed_test import CONFIG, by_id


def file_text(lines):
    return "\n".join(["# the faults suite's levels", *lines, ""])


def save(m, lines):
    m.run(f"cat > {CONFIG} <<'EOF'\n{file_text(lines)}EOF")  # one write, as an editor saves


def partitioned_image(path, label, megabytes=64):
    """A disk image with an MBR, one Linux partition from 1 MiB, and ext4 labelled `label`."""
    with open(path, "wb") as f:
        f.truncate(megabytes << 20)
        entry = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x83, b"\0\0\0", 2048, (megabytes << 11) - 2048)
        f.seek(446)
        f.write(entry)
        f.seek(510)
        f.write(b"\x55\xaa")
    subprocess.run(["mkfs.ext4", "-q", "-F", "-L", label, "-E", "offset=1048576", path,
                    f"{megabytes - 1}M"], check=True)


def hdparm_deb(work):
    """Debian's hdparm package, the version installed here, for the guest."""
    version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "hdparm"], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    subprocess.run(["apt-get", "-o", "APT::Sandbox::User=root", "download", f"hdparm={version}"],
                   cwd=work, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(work, [n for n in os.listdir(work) if n.startswith("hdparm_")][0])


def install(m, name):
    m.run("mkdir -p /mnt/payload && (mountpoint -q /mnt/payload || mount -o ro /dev/vdb /mnt/payload)")
    return m.run(f"dpkg -i --force-confold /mnt/payload/{name} 2>&1", timeout=180)


def node(m, serial):
    return m.run(f"readlink -f {by_id(serial)}").strip().rsplit("/", 1)[1]


def cursor(m):
    out = m.run("journalctl --show-cursor -n 0 --no-pager")
    return out.rsplit("-- cursor: ", 1)[1].strip()


def journal(m, after, *options):
    return m.run(f"journalctl --no-pager --after-cursor='{after}' " + " ".join(options))


def monotonic(m, unit, field):
    """A unit's timestamp (microseconds since boot), 0 when it has none."""
    value = m.run(f"systemctl show -P {field} {unit}").strip()
    return int(value) if value.isdigit() else 0


def wait_until(m, command, timeout):
    """Waits until a guest command exits 0; returns whether it did within `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if m.result(m.send(command), 60, f"the guest's answer to {command!r}")[0] == 0:
            return True
        time.sleep(1)
    return False


def runs_done(m, timeout=200):
    """Waits until no unit of ours is starting or waiting to start."""
    return wait_until(m, "! { systemctl list-units --no-legend --plain --state=activating 'kestrune-apply*'; "
                      "systemctl list-jobs --no-legend 'kestrune-apply*'; } | grep -q .", timeout)


def suspend_and_wake(m):
    """systemctl suspend, then QMP system_wakeup; returns once the guest's serial port works
    again (a line sent in the first moments after the wake-up is lost)."""
    ident = m.send("systemctl suspend")
    m.wait_status("suspended", 90)
    m.command_qmp("system_wakeup")
    m.result(ident, 180, "systemctl suspend to return after the wake-up")
    time.sleep(5)


# Reads, writes and flushes of the file systems: left out of the commands shown.
TRANSFERS = {0x25, 0x35, 0x60, 0x61, 0xC8, 0xCA, 0xE7, 0xEA}


def commands_text(events, disk):
    """The commands `disk` received and its resets, in order."""
    words = []
    for event in events:
        if disk_trace.resets([event], disk):
            words.append("reset")
        elif disk_trace.commands([event], disk) and event.command not in TRANSFERS:
            words.append(f"{event.command:02X}h" + (f"/{event.features:02X}h"
                                                    if event.command == disk_trace.SET_FEATURES else ""))
    return " ".join(words)
