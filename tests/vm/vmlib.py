"""Boots a Debian kernel in QEMU with emulated SATA disks and runs a guest script.

One call of boot() is one VM: the disks given (each on its own image file), the binaries
given (with the libraries they load), and a list of guest steps. Every step runs one command
inside the guest; boot() returns each step's exit code, stdout and stderr, and the ATA
commands that the emulated disks received while that step ran, taken from QEMU's own trace.

The guest brackets each step with a marker byte written to the parallel port (QEMU traces
that write in the same log as the disk commands), so the trace splits per step without
guessing from timestamps. Results travel on the second serial port, base64 encoded.

From Python (a benchmark runs many commands in one boot this way):

    import vmlib
    result = vmlib.boot("6.1", [vmlib.Disk("ahci"), vmlib.Disk("ahci", model="OTHER")],
                        [vmlib.Step("smart", ["kestrune", "-smart", "-fast"]),
                         vmlib.Step("peer", ["smartctl", "-H", "-A", "/dev/sda"])],
                        binaries={"kestrune": "build/host/kestrune"})
    result.step("smart").stdout, result.step("smart").commands, result.drives

From the shell: vmlib.py --disk ahci --bin kestrune=PATH --steps FILE (JSON on stdout).

Kernel packages come from Debian's archive with apt-get download and are cached (kernel
image and the ATA/SCSI modules only) under .cache/vm of the repository, or KESTRUNE_VM_CACHE.
"""

import base64
import ctypes
import dataclasses
import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CACHE = os.environ.get("KESTRUNE_VM_CACHE", os.path.join(REPO, ".cache", "vm"))
WORK = os.environ.get("KESTRUNE_VM_WORK", os.path.join(REPO, "build", "vm"))

# The meta package whose dependency names the current kernel of each series.
KERNEL_META = {"6.1": "linux-image-amd64", "6.12": "linux-image-6.12-amd64"}

# What the guest needs to see SATA disks as /dev/sdX; the rest comes from each module's
# "depends" field. The generic CRC providers are soft dependencies that nothing names.
WANTED_MODULES = ["ahci", "ata_piix", "sd_mod", "crct10dif_generic", "crc64_rocksoft_generic"]
MODULE_DIRS = ["drivers/ata", "drivers/scsi", "lib", "block", "crypto", "arch/x86/crypto"]

PEER_BINARIES = ["/usr/sbin/smartctl", "/usr/sbin/hdparm"]
MAX_STEPS = 255
AHCI_PORTS = 6
PIIX_UNITS = [("ide.0", 0), ("ide.0", 1), ("ide.1", 0), ("ide.1", 1)]


def log(message):
    print(f"[vm] {message}", file=sys.stderr, flush=True)


class VmError(Exception):
    pass


@dataclasses.dataclass
class Disk:
    controller: str = "ahci"  # "ahci" or "piix"
    model: str = None  # None: QEMU's own "QEMU HARDDISK"
    serial: str = None
    size_mb: int = 8


@dataclasses.dataclass
class Step:
    name: str
    argv: list  # the command inside the guest; binaries live in /bin


@dataclasses.dataclass
class AtaCommand:
    device: str  # QEMU's IDEState address: one value per emulated disk
    command: int
    features: int = None  # from the register writes or the FIS, where the trace has them
    count: int = None

    def text(self):
        """The opcode in hex, and for SMART (b0) its subcommand, ?? where the trace lacks it."""
        if self.command != 0xB0:
            return f"{self.command:02x}"
        return f"b0/{'??' if self.features is None else f'{self.features:02x}'}"


@dataclasses.dataclass
class StepResult:
    name: str
    argv: list
    rc: int
    stdout: bytes
    stderr: bytes
    commands: list  # AtaCommand, in the order the disks received them
    seconds: float  # guest uptime spent in the step


@dataclasses.dataclass
class BootResult:
    steps: list
    console: str
    trace_path: str  # QEMU's trace; gone with the work folder unless boot(keep=True)
    work_dir: str
    seconds: float
    fatal: str = None  # the guest's own complaint, e.g. disks that never appeared
    # drives[N] is the index in `disks` of /dev/sd(a+N), matched by serial number: the
    # kernel names disks in the order their probes finish, not in port order.
    drives: list = dataclasses.field(default_factory=list)

    def step(self, name):
        for result in self.steps:
            if result.name == name:
                return result
        raise KeyError(name)


