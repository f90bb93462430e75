"""Checks of the VM harness's readers, run with the unit tests: QEMU's trace split per step,
the guest's report, the steps script. Boots nothing; the trace lines are QEMU 7.2's."""

import base64
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmlib  # noqa: E402  (puts the harness's parts on the path)
import guest_results  # noqa: E402
import initramfs  # noqa: E402
import qemu_trace  # noqa: E402
from qemu_trace import AtaCommand  # noqa: E402


def fis(command, features=0, count=0, port="0x55f352849600"):
    """A handle_cmd_fis_dump event of a register FIS, as QEMU prints it (two of its rows)."""
    return (f"handle_cmd_fis_dump ahci({port})[0]: FIS:\n"
            f"0x00: 27 80 {command:02x} {features:02x} 00 00 00 40 00 00 00 00 {count:02x} 00 00 08 \n"
            "0x10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n\n")


def exec_cmd(command, state="0x55f35284c8b0"):
    return f"ide_exec_cmd IDE exec cmd: bus 0x55f35284c828; state {state}; cmd 0x{command:02x}\n"


def mark(value):
    return f"parallel_ioport_write write [SW] addr 0x00 val 0x{value:02x}\n"


def port(offset, name, value, state="0x561cfe0a2118"):
    return (f"ide_ioport_write IDE PIO wr @ 0x1f{offset} ({name}); val 0x{value:02x}; "
            f"bus 0x561cfe0a2090 IDEState {state}\n")


class AhciTrace(unittest.TestCase):
    def test_commands_fall_into_the_step_between_its_marks(self):
        text = (fis(0x60, 0x08) + exec_cmd(0x60)  # the kernel's own read, before any step
                + mark(1) + fis(0xEC, count=1) + exec_cmd(0xEC) + mark(0)
                + fis(0xE7) + exec_cmd(0xE7)  # between steps: the kernel's flush
                + mark(2) + fis(0xEC, count=1) + exec_cmd(0xEC)
                + fis(0xEF, 0x05, 0xC8) + exec_cmd(0xEF) + mark(0))
        self.assertEqual(qemu_trace.parse_trace(text), [
            (None, AtaCommand("0x55f35284c8b0", 0x60, 0x08, 0)),
            (1, AtaCommand("0x55f35284c8b0", 0xEC, 0, 1)),
            (None, AtaCommand("0x55f35284c8b0", 0xE7, 0, 0)),
            (2, AtaCommand("0x55f35284c8b0", 0xEC, 0, 1)),
            (2, AtaCommand("0x55f35284c8b0", 0xEF, 0x05, 0xC8)),
        ])

    def test_a_mark_out_of_sequence_is_not_a_step(self):
        # The kernel's parallel port driver probes the data register with its own values.
        text = mark(0x55) + exec_cmd(0xEC) + mark(1) + exec_cmd(0xEC) + mark(3) + exec_cmd(0xB0)
        self.assertEqual([s for s, _ in qemu_trace.parse_trace(text)], [None, 1, None])

    def test_a_fis_of_another_command_lends_no_registers(self):
        text = mark(1) + fis(0xEC, count=1) + exec_cmd(0xB0)
        ((step, command),) = qemu_trace.parse_trace(text)
        self.assertEqual((command.features, command.count), (None, None))
        self.assertEqual(command.text(), "b0/??")


class PiixTrace(unittest.TestCase):
    def test_registers_are_the_task_file_written_before_the_command(self):
        text = (mark(1) + port(1, "Features", 0xDA) + port(2, "Sector Count", 0x00)
                + port(7, "Command", 0xB0) + exec_cmd(0xB0, "0x561cfe0a2118")
                # the next command rewrites only Features: the count written before stays
                + port(1, "Features", 0xD0) + exec_cmd(0xB0, "0x561cfe0a2118") + mark(0))
        commands = [c for _, c in qemu_trace.parse_trace(text)]
        self.assertEqual([(c.text(), c.count) for c in commands], [("b0/da", 0), ("b0/d0", 0)])

    def test_each_disk_keeps_its_own_task_file(self):
        text = (port(1, "Features", 0x05, "0xa") + port(2, "Sector Count", 0x80, "0xa")
                + port(1, "Features", 0x85, "0xb") + exec_cmd(0xEF, "0xa") + exec_cmd(0xEF, "0xb"))
        commands = [c for _, c in qemu_trace.parse_trace(text)]
        self.assertEqual([(c.device, c.features, c.count) for c in commands],
                         [("0xa", 0x05, 0x80), ("0xb", 0x85, None)])


