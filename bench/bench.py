"""Speed and footprint of kestrune against smartctl and hdparm, side by side.

Host part: binary size and linked libraries, instructions per run (callgrind) and system
calls (strace) of the paths that need no drive. Guest part, in one boot of the end-to-end
harness with one emulated AHCI disk: the ATA commands the disk received per action (QEMU's
trace), system calls per run (strace in the guest), and wall time and peak resident memory
of many interleaved runs (spawn_timer). Prints one table in Markdown; each figure's column
says how it was obtained. Raw figures land in the work folder as results.json.

Usage: bench.py --tool PATH --empty PATH --timer PATH [--variant NAME=PATH]... [--rounds N]
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "vm", "harness"))
import vmlib  # noqa: E402
from host_figures import (calls_beyond, host_rows, run, size_rows, strace_calls,  # noqa: E402
                          strace_total)

DISK = "/dev/sda"  # inside the guest only
SMARTCTL, HDPARM = "/usr/sbin/smartctl", "/usr/sbin/hdparm"

# Every action as the tool runs it, and the peers' ways to do the same. -fast: no key wait
# and no three-second pause, so a run is the work and nothing else.
ACTIONS = [
    # (row name, guest argv with "@tool" for the tool under test, compared with)
    ("kestrune -smart", ["@tool", "-smart", "-fast"], "smartctl -H -A"),
    ("smartctl -H -A", ["/bin/smartctl", "-H", "-A", DISK], None),
    ("kestrune -stat", ["@tool", "-stat", "-fast"], "hdparm -B"),
    ("hdparm -B", ["/bin/hdparm", "-B", DISK], None),
    ("kestrune -ena 128", ["@tool", "-ena", "128", "-fast"], "hdparm -B 128"),
    ("hdparm -B 128", ["/bin/hdparm", "-B", "128", DISK], None),
    ("smartctl -s apm,128", ["/bin/smartctl", "-s", "apm,128", DISK], None),
    ("kestrune -dis", ["@tool", "-dis", "-fast"], "hdparm -B 255"),
    ("hdparm -B 255", ["/bin/hdparm", "-B", "255", DISK], None),
    ("smartctl -s apm,off", ["/bin/smartctl", "-s", "apm,off", DISK], None),
    ("kestrune start-up", ["@tool", "-fast"], "empty program"),
    ("empty program", ["/bin/empty"], None),
]
# The second comparison of -ena and -dis, shown in the same ratio column.
SECOND_PEER = {"kestrune -ena 128": "smartctl -s apm,128", "kestrune -dis": "smartctl -s apm,off"}
# The guest's disk: the patched QEMU's disk with APM at level 128 (tests/vm/data/qemu), so -ena
# and -dis send real SET FEATURES and the disk changes its APM words.
BENCH_DISK = {"apm": "on", "apm-level": 128}
TARGETS = {
    "kestrune -smart": (1 / 3, "at most 1/3 of smartctl -H -A"),
    "kestrune -stat": (1.0, "no slower than hdparm -B"),
    "kestrune start-up": (1.25, "within 1.25x the empty program"),
}


def log(message):
    print(f"[bench] {message}", file=sys.stderr, flush=True)


# ------------------------------------------------------------------------------ guest part


def tool_argv(argv, tool_name):
    return [f"/bin/{tool_name}" if a == "@tool" else a for a in argv]


def guest_steps(tools, rounds):
    """One step per action for its ATA commands, one under strace, then the timing loop."""
    steps, timed = [], []
    for tool_name in tools:
        for row, argv, _ in ACTIONS:
            if "@tool" not in argv and tool_name != tools[0]:
                continue  # the peers run once per boot, not once per tool variant
            name = row_name(row, tool_name)
            guest = tool_argv(argv, tool_name)
            steps.append(vmlib.Step("ata:" + slug(name), guest))
            steps.append(vmlib.Step("strace:" + slug(name), ["/bin/strace", "-f", "-c"] + guest))
            timed.append((slug(name), guest))
    timer = ["/bin/spawn_timer", str(rounds)]
    for name, guest in timed:
        timer += ["--", name] + guest
    steps.append(vmlib.Step("timing", timer))
    return steps


def row_name(row, tool_name):
    return row if tool_name == "kestrune" or not row.startswith("kestrune") else row.replace("kestrune", tool_name, 1)


def slug(name):
    return re.sub(r"[^A-Za-z0-9_.+=-]+", "_", name)


def opcodes(step):
    return " ".join(c.text() for c in step.commands)


def parse_timing(stdout):
    runs = {}
    for line in stdout.decode().splitlines():
        words = line.split()
        if words and words[0] == "run":
            runs.setdefault(words[1], []).append((int(words[3]), int(words[4]), int(words[5])))
        elif words and words[0] == "error":
            raise RuntimeError(f"spawn_timer: {line}")
    return runs


# ----------------------------------------------------------------------------------- table


def ratio_text(value, target):
    if value is None:
        return ""
    text = f"{value:.2f}"
    if target is not None:
        text += " (target met)" if value <= target[0] else " (target missed)"
    return text


def markdown(rows, header):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--empty", required=True)
    parser.add_argument("--timer", required=True)
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME=PATH: another build of the tool, measured in the same boot")
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--kernel", default="6.1", choices=sorted(vmlib.KERNEL_META))
    parser.add_argument("--work", default=os.path.join(REPO, "build", "bench", "results"))
    return parser.parse_args(argv)


def tool_builds(tool, variants):
    """{name: path} of the builds measured: the tool first, then each NAME=PATH variant."""
    tools = {"kestrune": os.path.abspath(tool)}
    for variant in variants:
        name, _, path = variant.partition("=")
        tools[name] = os.path.abspath(path)
    return tools


def run_guest(tools, args):
    """One boot with every guest step; returns (BootResult, the timer's runs)."""
    steps = guest_steps(list(tools), args.rounds)
    binaries = dict(tools)
    binaries.update({"empty": args.empty, "spawn_timer": args.timer, "strace": shutil.which("strace")})
    log(f"guest: one boot, {len(steps)} steps, {args.rounds} interleaved rounds")
    result = vmlib.boot(args.kernel, [vmlib.Disk("ahci", properties=dict(BENCH_DISK))], steps, binaries=binaries,
                        timeout=1800, name="bench")
    return result, parse_timing(result.step("timing").stdout)


def failed_steps(result):
    return [s.name for s in result.steps
            if s.name != "timing" and s.rc != 0 and not s.name.startswith("strace:")]


def measure(result, runs, names):
    """{row name: figures} for every action of every build, from one boot's steps."""
    measured = {}
    for tool_name in names:
        for row, argv, peer in ACTIONS:
            if "@tool" not in argv and tool_name != names[0]:
                continue
            name = row_name(row, tool_name)
            key = slug(name)
            walls = [w for w, _, _ in runs[key]]
            summary = result.step("strace:" + key).stderr.decode(errors="replace")
            measured[name] = {
                "row": row,
                "peer": peer,
                "commands": opcodes(result.step("ata:" + key)),
                "syscalls": strace_total(summary),
                "calls": strace_calls(summary),
                "wall_ms": statistics.median(walls) / 1e6,
                "wall_min_ms": min(walls) / 1e6,
                "wall_max_ms": max(walls) / 1e6,
                "maxrss_kb": statistics.median(r for _, r, _ in runs[key]),
                "exit": sorted({s for _, _, s in runs[key]}),
                "runs": len(walls),
            }
    return measured


def guest_rows(measured):
    rows = []
    for name, m in measured.items():
        ratios = []
        for peer in filter(None, [m["peer"], SECOND_PEER.get(m["row"])]):
            target = TARGETS.get(m["row"]) if peer == m["peer"] else None
            ratios.append(f"{ratio_text(m['wall_ms'] / measured[peer]['wall_ms'], target)} vs {peer}")
        count = len(m["commands"].split())
        rows.append([name, f"{count}: {m['commands'] or '-'}", f"{m['wall_ms']:.2f}",
                     f"{m['wall_min_ms']:.2f}..{m['wall_max_ms']:.2f}", "; ".join(ratios),
                     m["syscalls"], calls_beyond(m["calls"], measured["empty program"]["calls"]),
                     m["maxrss_kb"]])
    return rows


def target_lines(measured):
    lines = []
    for name, m in measured.items():
        target = TARGETS.get(m["row"])
        if target:
            value = m["wall_ms"] / measured[m["peer"]]["wall_ms"]
            verdict = "met" if value <= target[0] else "missed"
            lines.append(f"- {name}: {value:.2f}, {target[1]}: {verdict}")
    return lines


def machine_text(kernel):
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = re.search(r"^model name\s*:\s*(.+)$", f.read(), re.M).group(1).strip()
    except (OSError, AttributeError):
        pass
    qemu = run([vmlib.qemu_build.qemu_binary(), "--version"], text=True).stdout.splitlines()[0]
    return (f"{platform.machine()} host, {os.cpu_count()} cores, {cpu}; guest: Debian kernel "
            f"{kernel} in {qemu}, with tests/vm/data/qemu's patch (-accel tcg, 1 vCPU, AHCI disk "
            f"with APM at 128)")


def method_lines(rounds, measured):
    """How each figure was obtained, and the notes the figures call for."""
    text = ["How each figure was obtained:",
            "- ATA commands: QEMU's `-trace ide_exec_cmd` log, split per run by marker bytes on the "
            "guest's parallel port (tests/vm/harness/vmlib.py); opcode, and /subcommand for SMART (b0).",
            f"- wall ms: bench/spawn_timer.c in the guest, CLOCK_MONOTONIC around fork, execv and "
            f"wait4 of each run, standard streams on /dev/null; {rounds} rounds after one "
            f"warm-up round, every command once per round, the starting command rotated each round. "
            f"Ratios are of medians; -fast on every tool run, so no key wait and no pause.",
            "- system calls: `strace -f -c` of one run in the guest (host table: on the host), "
            "the total line; it includes the execve that starts the program.",
            "- peak RSS: ru_maxrss from wait4 in the guest, median; includes the few pages of "
            "the static timer at fork, so the empty program's figure is the floor.",
            "- instructions: `valgrind --tool=callgrind` on the host, the run's total (dynamic "
            "loader included), under setsid so no terminal is there to wait on.",
            "- binaries: file size, size after `strip`, `size` sections, `readelf -d` NEEDED."]
    text += ["- the disk: QEMU's AHCI disk with the APM feature set at level 128 (our patch of "
             "QEMU, tests/vm/data/qemu), so -ena 128 and -dis are real SET FEATURES (ef) that change "
             "its APM words; the timed runs alternate them with the peers' own APM changes."]
    statuses = [f"{name} {m['exit']}" for name, m in measured.items() if m["exit"] != [0]]
    if statuses:
        text += ["- exit statuses of the timed runs other than 0: " + "; ".join(statuses)]
    return text


def table_text(title, measured, guest, host, sizes_table, rounds, failed):
    text = [title, ""]
    text += ["Inside the guest, one boot (medians of interleaved runs)", "",
             markdown(guest, ["run", "ATA commands the disk received", "wall ms (median)",
                              "wall ms (min..max)", "wall-time ratio", "system calls",
                              "beyond the empty program's", "peak RSS KiB"]), ""]
    text += ["Targets (ratios of medians):", ""] + target_lines(measured) + [""]
    text += ["On the host: paths that need no drive", "",
             markdown(host, ["run", "instructions (callgrind)", "system calls (strace -c -f)",
                             "beyond the empty program's"]), ""]
    text += ["Binaries", "", markdown(sizes_table, ["binary", "bytes", "stripped", "text", "data", "bss",
                                                    "shared libraries (NEEDED)"]), ""]
    text += method_lines(rounds, measured)
    if failed:
        text += ["", "Steps that exited non-zero: " + ", ".join(failed)]
    return "\n".join(text) + "\n"


def main(argv):
    args = parse_arguments(argv)
    os.makedirs(args.work, exist_ok=True)
    scratch = tempfile.mkdtemp(dir=args.work, prefix="scratch-")
    tools = tool_builds(args.tool, args.variant)

    log("host: sizes, callgrind, strace")
    binaries = dict(tools, **{"empty program": args.empty, "smartctl": SMARTCTL, "hdparm": HDPARM})
    sizes_table = size_rows(binaries, scratch)
    host = host_rows(tools, args.empty, scratch)

    result, runs = run_guest(tools, args)
    measured = measure(result, runs, list(tools))

    now = datetime.datetime.now(datetime.timezone.utc)
    machine = machine_text(args.kernel)
    table = table_text(f"kestrune benchmark, {now:%Y-%m-%d %H:%M} UTC; {machine}", measured,
                       guest_rows(measured), host, sizes_table, args.rounds, failed_steps(result))
    with open(os.path.join(args.work, "table.md"), "w") as f:
        f.write(table)
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump({"date": now.isoformat(), "machine": machine, "rounds": args.rounds,
                   "guest": measured, "host": host, "binaries": sizes_table,
                   "runs": runs}, f, indent=1)
    shutil.rmtree(scratch, ignore_errors=True)
    sys.stdout.write(table)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except vmlib.VmError as error:
        print(f"bench: {error}", file=sys.stderr)
        sys.exit(2)