# ---------------------------------------------------------------------------- locking, cache


class _Lock:
    def __init__(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.file = open(path, "w")

    def __enter__(self):
        fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.file, fcntl.LOCK_UN)
        self.file.close()


def _run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs).stdout


def _update_package_lists():
    # Same lock as the project's installer, so this never races another apt run.
    with _Lock("/tmp/kestrune-apt.lock"):
        subprocess.run(["apt-get", "update", "-qq"], check=False)


def _kernel_package(series):
    """The package name of the current kernel of a series, as the archive lists it."""
    try:
        names = re.findall(r"Depends: (linux-image-\S+)", _run(["apt-cache", "depends", KERNEL_META[series]]))
    except subprocess.CalledProcessError:
        names = []
    if not names:
        raise VmError(f"no kernel package found for {KERNEL_META[series]}")
    return names[0]


def _cached_kernels(series):
    root = os.path.join(CACHE, "kernels")
    if not os.path.isdir(root):
        return []
    prefix = f"linux-image-{series}"
    return sorted(d for d in os.listdir(root)
                  if os.path.exists(os.path.join(root, d, "complete"))
                  and (d.startswith(prefix + ".") or d.startswith(prefix + "-")))


def fetch_kernel(series):
    """Returns the cache folder holding vmlinuz and lib/modules/KVER of the series' kernel."""
    for attempt in range(2):
        try:
            package = _kernel_package(series)
        except VmError:
            cached = _cached_kernels(series)
            if cached:
                package = cached[-1]  # offline: the newest one fetched before
            elif attempt == 0:
                _update_package_lists()  # a fresh machine may have no lists yet
                continue
            else:
                raise
        folder = os.path.join(CACHE, "kernels", package)
        with _Lock(folder + ".lock"):
            if not os.path.exists(os.path.join(folder, "complete")):
                try:
                    _download_kernel(package, folder)
                except subprocess.CalledProcessError:
                    if attempt == 1:
                        raise VmError(f"apt-get download {package} failed")
                    _update_package_lists()  # lists older than the archive
                    continue
            _unpack_vmlinux(folder)
            return folder
    raise VmError(f"no kernel for {series}")


def _download_kernel(package, folder):
    """Keeps only the kernel image and the modules of MODULE_DIRS: 14 MB of the 400 MB."""
    log(f"fetching {package}")
    shutil.rmtree(folder, ignore_errors=True)
    download = tempfile.mkdtemp(dir=os.path.dirname(folder), prefix="dl-")
    os.chmod(download, 0o777)  # apt's sandbox user writes here
    try:
        subprocess.run(["apt-get", "download", "-qq", package], cwd=download, check=True,
                       stderr=subprocess.DEVNULL)
        deb = [f for f in os.listdir(download) if f.endswith(".deb")][0]
        os.makedirs(folder)
        patterns = ["./boot/vmlinuz-*"] + [f"./lib/modules/*/kernel/{d}/*" for d in MODULE_DIRS]
        tarfile = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", os.path.join(download, deb)],
                                   stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "--wildcards", "-C", folder] + patterns,
                       stdin=tarfile.stdout, check=True)
        if tarfile.wait() != 0:
            raise VmError(f"dpkg-deb failed on {deb}")
    finally:
        shutil.rmtree(download, ignore_errors=True)
    open(os.path.join(folder, "complete"), "w").close()