def report(*lines):
    return "\r\n".join(lines) + "\r\n"


def b64(data):
    return base64.b64encode(data).decode()


class GuestReport(unittest.TestCase):
    STEPS = [vmlib.Step("stat", ["kestrune", "-stat"]), vmlib.Step("peer", ["hdparm", "-B", "/dev/sda"])]

    def test_steps_with_their_output_exit_code_time_and_commands(self):
        long_output = bytes(range(256)) * 3  # base64 wraps it over several lines
        encoded = b64(long_output)
        text = report("@@drive sda KSD01", "@@drive sdb KSD00",
                      "@@step 1 0 8 stat", "@@out", encoded[:76], encoded[76:], "@@err", "@@end",
                      "@@step 2 22 105 peer", "@@out", "@@err", b64(b"bad\n"), "@@end", "@@done")
        trace = [(None, AtaCommand("0x1", 0x60)), (1, AtaCommand("0x1", 0xEC)),
                 (2, AtaCommand("0x1", 0xEC)), (2, AtaCommand("0x1", 0xEF, 0x05, 0xFE))]
        result = guest_results.parse_results(text, trace, self.STEPS)
        self.assertEqual(result.drives, ["KSD01", "KSD00"])
        self.assertIsNone(result.fatal)
        stat, peer = result.steps
        self.assertEqual((stat.name, stat.rc, stat.seconds, stat.stdout, stat.stderr),
                         ("stat", 0, 0.08, long_output, b""))
        self.assertEqual(stat.argv, ["kestrune", "-stat"])
        self.assertEqual([c.command for c in stat.commands], [0xEC])
        self.assertEqual((peer.rc, peer.seconds, peer.stdout, peer.stderr), (22, 1.05, b"", b"bad\n"))
        self.assertEqual([c.command for c in peer.commands], [0xEC, 0xEF])

    def test_the_guest_complaint(self):
        text = report("@@drive sda", "@@fatal only 1 of 2 disks appeared")
        result = guest_results.parse_results(text, [], self.STEPS)
        self.assertEqual(result.drives, [""])  # a disk without a serial page
        self.assertEqual(result.fatal, "only 1 of 2 disks appeared")
        self.assertEqual(result.steps, [])

    def test_a_report_cut_short_inside_a_step_keeps_what_arrived(self):
        # QEMU killed at the boot's time limit while the guest wrote a step.
        text = report("@@step 1 0 8 stat", "@@out", b64(b"kestrune"))
        (step,) = guest_results.parse_results(text, [], self.STEPS).steps
        self.assertEqual((step.stdout, step.stderr), (b"kestrune", b""))


class StepsScript(unittest.TestCase):
    def test_every_word_is_quoted_for_the_guest_shell(self):
        script = initramfs.steps_script([vmlib.Step("a:b", ["echo", "it's", "$HOME", ""])])
        self.assertEqual(script, "step a:b 'echo' 'it'\\''s' '$HOME' ''\n")

    def test_a_disk_named_by_serial_is_looked_up_by_the_guest(self):
        script = initramfs.steps_script([vmlib.Step("s", ["kestrune", "-dsk", vmlib.DriveOf("APM1"),
                                                          vmlib.DriveOf("APM1", path=True)])])
        self.assertEqual(script, "step s 'kestrune' '-dsk' \"$(drive_number APM1)\" "
                                 "\"/dev/$(drive_name APM1)\"\n")
        with self.assertRaises(vmlib.VmError):  # it would run in the guest's shell
            initramfs.steps_script([vmlib.Step("s", [vmlib.DriveOf("x;reboot")])])

    def test_a_step_name_the_report_could_not_carry_is_refused(self):
        with self.assertRaises(vmlib.VmError):
            initramfs.steps_script([vmlib.Step("two words", ["true"])])


if __name__ == "__main__":
    unittest.main()
