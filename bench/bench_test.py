"""Quick checks of the benchmark's readers, run with the unit tests: the strace summary,
the timer's lines, the ATA command text and the guest steps. Boots nothing."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import vmlib  # noqa: E402  (bench puts the VM harness on the path)

# strace 6.1, `strace -f -c` of the tool on an absent drive: the errors column is blank on
# most lines, and the total line has it.
STRACE_SUMMARY = """\
% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
  0.00    0.000000           0         4           read
  0.00    0.000000           0         1           write
 41.18    0.000007           7        22           mmap
  0.00    0.000000           0         3           brk
  0.00    0.000000           0         1         1 ioctl
  0.00    0.000000           0         6         1 openat
------ ----------- ----------- --------- --------- ----------------
100.00    0.000017           0        37         2 total
"""


class StraceSummary(unittest.TestCase):
    def test_total_and_calls_whether_or_not_the_errors_column_is_filled(self):
        self.assertEqual(bench.strace_total(STRACE_SUMMARY), 37)
        self.assertEqual(bench.strace_calls(STRACE_SUMMARY),
                         {"read": 4, "write": 1, "mmap": 22, "brk": 3, "ioctl": 1, "openat": 6})

    def test_no_summary_is_no_figure(self):
        self.assertIsNone(bench.strace_total("strace: exec: No such file or directory\n"))

    def test_calls_beyond_the_baseline_only_counts_the_surplus(self):
        baseline = {"read": 4, "mmap": 20, "openat": 6, "execve": 1}
        self.assertEqual(bench.calls_beyond(bench.strace_calls(STRACE_SUMMARY), baseline),
                         "brk 3, ioctl 1, mmap 2, write 1")
        self.assertEqual(bench.calls_beyond(baseline, baseline), "-")


class TimerLines(unittest.TestCase):
    def test_runs_grouped_by_command_in_order(self):
        out = b"run smart 1 1500 3000 0\nrun empty 1 900 1000 0\nrun smart 2 1400 3010 0\n"
        self.assertEqual(bench.parse_timing(out), {"smart": [(1500, 3000, 0), (1400, 3010, 0)],
                                                   "empty": [(900, 1000, 0)]})

    def test_a_failed_fork_stops_the_benchmark(self):
        with self.assertRaises(RuntimeError):
            bench.parse_timing(b"run a 1 5 5 0\nerror a 2 fork or wait failed\n")


class GuestSteps(unittest.TestCase):
    def test_every_run_is_traced_straced_and_timed_in_one_loop(self):
        steps = bench.guest_steps(["kestrune", "k2"], 7)
        names = [s.name for s in steps]
        self.assertEqual(len(names), len(set(names)), "step names must be unique")
        self.assertTrue(all(len(s.argv) > 0 for s in steps))
        timing = steps[-1]
        self.assertEqual(timing.argv[:2], ["/bin/spawn_timer", "7"])
        timed = [timing.argv[i + 1] for i, a in enumerate(timing.argv) if a == "--"]
        # The peers run once per boot; each build of the tool runs every one of its actions.
        self.assertEqual(timed.count("smartctl_-H_-A"), 1)
        self.assertIn("k2_-smart", timed)
        self.assertIn("ata:k2_-smart", names)
        self.assertIn(["/bin/k2", "-smart", "-fast"], [s.argv for s in steps])
        self.assertEqual(len(timed), 12 + 5)  # every row once, and the 5 tool rows again for k2

    def test_opcodes_name_the_smart_subcommand(self):
        step = vmlib.StepResult("s", [], 0, b"", b"", [
            vmlib.AtaCommand("0x1", 0xEC), vmlib.AtaCommand("0x1", 0xB0, 0xDA, 0),
            vmlib.AtaCommand("0x1", 0xEF, 0x05, 0x80)], 0.0)
        self.assertEqual(bench.opcodes(step), "ec b0/da ef")


if __name__ == "__main__":
    unittest.main()