def _unpack_vmlinux(folder):
    """Unpacks the kernel's ELF image next to vmlinuz, once.

    QEMU boots it directly through its PVH entry, which skips the kernel's own
    decompression: that takes about 7 s of each boot under software emulation."""
    out = os.path.join(folder, "vmlinux")
    if os.path.exists(out) or os.path.exists(out + ".none"):
        return
    vmlinuz = _kernel_parts(folder)[0]
    with open(vmlinuz, "rb") as f:
        packed = f.read()
    image = b""
    for magic, unpack in ((b"\xfd7zXZ\x00", ["xz", "-dcq"]), (b"\x28\xb5\x2f\xfd", ["zstd", "-dcq"])):
        start = packed.find(magic)
        if start >= 0 and shutil.which(unpack[0]):
            # The payload is followed by the image's trailer, which the unpacker rejects
            # after writing the whole image: its exit status says nothing here.
            image = subprocess.run(unpack, input=packed[start:], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL).stdout
            break
    if _complete_elf_with_pvh(image):
        with open(out + ".tmp", "wb") as f:
            f.write(image)
        os.replace(out + ".tmp", out)
    else:
        open(out + ".none", "w").close()  # boot the compressed image


def _complete_elf_with_pvh(image):
    if len(image) < 64 or image[:4] != b"\x7fELF" or image[4] != 2:
        return False
    section_table, entry_size, count = (int.from_bytes(image[40:48], "little"),
                                        int.from_bytes(image[58:60], "little"),
                                        int.from_bytes(image[60:62], "little"))
    if section_table + entry_size * count > len(image):
        return False
    # The PVH entry is announced by a Xen ELF note of type 18 (XEN_ELFNOTE_PHYS32_ENTRY).
    return re.search(rb"\x04\x00\x00\x00.\x00\x00\x00\x12\x00\x00\x00Xen\x00", image,
                     re.S) is not None


def _kernel_parts(folder):
    boot = os.path.join(folder, "boot")
    vmlinuz = os.path.join(boot, [f for f in os.listdir(boot) if f.startswith("vmlinuz-")][0])
    if os.path.exists(os.path.join(folder, "vmlinux")):
        vmlinuz = os.path.join(folder, "vmlinux")
    kver = os.listdir(os.path.join(folder, "lib", "modules"))[0]
    return vmlinuz, kver, os.path.join(folder, "lib", "modules", kver)


# How a compressed module file is unpacked, by its last suffix (see _module_files).
MODULE_UNPACKERS = {".xz": "xz", ".zst": "zstd", ".gz": "gzip"}


def _module_files(modules_root):
    files = {}
    for dirpath, _, names in os.walk(modules_root):
        for name in names:
            base = re.sub(r"\.ko(\.xz|\.zst|\.gz)?$", "", name)
            if base != name:
                files[base.replace("-", "_")] = os.path.join(dirpath, name)
    return files


def module_load_order(modules_root):
    """The wanted modules and everything they depend on, dependencies first."""
    files = _module_files(modules_root)
    order, seen = [], set()

    def visit(name):
        name = name.replace("-", "_")
        if name in seen or name not in files:
            return  # built into this kernel, or not shipped: nothing to load
        seen.add(name)
        depends = _run(["modinfo", "-F", "depends", files[name]]).strip()
        for dependency in filter(None, depends.split(",")):
            visit(dependency)
        order.append(name)

    for wanted in WANTED_MODULES:
        visit(wanted)
    return [(name, files[name]) for name in order]


# -------------------------------------------------------------------------------- initramfs

INIT_SCRIPT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
stty -F /dev/ttyS1 raw -echo 2>/dev/null
exec 3>/dev/ttyS1
fatal() { echo "@@fatal $*" >&3; poweroff -f; }
. /vm/config
for m in $(cat /lib/modules/load-order); do
  case " $SKIP_MODULES " in *" $m "*) continue ;; esac
  insmod /lib/modules/$m.ko 2>/dev/null || fatal "insmod $m"
done
waited=0
while [ "$(ls /sys/block | grep -c '^sd')" -lt "$DISKS" ]; do
  [ $waited -ge 600 ] && fatal "only $(ls /sys/block | grep -c '^sd') of $DISKS disks appeared"
  sleep 0.1; waited=$((waited+1))
done
# Which disk each name got: the kernel names them in the order their probes finish.
for d in /sys/block/sd*; do
  echo "@@drive ${d##*/} $(tail -c +5 $d/device/vpd_pg80 2>/dev/null | tr -d '\000 ')" >&3
