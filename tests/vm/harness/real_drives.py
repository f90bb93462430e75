"""Three real drives' blocks (drives/*.txt): IDENTIFY DEVICE, the SMART RETURN STATUS
verdict and SMART READ DATA, for the patched disk to replay (identify-file, smart-file).

A file holds "# IDENTIFY DEVICE" and 32 lines of 8 words (each word's value in hex), the
"# SMART RETURN STATUS: ..." verdict, "# SMART READ DATA" and 32 lines of 16 bytes."""

import dataclasses
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVES = os.path.join(HERE, "..", "data", "drives")
sys.path.insert(0, os.path.join(HERE, "..", "..", "lib"))
import identify_block  # noqa: E402


@dataclasses.dataclass
class RealDrive:
    name: str
    identify: bytes  # 512 bytes, as the drive sends them (each word little-endian)
    smart_data: bytes  # 512 bytes
    failing: bool  # SMART RETURN STATUS says a threshold is exceeded

    def word(self, index):
        return identify_block.word(self.identify, index)


def parse(name, text):
    identify, smart, failing, section = bytearray(), bytearray(), None, None
    for line in text.splitlines():
        if line.startswith("# IDENTIFY DEVICE"):
            section = identify
        elif line.startswith("# SMART RETURN STATUS"):
            failing, section = "threshold exceeded" in line and "no threshold" not in line, None
        elif line.startswith("# SMART READ DATA"):
            section = smart
        elif line.strip() and section is identify:
            for word in line.split():
                identify += int(word, 16).to_bytes(2, "little")
        elif line.strip() and section is smart:
            smart += bytes(int(b, 16) for b in line.split())
    if len(identify) != 512 or len(smart) != 512 or failing is None:
        raise ValueError(f"{name}: IDENTIFY {len(identify)} bytes, SMART data {len(smart)}, "
                         f"verdict {'missing' if failing is None else 'read'}")
    return RealDrive(name, bytes(identify), bytes(smart), failing)


def load_all():
    drives = []
    for file_name in sorted(os.listdir(DRIVES)):
        if file_name.endswith(".txt"):
            with open(os.path.join(DRIVES, file_name)) as f:
                drives.append(parse(file_name[:-4], f.read()))
    return drives


def write_blocks(drive, folder):
    """The drive's two blocks as files in `folder`; returns the ide-hd properties that
    replay them (and its verdict)."""
    paths = {}
    for kind, block in (("identify", drive.identify), ("smart", drive.smart_data)):
        paths[kind] = os.path.join(folder, f"{drive.name}.{kind}")
        with open(paths[kind], "wb") as f:
            f.write(block)
    properties = {"identify-file": paths["identify"], "smart-file": paths["smart"]}
    if drive.failing:
        properties["smart-failing"] = "on"
    return properties
