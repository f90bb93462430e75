"""One QEMU process running the installed system: the patched QEMU (TCG), the root image
on virtio, a payload disk with what the run installs, the AHCI disks under test, QMP for
the machine's events and the test agent on the second serial port for commands.

It lives across guest reboots, resets and sleeps (no -no-reboot); every wait is bounded and
fails with a VmError that names what did not come, and the console, the trace and the QMP
log stay in the run's folder."""

import base64
import json
import os
import shutil
import socket
import subprocess
import time

import disk_trace
import qemu_build
from vm_common import VmError

PAYLOAD_MB = 32


def prepare_run(work, image, files):
    """Lays out a run in `work`: a copy of the cached root image (the cache stays clean) and a
    read-only payload disk holding `files` (name in the guest -> path here, executables kept
    executable). Returns the payload image's path, for Machine."""
    payload = os.path.join(work, "payload")
    os.makedirs(payload)
    for name, path in files.items():
        shutil.copy(path, os.path.join(payload, name))
    payload_image = os.path.join(work, "payload.img")
    with open(payload_image, "wb") as f:
        f.truncate(PAYLOAD_MB << 20)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "payload", "-d", payload, payload_image], check=True)
    subprocess.run(["cp", "--sparse=always", os.path.join(image, "root.img"), os.path.join(work, "root.img")],
                   check=True)
    return payload_image


APPEND = ("console=ttyS0 root=/dev/vda rw mem_sleep_default=deep quiet loglevel=4 "
          "systemd.show_status=0 panic=-1")


class _Lines:
    """Lines from a stream socket, read with a deadline."""

    def __init__(self, path, deadline):
        self.sock = _connect(path, deadline)
        self.buffer = b""

    def line(self, deadline, what):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise VmError(f"timed out waiting for {what}")
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise VmError(f"QEMU closed the socket while waiting for {what}")
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1").strip("\r\x00 ")

    def send(self, data):
        self.sock.sendall(data)


def _connect(path, deadline):
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise VmError(f"QEMU did not open {path}")
            time.sleep(0.1)