done
# A marker byte on the parallel port (data register 0x378 = 888) lands in QEMU's trace
# between the disk commands: the step's number before it, 0 after it.
mark() { printf "\\$(printf %o $1)" | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2>/dev/null; }
uptime_cs() { read up rest </proc/uptime; echo $(( ${up%.*} * 100 + 1${up#*.} - 100 )); }
i=0
step() {
  i=$((i+1)); name=$1; shift
  start=$(uptime_cs); mark $i
  "$@" >/tmp/out 2>/tmp/err </dev/null; rc=$?
  mark 0; end=$(uptime_cs)
  { echo "@@step $i $rc $((end-start)) $name"; echo "@@out"; base64 /tmp/out
    echo "@@err"; base64 /tmp/err; echo "@@end"; } >&3
}
. /vm/steps.sh
echo "@@done" >&3
poweroff -f
"""


def _copy_with_libraries(binary, root, dest):
    targets = [(binary, dest)]
    # ldd fails on static binaries and scripts: they need nothing more.
    listed = subprocess.run(["ldd", binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in listed.stdout.splitlines() if listed.returncode == 0 else []:
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            targets.append((match.group(1), match.group(1)))
    for source, target in targets:
        path = os.path.join(root, target.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy2(os.path.realpath(source), path)


def _pack(root, out):
    with open(out, "wb") as archive:
        names = subprocess.run("find . | LC_ALL=C sort", shell=True, cwd=root, check=True,
                               stdout=subprocess.PIPE).stdout
        cpio = subprocess.Popen(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=root,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        gzip = subprocess.Popen(["gzip", "-1"], stdin=cpio.stdout, stdout=archive)
        cpio.stdin.write(names)
        cpio.stdin.close()
        cpio.stdout.close()
        if cpio.wait() != 0 or gzip.wait() != 0:
            raise VmError(f"packing {out} failed")


def _file_digest(paths):
    digest = hashlib.sha256()
    for path in paths:
        digest.update(path.encode())
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:16]


def base_initramfs(series):
    """The initramfs part shared by every boot of a kernel: busybox, modules, peer tools.

    Returns (vmlinuz, path of the packed archive)."""
    vmlinuz, kver, modules_root = _kernel_parts(fetch_kernel(series))
    busybox = shutil.which("busybox") or "/bin/busybox"
    key = _file_digest([busybox] + PEER_BINARIES + [__file__]) + "-" + kver
    out = os.path.join(WORK, "initramfs", f"base-{key}.cpio.gz")
    with _Lock(out + ".lock"):
        if os.path.exists(out):
            return vmlinuz, out
        started = time.monotonic()
        root = tempfile.mkdtemp(dir=os.path.dirname(out), prefix="root-")
        try:
            for folder in ["bin", "proc", "sys", "dev", "tmp", "vm", "lib/modules"]:
                os.makedirs(os.path.join(root, folder), exist_ok=True)
            shutil.copy2(busybox, os.path.join(root, "bin", "busybox"))
            with open(os.path.join(root, "init"), "w") as f:
                f.write(INIT_SCRIPT)
            os.chmod(os.path.join(root, "init"), 0o755)
            order = module_load_order(modules_root)
            for name, path in order:
                target = os.path.join(root, "lib", "modules", name + ".ko")
                # busybox's insmod takes plain modules only.
                unpacker = MODULE_UNPACKERS.get(os.path.splitext(path)[1])
                if unpacker:
                    with open(target, "wb") as f:
                        subprocess.run([unpacker, "-dc", path], stdout=f, check=True)
                else:
                    shutil.copy2(path, target)
            with open(os.path.join(root, "lib", "modules", "load-order"), "w") as f:
                f.write("\n".join(name for name, _ in order) + "\n")
            for peer in PEER_BINARIES:
                _copy_with_libraries(peer, root, "/bin/" + os.path.basename(peer))
            _pack(root, out + ".tmp")
            os.replace(out + ".tmp", out)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        log(f"built {os.path.basename(out)} ({kver}, {len(order)} modules) in "
            f"{time.monotonic() - started:.1f} s")
        return vmlinuz, out


def _boot_initramfs(work, base, binaries, disks, steps):
    """The boot's own archive: the binaries under test and the guest script, after base."""
    root = os.path.join(work, "root")
    os.makedirs(os.path.join(root, "vm"))
    for name, path in binaries.items():
        _copy_with_libraries(path, root, "/bin/" + name)
    with open(os.path.join(root, "vm", "config"), "w") as f:
        # A controller with no disk of ours is left without a driver, so it costs no probe.
        controllers = {disk.controller for disk in disks}
        skip = [m for c, m in (("ahci", "ahci"), ("piix", "ata_piix")) if c not in controllers]
        f.write(f"DISKS={len(disks)}\nSKIP_MODULES='{' '.join(skip)}'\n")
    with open(os.path.join(root, "vm", "steps.sh"), "w") as f:
        for step in steps:
            if not re.fullmatch(r"[A-Za-z0-9_.:+=-]+", step.name):
                raise VmError(f"step name {step.name!r}: letters, digits and _.:+=- only")
            f.write(" ".join(["step", step.name] + [_shell_quote(a) for a in step.argv]) + "\n")
    own = os.path.join(work, "boot.cpio.gz")
    _pack(root, own)
    out = os.path.join(work, "initramfs.cpio.gz")
    with open(out, "wb") as joined:
        for part in (base, own):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, joined)
    return out


def _shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


# ------------------------------------------------------------------------------------ boot


def _qemu_disk_options(work, disks):
    options = []
    ahci_count = 0
    piix_used = 0
    for index, disk in enumerate(disks):
        image = os.path.join(work, f"disk{index}.img")
        with open(image, "wb") as f:
            f.truncate(disk.size_mb << 20)
        options += ["-drive", f"file={image},format=raw,if=none,id=d{index}"]
        device = f"ide-hd,drive=d{index}"
        if disk.controller == "ahci":
            port = ahci_count % AHCI_PORTS
            if port == 0:
                options += ["-device", f"ahci,id=ahci{ahci_count // AHCI_PORTS}"]
            device += f",bus=ahci{ahci_count // AHCI_PORTS}.{port}"
            ahci_count += 1
        elif disk.controller == "piix":
            if piix_used >= len(PIIX_UNITS):
                raise VmError("the PIIX controller has four places")
            bus, unit = PIIX_UNITS[piix_used]
            device += f",bus={bus},unit={unit}"
            piix_used += 1
        else:
            raise VmError(f"unknown controller {disk.controller}")
        for key in ("model", "serial"):
            value = getattr(disk, key)
            if value is not None:
                device += f",{key}={value.replace(',', ',,')}"
        options += ["-device", device]
    return options


def boot(series, disks, steps, binaries=None, timeout=120, keep=False, name="boot"):
    """Boots one VM and runs the steps; returns a BootResult.

    series: "6.1" or "6.12"; disks: list of Disk, /dev/sda first; steps: list of Step;
    binaries: {guest name: host path} copied to /bin with their libraries. The VM is killed
    after `timeout` seconds whatever happens, and its work folder is removed unless `keep`
    (it is always kept when the guest did not finish)."""
    if len(steps) > MAX_STEPS:
        raise VmError(f"at most {MAX_STEPS} steps per boot")
    vmlinuz, base = base_initramfs(series)
    disks = [dataclasses.replace(d) for d in disks]
    if len(disks) > 1:
        for index, disk in enumerate(disks):  # unique serials tell the disks apart
            if disk.serial is None:
                disk.serial = f"KSD{index:02d}"
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(dir=WORK, prefix=f"{name}-{series}-")
    initrd = _boot_initramfs(work, base, binaries or {}, disks, steps)
    console, results, trace = (os.path.join(work, n) for n in ("console.log", "results.log", "trace.log"))
    machine = ["qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "512", "-smp", "1",
               "-nodefaults", "-no-reboot", "-display", "none", "-monitor", "none",
               "-serial", f"file:{console}", "-serial", f"file:{results}",
               "-chardev", "null,id=marks", "-device", "isa-parallel,chardev=marks",
               "-kernel", vmlinuz, "-initrd", initrd,
               "-append", "console=ttyS0 panic=-1 loglevel=4 quiet "
               + os.environ.get("KESTRUNE_VM_APPEND", ""),
               "-trace", "ide_exec_cmd", "-trace", "parallel_ioport_write",
               "-trace", "ide_ioport_write", "-trace", "handle_cmd_fis_dump", "-D", trace]
    machine += _qemu_disk_options(work, disks)
    started = time.monotonic()
    qemu = subprocess.Popen(machine, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True,
                            preexec_fn=_die_with_parent)
    timed_out = False
    try:
        qemu_output, _ = qemu.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
    finally:
        if qemu.poll() is None:
            os.killpg(qemu.pid, signal.SIGKILL)
            qemu.wait()
    seconds = time.monotonic() - started
    console_text = _read_text(console)
    if timed_out:
        raise VmError(f"VM timed out after {timeout} s; work folder {work}\n{_tail(console_text)}")
    if qemu.returncode != 0:
        raise VmError(f"qemu exited {qemu.returncode}: {qemu_output.decode(errors='replace')}\n"
                      f"work folder {work}\n{_tail(console_text)}")
    result = _parse_results(_read_text(results), _parse_trace(trace), steps)
    serials = [d.serial for d in disks]
    if len(disks) == 1:
        result.drives = [0] * len(result.drives)
    elif sorted(result.drives) != sorted(serials):
        result.fatal = f"disk serials {result.drives} are not the ones given, {serials}"
    else:
        result.drives = [serials.index(serial) for serial in result.drives]
    result.console, result.trace_path, result.work_dir, result.seconds = console_text, trace, work, seconds
    if result.fatal is None and len(result.steps) != len(steps):
        result.fatal = f"guest stopped after {len(result.steps)} of {len(steps)} steps"
    if result.fatal is not None:
        raise VmError(f"guest: {result.fatal}; work folder {work}\n{_tail(console_text)}")
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    return result


def _die_with_parent():
    # A harness killed from outside (a test runner's own timeout) takes its VM along.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def _tail(text, lines=30):
    return "console (last lines):\n" + "\n".join(text.splitlines()[-lines:])


# ----------------------------------------------------------------------------- parsing

_TRACE_EXEC = re.compile(r"ide_exec_cmd IDE exec cmd: bus (0x[0-9a-f]+|\(nil\)); "
                         r"state (0x[0-9a-f]+|\(nil\)); cmd (0x[0-9a-f]+)")
_TRACE_MARK = re.compile(r"parallel_ioport_write .*addr 0x0+ val 0x([0-9a-f]+)")
_TRACE_PORT = re.compile(r"ide_ioport_write IDE PIO wr @ (0x[0-9a-f]+) \([^)]*\); val (0x[0-9a-f]+); "
                         r"bus (0x[0-9a-f]+) IDEState (0x[0-9a-f]+)")
_TRACE_FIS = re.compile(r"handle_cmd_fis_dump ahci\(\S+\)\[\d+\]: FIS:\s*((?:\n?0x[0-9a-f]+:(?: [0-9a-f]{2})+)+)", re.M)


def _parse_trace(path):
    """The trace as a list of (step number or None, AtaCommand)."""
    text = _read_text(path)
    events = []
    for match in re.finditer(r"(parallel_ioport_write[^\n]*|ide_exec_cmd[^\n]*|ide_ioport_write[^\n]*"
                             r"|handle_cmd_fis_dump[^\n]*(?:\n0x[0-9a-f]+:[^\n]*)*)", text):
        events.append(match.group(0))
    step, next_step = None, 1  # the kernel's own probe of the port writes other values
    registers = {}  # IDEState -> {port offset: value}, the PIIX task file as written
    fis = None  # the last command FIS an AHCI port handed over
    commands = []
    for event in events:
        mark = _TRACE_MARK.match(event)
        if mark:
            value = int(mark.group(1), 16)
            if value == next_step:
                step, next_step = value, value + 1
            else:
                step = None
            continue
        port = _TRACE_PORT.match(event)
        if port:
            registers.setdefault(port.group(4), {})[int(port.group(1), 16) & 7] = int(port.group(2), 16)
            continue
        if event.startswith("handle_cmd_fis_dump"):
            fis = bytes(int(b, 16) for line in event.splitlines()[1:] for b in line.split(":")[1].split())
            continue
        run = _TRACE_EXEC.match(event)
        if run:
            state = run.group(2)
            command = AtaCommand(device=state, command=int(run.group(3), 16))
            if fis is not None and len(fis) >= 13 and fis[2] == command.command:
                command.features, command.count = fis[3], fis[12]
            elif state in registers:
                command.features, command.count = registers[state].get(1), registers[state].get(2)
            fis = None
            commands.append((step, command))
    return commands


def _parse_results(text, trace, steps):
    result = BootResult(steps=[], console="", trace_path="", work_dir="", seconds=0.0)
    lines = text.replace("\r", "").split("\n")
    position = 0
    while position < len(lines):
        line = lines[position]
        position += 1
        if line.startswith("@@drive "):
            result.drives.append(line.split(" ", 2)[2] if line.count(" ") >= 2 else "")
        elif line.startswith("@@fatal"):
            result.fatal = line[len("@@fatal "):]
        elif line.startswith("@@step "):
            _, number, rc, centiseconds, name = line.split(" ", 4)
            blocks = {}
            current = None
            while position < len(lines) and lines[position] != "@@end":
                if lines[position] in ("@@out", "@@err"):
                    current = lines[position]
                    blocks[current] = []
                elif current:
                    blocks[current].append(lines[position])
                position += 1
            position += 1
            number = int(number)
            result.steps.append(StepResult(
                name=name, argv=steps[number - 1].argv, rc=int(rc),
                stdout=base64.b64decode("".join(blocks.get("@@out", []))),
                stderr=base64.b64decode("".join(blocks.get("@@err", []))),
                commands=[c for s, c in trace if s == number], seconds=int(centiseconds) / 100))
    return result


# --------------------------------------------------------------------------------- command line


def _disk_from_text(text):
    """"ahci", "piix", "ahci:model=TEXT", "piix:model=TEXT:serial=TEXT"."""
    controller, *options = text.split(":")
    disk = Disk(controller=controller)
    for option in options:
        key, _, value = option.partition("=")
        setattr(disk, key, value)
    return disk


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="Boot a VM with emulated SATA disks and run "
                                     "commands in it; prints the results as JSON.")
    parser.add_argument("--kernel", default="6.1", choices=sorted(KERNEL_META))
    parser.add_argument("--disk", action="append", default=[], help="ahci|piix[:model=M][:serial=S]")
    parser.add_argument("--bin", action="append", default=[], help="NAME=PATH copied to the guest's /bin")
    parser.add_argument("--steps", help="file of steps, one per line: NAME then the command's words")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--prepare", action="store_true", help="only fetch the kernel and build the base")
    parser.add_argument("--raw", action="store_true",
                        help="write each step's stdout as it is, in place of the JSON report")
    args = parser.parse_args(argv)
    if args.prepare:
        print(base_initramfs(args.kernel)[1])
        return 0
    steps = []
    with open(args.steps) as f:
        for line in f:
            words = line.split()
            if words and not words[0].startswith("#"):
                steps.append(Step(words[0], words[1:]))
    binaries = dict(b.split("=", 1) for b in args.bin)
    result = boot(args.kernel, [_disk_from_text(d) for d in args.disk or ["ahci"]], steps,
                  binaries=binaries, timeout=args.timeout, keep=args.keep)
    if args.raw:
        for step in result.steps:
            sys.stdout.buffer.write(step.stdout)
        sys.stdout.buffer.flush()
        return 0
    json.dump({"seconds": result.seconds, "drives": result.drives, "steps": [
        {"name": s.name, "argv": s.argv, "rc": s.rc, "seconds": s.seconds,
         "stdout": s.stdout.decode("latin-1"), "stderr": s.stderr.decode("latin-1"),
         "commands": [dataclasses.asdict(c) for c in s.commands]} for s in result.steps]},
        sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except VmError as error:
        print(f"vm: {error}", file=sys.stderr)
        sys.exit(2)
