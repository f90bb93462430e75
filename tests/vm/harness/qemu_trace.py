"""QEMU's trace of the emulated disks: which ATA command each disk received, with its
Features and Sector Count where the trace has them, and the guest step it belongs to.

The guest writes the step's number to the parallel port before a step and 0 after it;
QEMU traces those writes in the same log (parallel_ioport_write), so the commands between
two marks are the step's. PIIX commands get their registers from the task file writes
before them (ide_ioport_write); AHCI ones from the command FIS dumped just before
(handle_cmd_fis_dump)."""

import dataclasses
import re

# The trace events boot() asks QEMU for.
TRACE_EVENTS = ["ide_exec_cmd", "parallel_ioport_write", "ide_ioport_write", "handle_cmd_fis_dump"]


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


_EVENT = re.compile(r"(parallel_ioport_write[^\n]*|ide_exec_cmd[^\n]*|ide_ioport_write[^\n]*"
                    r"|handle_cmd_fis_dump[^\n]*(?:\n0x[0-9a-f]+:[^\n]*)*)")
_EXEC = re.compile(r"ide_exec_cmd IDE exec cmd: bus (0x[0-9a-f]+|\(nil\)); "
                   r"state (0x[0-9a-f]+|\(nil\)); cmd (0x[0-9a-f]+)")
_MARK = re.compile(r"parallel_ioport_write .*addr 0x0+ val 0x([0-9a-f]+)")
_PORT = re.compile(r"ide_ioport_write IDE PIO wr @ (0x[0-9a-f]+) \([^)]*\); val (0x[0-9a-f]+); "
                   r"bus (0x[0-9a-f]+) IDEState (0x[0-9a-f]+)")


def parse_trace(text):
    """The trace as a list of (step number or None, AtaCommand), in the order received."""
    step, next_step = None, 1  # the kernel's own probe of the port writes other values
    registers = {}  # IDEState -> {port offset: value}, the PIIX task file as written
    fis = None  # the last command FIS an AHCI port handed over
    commands = []
    for event in (match.group(0) for match in _EVENT.finditer(text)):
        mark = _MARK.match(event)
        if mark:
            value = int(mark.group(1), 16)
            if value == next_step:
                step, next_step = value, value + 1
            else:
                step = None
            continue
        port = _PORT.match(event)
        if port:
            registers.setdefault(port.group(4), {})[int(port.group(1), 16) & 7] = int(port.group(2), 16)
            continue
        if event.startswith("handle_cmd_fis_dump"):
            fis = bytes(int(b, 16) for line in event.splitlines()[1:] for b in line.split(":")[1].split())
            continue
        run = _EXEC.match(event)
        if run:
            state = run.group(2)
            command = AtaCommand(device=state, command=int(run.group(3), 16))
            # Register FIS (27h): command at byte 2, Features 3, Sector Count 12.
            if fis is not None and len(fis) >= 13 and fis[2] == command.command:
                command.features, command.count = fis[3], fis[12]
            elif state in registers:
                command.features, command.count = registers[state].get(1), registers[state].get(2)
            fis = None
            commands.append((step, command))
    return commands