class Machine:
    def __init__(self, work, image, disks, payload, name, bus="ahci"):
        """image: the folder of root.img, vmlinuz, initrd.img; root: the run's own copy.
        disks: [(serial, {ide-hd property: value})], on AHCI ports 0, 1, ... of one controller,
        or [(serial, properties, (controller, port))] on several (disk_trace's keys) (bus
        "ahci"), or on the machine's PIIX channels, master then slave of ide.0, then ide.1 (bus
        "piix", traced by the IDE core's events, which the AHCI trace reader does not read);
        name: this process's file names in `work` (console-NAME.log, ...)."""
        self.work, self.name = work, name
        self.console = os.path.join(work, f"console-{name}.log")
        self.trace_path = os.path.join(work, f"trace-{name}.log")
        self.qmp_log = open(os.path.join(work, f"qmp-{name}.log"), "w")
        agent_path, qmp_path = (os.path.join(work, f"{n}-{name}.sock") for n in ("agent", "qmp"))
        argv = [qemu_build.qemu_binary(), *qemu_build.FIRMWARE_OPTIONS, "-machine", "pc",
                "-accel", "tcg", "-m", "1024", "-smp", "1", "-nodefaults", "-display", "none",
                "-monitor", "none", "-global", "PIIX4_PM.disable_s3=0", "-msg", "timestamp=on",
                "-serial", f"file:{self.console}",
                "-chardev", f"socket,id=agent,path={agent_path},server=on,wait=off",
                "-serial", "chardev:agent", "-qmp", f"unix:{qmp_path},server=on,wait=off",
                "-kernel", os.path.join(image, "vmlinuz"), "-initrd", os.path.join(image, "initrd.img"),
                "-append", APPEND,
                "-drive", f"file={os.path.join(work, 'root.img')},format=raw,if=virtio",
                "-drive", f"file={payload},format=raw,if=virtio,readonly=on"]
        places = [disk[2] if len(disk) > 2 else (0, index) for index, disk in enumerate(disks)]
        # The first disk of each controller, to learn its address in the trace by.
        self.markers = {c: disks[places.index((c, p))][0] for c, p in sorted(places, reverse=True)}
        for controller in range(max((c for c, _ in places), default=0) + 1 if bus == "ahci" else 0):
            argv += ["-device", f"ahci,id=ahci{controller}"]
        for index, (serial, properties, *_) in enumerate(disks):
            disk_image = os.path.join(work, f"disk{index}.img")  # one made beforehand stays
            if not os.path.exists(disk_image):
                with open(disk_image, "wb") as f:
                    f.truncate(16 << 20)
            controller, port = places[index]
            place = f"bus=ahci{controller}.{port}" if bus == "ahci" else f"bus=ide.{port // 2},unit={port % 2}"
            device = f"ide-hd,drive=d{index},{place},serial={serial}"
            device += "".join(f",{k}={v}" for k, v in properties.items())
            argv += ["-drive", f"file={disk_image},format=raw,if=none,id=d{index}", "-device", device]
        for event in disk_trace.TRACE_EVENTS if bus == "ahci" else ["ide_exec_cmd", "ide_reset"]:
            argv += ["-trace", event]
        argv += ["-D", self.trace_path]
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.qmp_log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.started = time.monotonic()
        deadline = self.started + 30
        self.agent = _Lines(agent_path, deadline)
        self.qmp = _Lines(qmp_path, deadline)
        self.qmp.line(deadline, "the QMP greeting")
        self.command_qmp("qmp_capabilities")
        self.boot_id, self.next_id = None, 0
        self.controllers, self.scanned = [], 0  # the trace's controllers, read up to `scanned`

    # ------------------------------------------------------------------------- the machine

    def command_qmp(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        self.qmp.send(json.dumps({"execute": name}).encode() + b"\n")
        while True:
            reply = self.qmp.line(deadline, f"QMP's answer to {name}")
            self.qmp_log.write(reply + "\n")
            self.qmp_log.flush()
            message = json.loads(reply)
            if "error" in message:
                raise VmError(f"QMP {name}: {message['error']}")
            if "return" in message:
                return message["return"]

    def wait_status(self, status, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.command_qmp("query-status")["status"] == status:
                return
            time.sleep(0.5)
        raise VmError(f"the machine did not become {status} in {timeout} s")

    def trace_mark(self):
        """Where the trace ends now: the events of what follows start here."""
        try:
            return os.path.getsize(self.trace_path)
        except FileNotFoundError:
            return 0

    def locate_controllers(self, by_id):
        """Numbers the trace's controllers as the command line does (QEMU resets them in no
        fixed order): a CHECK POWER MODE (hdparm -C) to a disk of each shows its address.
        `by_id`: a serial's path in the guest. Call it once the guest is up."""
        found = []
        for controller in sorted(self.markers):
            mark = self.trace_mark()
            self.run(f"hdparm -C {by_id(self.markers[controller])}")
            deadline = time.monotonic() + 10
            while True:
                with open(self.trace_path, "rb") as f:
                    f.seek(mark)
                    addresses = disk_trace.command_controllers(f.read().decode("latin-1"), 0xE5)
                if addresses or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            if len(set(addresses)) != 1 or addresses[0] in found:
                raise VmError(f"the trace shows controller {controller} as {addresses}")
            found.append(addresses[0])
        self.controllers[:] = found
        self.scanned = self.trace_mark()

    def trace_since(self, mark):
        with open(self.trace_path, "rb") as f:
            if mark > self.scanned:  # controllers named before the mark number those after it
                f.seek(self.scanned)
                disk_trace.learn_controllers(f.read(mark - self.scanned).decode("latin-1"), self.controllers)
                self.scanned = mark
            f.seek(mark)
            return disk_trace.parse(f.read().decode("latin-1"), self.controllers)

    def stop(self, timeout=60):
        """Waits for QEMU to end (after a poweroff in the guest), killing it at the limit."""
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise VmError(f"QEMU did not end within {timeout} s of the poweroff")
        finally:
            self.qmp_log.close()

    def end(self, keep_journal):
        """Ends QEMU; first, when `keep_journal` (a failed run) and the guest still runs, its
        journal of this boot goes to journal-NAME.log in the run's folder."""
        if keep_journal and self.process.poll() is None:
            try:
                with open(os.path.join(self.work, f"journal-{self.name}.log"), "w") as f:
                    f.write(self.run("journalctl -b --no-pager", timeout=30, check=False))
            except (VmError, OSError):
                pass
        self.kill()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if not self.qmp_log.closed:
            self.qmp_log.close()

    # ------------------------------------------------------------------------------- guest

    def wait_boot(self, timeout):
        """Waits for the agent of a new boot, then for systemd and udev to finish starting;
        returns the seconds until the agent's announcement."""
        started = time.monotonic()
        deadline = started + timeout
        while True:
            line = self.agent.line(deadline, f"the guest's agent after boot (console: {self.console})")
            if line.startswith("@@ready ") and line.split()[1] != self.boot_id:
                self.boot_id = line.split()[1]
                break
        seconds = time.monotonic() - started
        self.run("systemctl is-system-running --wait >/dev/null; udevadm settle --timeout=60",
                 timeout=max(10, deadline - time.monotonic()), check=False)
        return seconds

    def send(self, command):
        """Starts a command in the guest; returns its id for result()."""
        self.next_id += 1
        encoded = base64.b64encode(command.encode()).decode()
        self.agent.send(f"{self.next_id} {encoded}\n".encode())
        return self.next_id

    def result(self, ident, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            line = self.agent.line(deadline, what)
            words = line.split()
            if len(words) >= 3 and words[0] == "@@result" and words[1] == str(ident):
                output = base64.b64decode(words[3]).decode("utf-8", "replace") if len(words) > 3 else ""
                return int(words[2]), output

    def run(self, command, timeout=60, check=True):
        """Runs a shell command in the guest; returns its output (stdout and stderr)."""
        status, output = self.result(self.send(command), timeout, f"the guest's answer to {command!r}")
        if check and status != 0:
            raise VmError(f"guest: {command!r} exited {status}: {output}")
        return output
