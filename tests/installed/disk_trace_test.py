"""The reader of QEMU's AHCI trace on lines as QEMU 7.2 writes them: what it finds decides
whether an event was followed by SET FEATURES, so a missed or misplaced command would let a
case pass without proof."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import disk_trace  # noqa: E402

HBA = "ahci(0x55d841f38e70)"


SECOND = "ahci(0x55d841f51230)"


def fis(port, head, stamp="", hba=HBA):
    """A command FIS dump: the first 16 bytes given, the other 112 zero."""
    rest = "".join(f"0x{offset:02x}: " + "00 " * 16 + "\n" for offset in range(0x10, 0x80, 0x10))
    return f"{stamp}handle_cmd_fis_dump {hba}[{port}]: FIS:\n0x00: {head} \n{rest}\n"


TRACE = "".join([
    f"ahci_reset {HBA}: HBA reset\n",
    f"ahci_reset_port {HBA}[0]: reset port\n",
    f"ahci_reset_port {HBA}[1]: reset port\n",
    fis(0, "27 80 ef 05 00 00 00 00 00 00 00 00 80 00 00 08"),  # APM level 128
    fis(1, "27 80 ef 85 00 00 00 00 00 00 00 00 00 00 00 08"),  # APM off
    fis(0, "27 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04"),  # a control FIS (SRST), no command
    f"ahci_reset_port {HBA}[0]: reset port\n",
    fis(0, "27 80 ef 03 00 00 00 00 00 00 00 00 45 00 00 08", "4242@1766700000.000001:"),
    fis(0, "27 80 ef 05 00 00 00 00 00 00 00 00 c8 00 00 08", "4242@1766700000.000002:"),
])


class TraceTest(unittest.TestCase):
    def test_every_reset_and_command_in_order(self):
        kinds = [(e.kind, e.port, e.command, e.features, e.count) for e in disk_trace.parse(TRACE)]
        self.assertEqual([("hba-reset", None, None, None, None), ("port-reset", 0, None, None, None),
                          ("port-reset", 1, None, None, None), ("command", 0, 0xEF, 0x05, 0x80),
                          ("command", 1, 0xEF, 0x85, 0x00), ("port-reset", 0, None, None, None),
                          ("command", 0, 0xEF, 0x03, 0x45), ("command", 0, 0xEF, 0x05, 0xC8)], kinds)

    def test_after_the_last_reset_of_each_port(self):
        events = disk_trace.parse(TRACE)
        cases = [  # (port, its APM SET FEATURES in the whole trace, after its last reset)
            (0, [(0x05, 0x80), (0x05, 0xC8)], [(0x05, 0xC8)]),
            (1, [(0x85, 0x00)], [(0x85, 0x00)]),  # port 0's reset is not port 1's
            (2, [], []),
        ]
        for port, whole, after in cases:
            with self.subTest(port=port):
                self.assertEqual(whole, disk_trace.apm_sets(events, port))
                self.assertEqual(after, disk_trace.apm_sets(disk_trace.after_last_reset(events, port), port))

    def test_each_commands_code_and_stamp(self):
        events = disk_trace.parse(TRACE)
        self.assertEqual([0xEF, 0xEF, 0xEF], disk_trace.command_codes(events, 0))  # the control FIS is none
        self.assertEqual([0xEF], disk_trace.command_codes(events, 1))
        self.assertEqual([None] * 6 + [1766700000.000001, 1766700000.000002], [e.time for e in events])

    def test_an_hba_reset_resets_every_port(self):
        events = disk_trace.parse(TRACE + f"ahci_reset {HBA}: HBA reset\n")
        self.assertEqual([], disk_trace.after_last_reset(events, 1))
        self.assertEqual(3, len(disk_trace.resets(events, 1)))


# Two controllers, port 0 on each: the second's disk is set to 128 and then reset; the
# first's is set to 200 after that.
TWO = "".join([
    f"ahci_reset {HBA}: HBA reset\n",
    f"ahci_reset {SECOND}: HBA reset\n",
    fis(0, "27 80 ef 05 00 00 00 00 00 00 00 00 80 00 00 08", hba=SECOND),
    f"ahci_reset_port {SECOND}[0]: reset port\n",
    fis(0, "27 80 ef 05 00 00 00 00 00 00 00 00 c8 00 00 08"),
    fis(0, "27 80 e5 00 00 00 00 00 00 00 00 00 00 00 00 08", hba=SECOND),
])


class ControllersTest(unittest.TestCase):
    def test_a_disk_is_its_controller_and_port(self):
        events = disk_trace.parse(TWO)
        cases = [  # (disk, APM SET FEATURES, after its last reset, every command)
            (0, [(0x05, 0xC8)], [(0x05, 0xC8)], [(0xEF, 0x05)]),
            ((0, 0), [(0x05, 0xC8)], [(0x05, 0xC8)], [(0xEF, 0x05)]),
            ((1, 0), [(0x05, 0x80)], [], [(0xEF, 0x05), (0xE5, 0x00)]),
        ]
        for disk, whole, after, commands in cases:
            with self.subTest(disk=disk):
                self.assertEqual(whole, disk_trace.apm_sets(events, disk))
                self.assertEqual(after, disk_trace.apm_sets(disk_trace.after_last_reset(events, disk), disk))
                self.assertEqual(commands, disk_trace.commands(events, disk))
                self.assertEqual(2 if disk == (1, 0) else 1, len(disk_trace.resets(events, disk)))

    def test_a_part_of_the_trace_numbers_controllers_as_the_whole_does(self):
        mark = TWO.index("handle_cmd_fis_dump")  # the part after both HBA resets
        known = disk_trace.learn_controllers(TWO[:mark], [])
        self.assertEqual([HBA[5:-1], SECOND[5:-1]], known)
        events = disk_trace.parse(TWO[mark:], known)
        self.assertEqual([(0x05, 0x80)], disk_trace.apm_sets(events, (1, 0)))
        self.assertEqual([(0x05, 0xC8)], disk_trace.apm_sets(events, (0, 0)))

    def test_the_controller_a_command_went_to(self):
        first, second = HBA[5:-1], SECOND[5:-1]
        for command, addresses in [(0xE5, [second]), (0xEF, [second, first]), (0xEC, [])]:
            with self.subTest(command=command):
                self.assertEqual(addresses, disk_trace.command_controllers(TWO, command))
        # Known the other way round, the same trace names the disks the other way round.
        events = disk_trace.parse(TWO, [second, first])
        self.assertEqual([(0x05, 0x80)], disk_trace.apm_sets(events, (0, 0)))


if __name__ == "__main__":
    unittest.main()
