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


def fis(port, head, stamp=""):
    """A command FIS dump: the first 16 bytes given, the other 112 zero."""
    rest = "".join(f"0x{offset:02x}: " + "00 " * 16 + "\n" for offset in range(0x10, 0x80, 0x10))
    return f"{stamp}handle_cmd_fis_dump {HBA}[{port}]: FIS:\n0x00: {head} \n{rest}\n"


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
        self.assertEqual([0xEF, 0xEF, 0xEF], disk_trace.commands(events, 0))  # the control FIS is none
        self.assertEqual([0xEF], disk_trace.commands(events, 1))
        self.assertEqual([None] * 6 + [1766700000.000001, 1766700000.000002], [e.time for e in events])

    def test_an_hba_reset_resets_every_port(self):
        events = disk_trace.parse(TRACE + f"ahci_reset {HBA}: HBA reset\n")
        self.assertEqual([], disk_trace.after_last_reset(events, 1))
        self.assertEqual(3, len(disk_trace.resets(events, 1)))


if __name__ == "__main__":
    unittest.main()
