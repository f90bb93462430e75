"""The kernel modules the guest loads: the wanted ones and their dependencies, in order."""

import os
import re
import shutil
import subprocess

from vm_common import run

# What the guest needs to see SATA disks (and the LSI controller's SCSI disks) as /dev/sdX;
# the rest comes from each module's "depends" field. The generic CRC providers are soft
# dependencies that nothing names.
WANTED_MODULES = ["ahci", "ata_piix", "sym53c8xx", "sd_mod", "crct10dif_generic",
                  "crc64_rocksoft_generic"]
MODULE_DIRS = ["drivers/ata", "drivers/scsi", "lib", "block", "crypto", "arch/x86/crypto"]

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
        depends = run(["modinfo", "-F", "depends", files[name]]).strip()
        for dependency in filter(None, depends.split(",")):
            visit(dependency)
        order.append(name)

    for wanted in WANTED_MODULES:
        visit(wanted)
    return [(name, files[name]) for name in order]


def install_modules(modules_root, folder):
    """Writes the modules in load order to `folder` as plain NAME.ko files (busybox's insmod
    takes no compressed ones) and their names to `folder`/load-order; returns the order."""
    order = module_load_order(modules_root)
    for name, path in order:
        target = os.path.join(folder, name + ".ko")
        unpacker = MODULE_UNPACKERS.get(os.path.splitext(path)[1])
        if unpacker:
            with open(target, "wb") as f:
                subprocess.run([unpacker, "-dc", path], stdout=f, check=True)
        else:
            shutil.copy2(path, target)
    with open(os.path.join(folder, "load-order"), "w") as f:
        f.write("\n".join(name for name, _ in order) + "\n")
    return [name for name, _ in order]
