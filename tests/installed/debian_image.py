"""A small installed Debian system (systemd, udev, the distribution's kernel) for the
installed-system suite, built by mmdebstrap from the machine's own apt sources and cached
outside the work tree, keyed by everything that goes into it.

Two suites: bookworm (the machine's own, systemd 252, kernel 6.1) and trixie (systemd 257,
kernel 6.12, merged /usr), both from the mirrors of the machine's own sources with the
suite's name in place of the machine's. A run tests the suites chosen_suites() names.

The cache folder holds root.img (ext4, sparse), vmlinuz and initrd.img; a run boots a copy,
so the cached image stays as built. The guest has the test agent of guest/ and the host's
hdparm (a copy, so that Debian's hdparm package and its own udev rule stay out).

From the shell: debian_image.py [--suite SUITE] prints the cache folder of each chosen
suite's image (building it if needed; a user other than root builds it through sudo)."""

import argparse
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
# The VM harness's shared modules (qemu_build, vm_common, checks).
sys.path.insert(0, os.path.join(HERE, "..", "vm", "harness"))
from vm_common import Lock, VmError, log, run  # noqa: E402

PACKAGES = ["systemd-sysv", "udev", "kmod", "dbus", "procps", "linux-image-amd64",
            "initramfs-tools", "libstdc++6"]
IMAGE_MB = 1536
GUEST_FILES = {  # this folder's file -> its place in the guest
    "guest/guest-agent": "/usr/local/sbin/guest-agent",
    "guest/guest-agent.service": "/etc/systemd/system/guest-agent.service",
}
HDPARM = "/usr/sbin/hdparm"
# Expired snapshot archives still install; the host's apt takes them the same way.
APT_OPTIONS = ['Acquire::Check-Valid-Until "false"', 'Acquire::Check-Date "false"']
EXCLUDED = ["/usr/share/man/*", "/usr/share/locale/*", "/usr/share/doc/*", "/usr/share/info/*"]


SUITES = ("bookworm", "trixie")
SUITE_VARIABLE = "KESTRUNE_INSTALLED_SUITE"
# Suites whose packages install under /usr alone (/lib, /bin and /sbin being links there, and
# dpkg knowing each file by its /usr path).
MERGED_USR_SUITES = ("trixie",)


def chosen_suites(environ=None, commit_time=None):
    """The suites this run tests: $KESTRUNE_INSTALLED_SUITE (a suite, several joined by
    commas, or "all"), else one, by the parity of the checked-out commit's time, so that
    successive commits test both without doubling every run's time, and a commit's run is
    repeated on the same suite."""
    environ = os.environ if environ is None else environ
    value = environ.get(SUITE_VARIABLE, "").strip()
    if value == "all":
        return list(SUITES)
    if value:
        names = [name.strip() for name in value.split(",") if name.strip()]
        unknown = [name for name in names if name not in SUITES]
        if unknown or not names:
            raise VmError(f"{SUITE_VARIABLE}={value!r}: not one of {', '.join(SUITES)} or all")
        return names
    if commit_time is None:
        commit_time = _commit_time()
    return [SUITES[commit_time % len(SUITES)]]


