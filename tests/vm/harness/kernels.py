"""Debian kernels for the guest: the current package of each series, fetched once.

Kernel packages come from Debian's archive with apt-get download and are cached (kernel
image and the ATA/SCSI modules only) under .cache/vm of the repository, or KESTRUNE_VM_CACHE.
"""

import os
import re
import shutil
import subprocess
import tempfile

import guest_binaries
import kernel_modules
from vm_common import CACHE, Lock, VmError, log, run

# The meta package whose dependency names the current kernel of each series.
KERNEL_META = {"6.1": "linux-image-amd64", "6.12": "linux-image-6.12-amd64"}


def _update_package_lists():
    # Same lock as the project's installer, so this never races another apt run.
    with Lock("/tmp/kestrune-apt.lock"):
        subprocess.run(["apt-get", "update", "-qq"], check=False)


def _kernel_package(series):
    """The package name of the current kernel of a series, as the archive lists it."""
    try:
        names = re.findall(r"Depends: (linux-image-\S+)", run(["apt-cache", "depends", KERNEL_META[series]]))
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
        with Lock(folder + ".lock"):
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
    """Keeps only the kernel image and the modules the guest may load: 14 MB of the 400 MB."""
    log(f"fetching {package}")
    shutil.rmtree(folder, ignore_errors=True)
    download = tempfile.mkdtemp(dir=os.path.dirname(folder), prefix="dl-")
    os.chmod(download, 0o777)  # apt's sandbox user writes here
    try:
        subprocess.run(["apt-get", "download", "-qq", package], cwd=download, check=True,
                       stderr=subprocess.DEVNULL)
        deb = [f for f in os.listdir(download) if f.endswith(".deb")][0]
        os.makedirs(folder)
        patterns = ["./boot/vmlinuz-*"] + [f"./lib/modules/*/kernel/{d}/*"
                                           for d in kernel_modules.MODULE_DIRS]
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
    vmlinuz = kernel_parts(folder)[0]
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
    if guest_binaries.is_complete_elf_with_pvh(image):
        with open(out + ".tmp", "wb") as f:
            f.write(image)
        os.replace(out + ".tmp", out)
    else:
        open(out + ".none", "w").close()  # boot the compressed image


def kernel_parts(folder):
    """(image to boot, kernel version, modules folder) of a fetched kernel."""
    boot = os.path.join(folder, "boot")
    vmlinuz = os.path.join(boot, [f for f in os.listdir(boot) if f.startswith("vmlinuz-")][0])
    if os.path.exists(os.path.join(folder, "vmlinux")):
        vmlinuz = os.path.join(folder, "vmlinux")
    kver = os.listdir(os.path.join(folder, "lib", "modules"))[0]
    return vmlinuz, kver, os.path.join(folder, "lib", "modules", kver)
