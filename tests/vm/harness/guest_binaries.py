"""Executables for the guest: each one with the shared libraries it loads, and the check
that an unpacked kernel image is an ELF file QEMU can enter directly."""

import os
import re
import shutil
import subprocess


def copy_with_libraries(binary, root, dest):
    """Copies `binary` to `dest` under `root`, and every library ldd lists at its own path."""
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


def is_complete_elf_with_pvh(image):
    """True for a whole 64-bit ELF image that carries a PVH entry point."""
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