def _commit_time():
    head = subprocess.run(["git", "-C", HERE, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    if head.returncode != 0 or not head.stdout.strip().isdigit():
        return 0  # an export without its history: the first suite
    return int(head.stdout.strip())


def add_suite_option(parser):
    """--suite for a suite's script: the image it boots (default: chosen_suites())."""
    parser.add_argument("--suite", choices=SUITES, action="append",
                        help=f"the Debian suite of the image (repeatable; default: ${SUITE_VARIABLE}, "
                             "else one chosen by the commit's time)")


def suites_of(args):
    """The suites of a parsed command line with add_suite_option's --suite."""
    return args.suite or chosen_suites()


def cache_root():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.environ.get("KESTRUNE_IMAGE_CACHE", os.path.join(base, "kestrune", "debian-image"))


def codename():
    with open("/etc/os-release") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    raise VmError("no VERSION_CODENAME in /etc/os-release")


def renamed_suite(name, host, suite):
    """A suite name of the host's sources for `suite`: the host's codename and its
    -updates, -security, ... become the suite's; any other name stays."""
    if name == host or name.startswith(host + "-"):
        return suite + name[len(host):]
    return name


def one_line_source(line, host, suite):
    """A sources.list line "deb [OPTIONS] URI SUITE COMPONENTS..." for `suite`, or None where
    the line is no deb line."""
    words = line.split()
    if words[:1] != ["deb"] or len(words) < 3:
        return None
    at = 2
    if words[1].startswith("["):  # the options, one bracket, maybe over several words
        closing = next((i for i, word in enumerate(words) if word.endswith("]")), None)
        if closing is None:
            return None
        at = closing + 2
    if at >= len(words):
        return None
    words[at] = renamed_suite(words[at], host, suite)
    return " ".join(words)


def apt_sources(suite=None):
    """The host's deb stanzas as one-line sources, one per suite and URI, for `suite` (the
    host's by default)."""
    host = codename()
    suite = suite or host
    lines = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as f:
            stanzas = f.read().split("\n\n")
        for stanza in stanzas:
            fields = {}
            for line in stanza.splitlines():
                if ":" in line and not line.startswith(("#", " ")):
                    key, value = line.split(":", 1)
                    fields[key.strip()] = value.strip()
            if "deb" not in fields.get("Types", "").split() or fields.get("Enabled") == "no":
                continue
            signed = f"[signed-by={fields['Signed-By']}] " if "Signed-By" in fields else ""
            for uri in fields.get("URIs", "").split():
                for name in fields.get("Suites", "").split():
                    lines.append(f"deb {signed}{uri} {renamed_suite(name, host, suite)} "
                                 f"{fields.get('Components', 'main')}")
    if os.path.exists("/etc/apt/sources.list"):
        with open("/etc/apt/sources.list") as f:
            lines += [one for one in (one_line_source(line, host, suite) for line in f) if one]
    if not lines:
        raise VmError("the host has no deb sources")
    return lines


def cache_key(suite):
    digest = hashlib.sha256()
    version = run(["dpkg-query", "-W", "-f", "${Version}", "mmdebstrap"]).strip()
    for part in [suite, version, *PACKAGES, str(IMAGE_MB), *apt_sources(suite), *APT_OPTIONS,
                 *EXCLUDED]:
        digest.update(part.encode() + b"\0")
    for path in [os.path.abspath(__file__), HDPARM, *(os.path.join(HERE, f) for f in GUEST_FILES)]:
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()[:16]


def image(suite=None):
    """The cache folder of the suite's image (root.img, vmlinuz, initrd.img), built when
    missing; the host's own suite by default."""
    suite = suite or codename()
    if suite not in SUITES:
        raise VmError(f"no image for the suite {suite!r} (only {', '.join(SUITES)})")
    folder = os.path.join(cache_root(), cache_key(suite))
    if _complete(folder):
        return folder
    with Lock(folder + ".lock"):
        if not _complete(folder):
            if os.geteuid() == 0:
                _build(folder, suite)
            else:  # mmdebstrap's root mode, the tree's owners and mkfs.ext4 -d need root
                _step(["sudo", "-n", sys.executable, os.path.abspath(__file__), "--build", folder, suite],
                      None)
    return folder


def _complete(folder):
    return all(os.path.exists(os.path.join(folder, n)) for n in ("root.img", "vmlinuz", "initrd.img"))


def _customize(root):
    """Inside the new system, before it is packed: the agent, a root file system, no login."""
    for source, target in [*GUEST_FILES.items(), (HDPARM, "/usr/local/sbin/hdparm")]:
        source = source if os.path.isabs(source) else os.path.join(HERE, source)
        destination = root + target
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(source, destination)
        os.chmod(destination, 0o755 if "sbin" in target else 0o644)
    wants = os.path.join(root, "etc/systemd/system/multi-user.target.wants")
    os.makedirs(wants, exist_ok=True)
    os.symlink("/etc/systemd/system/guest-agent.service", os.path.join(wants, "guest-agent.service"))
    with open(os.path.join(root, "etc/fstab"), "w") as f:
        f.write("LABEL=root / ext4 defaults 0 1\n")
    with open(os.path.join(root, "etc/hostname"), "w") as f:
        f.write("kestrune-guest\n")


def _build(folder, suite):
    started = time.monotonic()
    os.makedirs(cache_root(), exist_ok=True)
    work = tempfile.mkdtemp(dir=cache_root(), prefix="build-")
    log_path = os.path.join(cache_root(), f"build-{suite}.log")
    log(f"building the Debian {suite} image with mmdebstrap; log in {log_path}")
    try:
        root = os.path.join(work, "root")
        argv = ["mmdebstrap", "--mode=root", "--variant=apt", "--include=" + ",".join(PACKAGES)]
        argv += [f"--aptopt={option}" for option in APT_OPTIONS]
        argv += [f"--dpkgopt=path-exclude={pattern}" for pattern in EXCLUDED]
        argv += [suite, root, *apt_sources(suite)]
        with open(log_path, "w") as out:
            _step(argv, out)
            _customize(root)
            os.makedirs(folder, exist_ok=True)
            for pattern, name in (("vmlinuz-*", "vmlinuz"), ("initrd.img-*", "initrd.img")):
                found = sorted(glob.glob(os.path.join(root, "boot", pattern)))
                if not found:
                    raise VmError(f"no /boot/{pattern} in the new system")
                shutil.copyfile(found[-1], os.path.join(work, name))
            image_path = os.path.join(work, "root.img")
            with open(image_path, "wb") as f:
                f.truncate(IMAGE_MB << 20)
            _step(["mkfs.ext4", "-q", "-F", "-L", "root", "-d", root, image_path], out)
        for name in ("vmlinuz", "initrd.img", "root.img"):  # root.img last: it marks complete
            os.replace(os.path.join(work, name), os.path.join(folder, name))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    log(f"built the {suite} image in {time.monotonic() - started:.0f} s")


def _step(argv, out):
    """Runs argv with its output in `out` (None: this process's own)."""
    if out is not None:
        out.write(f"$ {' '.join(argv)}\n")
        out.flush()
    if subprocess.run(argv, stdout=out, stderr=None if out is None else subprocess.STDOUT,
                      stdin=subprocess.DEVNULL, timeout=1200).returncode != 0:
        tail = ""
        if out is not None:
            out.flush()
            with open(out.name, errors="replace") as f:
                tail = "".join(f.readlines()[-30:])
        raise VmError(f"{argv[0]} failed:\n{tail}")


def main():
    try:
        if sys.argv[1:2] == ["--build"]:  # the build alone, as root, under the caller's lock
            _build(sys.argv[2], sys.argv[3])
            return 0
        parser = argparse.ArgumentParser(description="Builds (when missing) and prints the image's folder.")
        add_suite_option(parser)
        for suite in suites_of(parser.parse_args()):
            print(image(suite))
    except (VmError, subprocess.TimeoutExpired) as error:
        print(f"debian image: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
