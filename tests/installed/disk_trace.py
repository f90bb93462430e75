"""QEMU's trace of the AHCI disks across a whole run (many boots in one QEMU): every HBA
reset, every port reset and every command FIS with its Features and Sector Count, in order,
so that a check can ask what a disk received after an event.

A disk is its controller and its port: `(controller, port)`, the controller an index into a
list of the controllers' addresses in the trace (`controllers`; QEMU resets them at start in
no fixed order, so Machine learns the list from a command sent to a known disk); without the
list, they are numbered in the order the trace first names them. A bare port number means
controller 0's."""

import dataclasses
import re

TRACE_EVENTS = ["handle_cmd_fis_dump", "ahci_reset_port", "ahci_reset"]
SET_FEATURES = 0xEF
APM_ENABLE, APM_DISABLE = 0x05, 0x85

_EVENT = re.compile(r"(?m)^(?:\d+@([\d.]+):)?(ahci_reset_port|ahci_reset|handle_cmd_fis_dump) "
                    r"ahci\((0x[0-9a-f]+)\)(?:\[(\d+)\])?[^\n]*((?:\n0x[0-9a-f]+:[^\n]*)*)")
_CONTROLLER = re.compile(r"\bahci\((0x[0-9a-f]+)\)")


@dataclasses.dataclass
class Event:
    kind: str  # "hba-reset", "port-reset" or "command"
    port: int = None  # None for an HBA reset
    command: int = None
    features: int = None
    count: int = None
    controller: int = 0
    time: float = None  # the host's clock when QEMU logged it, where the line has a stamp

    def is_apm_set(self):
        return self.kind == "command" and self.command == SET_FEATURES \
            and self.features in (APM_ENABLE, APM_DISABLE)


def learn_controllers(text, controllers):
    """Adds to `controllers` (addresses in order) each new controller that `text` names."""
    for address in _CONTROLLER.findall(text):
        if address not in controllers:
            controllers.append(address)
    return controllers


def command_controllers(text, command):
    """The controller address of each command FIS with Command `command` in `text`."""
    return [match.group(3) for match in _EVENT.finditer(text) if match.group(2) == "handle_cmd_fis_dump"
            and re.search(rf"\n0x00: 27 [89a-f][0-9a-f] {command:02x} ", match.group(5))]


def parse(text, controllers=None):
    """The trace's events in order. A register FIS (27h) holds the command at byte 2,
    Features at 3 and Sector Count at 12. `controllers`: the addresses known from earlier
    in the trace (learn_controllers), so that a part of it numbers them as the whole does;
    without it they are numbered in the order `text` names them."""
    known = learn_controllers(text, list(controllers or []))
    events = []
    for match in _EVENT.finditer(text):
        stamp, name, port = match.group(1), match.group(2), match.group(4)
        controller = known.index(match.group(3))
        port = None if port is None else int(port)
        stamp = None if stamp is None else float(stamp)
        if name == "ahci_reset":
            events.append(Event("hba-reset", controller=controller, time=stamp))
        elif name == "ahci_reset_port":
            events.append(Event("port-reset", port, controller=controller, time=stamp))
        else:
            fis = bytes(int(b, 16) for line in match.group(5).splitlines()[1:]
                        for b in line.split(":", 1)[1].split())
            if len(fis) >= 13 and fis[0] == 0x27 and fis[1] & 0x80:  # a command, not control
                events.append(Event("command", port, fis[2], fis[3], fis[12], controller, stamp))
    return events


def _disk(disk):
    return disk if isinstance(disk, tuple) else (0, disk)


def _resets(event, disk):
    controller, port = _disk(disk)
    return event.controller == controller and (
        event.kind == "hba-reset" or (event.kind == "port-reset" and event.port == port))


def _on(event, disk):
    return (event.controller, event.port) == _disk(disk)


def after_last_reset(events, disk):
    """The events after the last reset of `disk` (its port's own or its HBA's)."""
    last = -1
    for index, event in enumerate(events):
        if _resets(event, disk):
            last = index
    return events[last + 1:]


def resets(events, disk):
    return [e for e in events if _resets(e, disk)]


def apm_sets(events, disk):
    """(Features, Sector Count) of each APM SET FEATURES `disk` received."""
    return [(e.features, e.count) for e in events if _on(e, disk) and e.is_apm_set()]


def commands(events, disk):
    """(Command, Features) of every command `disk` received, in order."""
    return [(e.command, e.features) for e in events if _on(e, disk) and e.kind == "command"]


def command_codes(events, disk):
    """The command codes `disk` received, in order."""
    return [command for command, _ in commands(events, disk)]
