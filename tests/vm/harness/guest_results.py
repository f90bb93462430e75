"""The guest's side of a boot: the steps it runs, and the reader of what guest_init.sh
reports on the second serial port (see the line formats at the top of that script)."""

import base64
import dataclasses


@dataclasses.dataclass
class Step:
    name: str
    argv: list  # the command inside the guest; binaries live in /bin; words may be DriveOf


@dataclasses.dataclass(frozen=True)
class DriveOf:
    """A word of a step that the guest fills in: the drive number (for -dsk) of the disk with
    this serial, or with path=True its /dev/sdX. The kernel names disks in the order their
    probes finish, so only the guest knows."""
    serial: str
    path: bool = False

    def __str__(self):
        return f"{'path' if self.path else 'number'}-of-{self.serial}"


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


def parse_results(text, trace, steps):
    """A BootResult from the guest's report `text`, with each step's commands taken from
    `trace` (qemu_trace.parse_trace) by step number. `drives` holds the serials reported."""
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
