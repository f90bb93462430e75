"""QEMU's trace of the AHCI disks across a whole run (many boots in one QEMU): every HBA
reset, every port reset and every command FIS with its Features and Sector Count, in order,
so that a check can ask what a disk received after an event."""

import dataclasses
import re

TRACE_EVENTS = ["handle_cmd_fis_dump", "ahci_reset_port", "ahci_reset"]
SET_FEATURES = 0xEF
APM_ENABLE, APM_DISABLE = 0x05, 0x85

_EVENT = re.compile(r"(?m)^(?:\d+@([\d.]+):)?(ahci_reset_port|ahci_reset|handle_cmd_fis_dump) "
                    r"ahci\(0x[0-9a-f]+\)(?:\[(\d+)\])?[^\n]*((?:\n0x[0-9a-f]+:[^\n]*)*)")


@dataclasses.dataclass
class Event:
    kind: str  # "hba-reset", "port-reset" or "command"
    port: int = None
    command: int = None
    features: int = None
    count: int = None
    time: float = None  # the host's clock when QEMU logged it, where the line has a stamp

    def is_apm_set(self):
        return self.kind == "command" and self.command == SET_FEATURES \
            and self.features in (APM_ENABLE, APM_DISABLE)


def parse(text):
    """The trace's events in order. A register FIS (27h) holds the command at byte 2,
    Features at 3 and Sector Count at 12."""
    events = []
    for match in _EVENT.finditer(text):
        stamp, name, port = match.group(1), match.group(2), match.group(3)
        port = None if port is None else int(port)
        stamp = None if stamp is None else float(stamp)
        if name == "ahci_reset":
            events.append(Event("hba-reset", time=stamp))
        elif name == "ahci_reset_port":
            events.append(Event("port-reset", port, time=stamp))
        else:
            fis = bytes(int(b, 16) for line in match.group(4).splitlines()[1:]
                        for b in line.split(":", 1)[1].split())
            if len(fis) >= 13 and fis[0] == 0x27 and fis[1] & 0x80:  # a command, not control
                events.append(Event("command", port, fis[2], fis[3], fis[12], stamp))
    return events


def after_last_reset(events, port):
    """The events after the last reset of `port` (its own or the HBA's)."""
    last = -1
    for index, event in enumerate(events):
        if event.kind == "hba-reset" or (event.kind == "port-reset" and event.port == port):
            last = index
    return events[last + 1:]


def resets(events, port):
    return [e for e in events if e.kind == "hba-reset" or (e.kind == "port-reset" and e.port == port)]


def commands(events, port):
    """The command codes the disk on `port` received, in order."""
    return [e.command for e in events if e.kind == "command" and e.port == port]


def apm_sets(events, port):
    """(Features, Sector Count) of each APM SET FEATURES the disk on `port` received."""
    return [(e.features, e.count) for e in events if e.port == port and e.is_apm_set()]
