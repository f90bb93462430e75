"""kestrune-apply on one disk beside hdparm -B LEVEL on the same disk, on the installed
system of tests/installed (the package installed by dpkg, two emulated AHCI disks at a
power-on level of 200, the file setting both to 128), in one boot.

Per disk: wall time and peak resident memory of many interleaved runs (bench/spawn_timer,
medians), and the ATA commands the disk received per run (QEMU's trace). Prints one table
in Markdown; raw runs land in the work folder as results.json.

With --empty, an empty C program linked against the guest's libc is timed too (what starting
any dynamically linked program costs there); each --variant NAME=PATH is another build of
kestrune-apply, timed on each disk beside the packaged one.

Usage: keep_bench.py --timer PATH [--rounds N] [--deb PATH] [--work DIR] [--empty PATH]
                     [--variant NAME=PATH]...
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "installed"))
import debian_image  # noqa: E402  (first: it finds the VM harness for the others)
import package  # noqa: E402
from machine import Machine, prepare_run  # noqa: E402

LEVEL = 128
SERIALS = ["BENCH1", "BENCH2"]
HDPARM = "/usr/local/sbin/hdparm"  # the host's, copied into the image
APPLY = "/usr/sbin/kestrune-apply"


def by_id(serial):
    return f"/dev/disk/by-id/ata-QEMU_HARDDISK_{serial}"


def commands(node, drive, variants=()):
    """(row name, argv) of the ways to set the disk's level: the program, hdparm, the
    tool's own -ena (the same core with no file, no link to follow and no journal line),
    and the program reading its file only; then each variant build of the program."""
    return [(f"kestrune-apply {node}", [APPLY, node]),
            (f"hdparm -B {LEVEL} {node}", [HDPARM, "-B", str(LEVEL), node]),
            (f"kestrune -dsk {drive} -ena {LEVEL} -fast", ["/usr/sbin/kestrune", "-dsk", str(drive), "-ena",
                                                          str(LEVEL), "-fast"]),
            ("kestrune-apply --check", [APPLY, "--check"])] + [  # the file alone: no disk
        (f"kestrune-apply[{name}] {node}", [f"/mnt/payload/variant-{n}", node])
        for n, name in enumerate(variants)]


def parse_runs(text):
    """spawn_timer's lines: NAME -> [(wall ns, max RSS kB)]; any failed run raises."""
    runs = {}
    for line in text.splitlines():
        words = line.split()
        if len(words) == 6 and words[0] == "run":
            name, _, wall, rss, status = words[1:]
            if status != "0":
                raise RuntimeError(f"a timed run failed: {line}")
            runs.setdefault(name, []).append((int(wall), int(rss)))
    return runs


def ata_commands(m, argv, port):
    """The opcodes the disk on `port` received during one run of argv."""
    mark = m.trace_mark()
    m.run(" ".join(argv) + " >/dev/null 2>&1; udevadm settle")  # what udev does after it, too
    return [f"{e.command:02x}" for e in m.trace_since(mark) if e.kind == "command" and e.port == port]


def measure(args, work):
    image = debian_image.image()
    deb = args.deb or package.build_deb(work)
    files = {"kestrune.deb": deb, "spawn_timer": args.timer}
    variants = [v.split("=", 1) for v in args.variant]
    files.update({f"variant-{n}": path for n, (_, path) in enumerate(variants)})
    if args.empty:
        files["empty"] = args.empty
    payload_image = prepare_run(work, image, files)
    m = Machine(work, image, [(s, {"apm": "on", "apm-level": 200}) for s in SERIALS], payload_image, "bench")
    try:
        m.wait_boot(180)
        m.run("mkdir -p /mnt/payload && mount -o ro /dev/vdb /mnt/payload && dpkg -i /mnt/payload/kestrune.deb",
              timeout=120)
        m.run("printf '%s\\n' " + " ".join(f"'ata-QEMU_HARDDISK_{s} {LEVEL}'" for s in SERIALS)
              + " > /etc/kestrune.conf; sleep 3")
        nodes = [m.run(f"readlink -f {by_id(s)}").strip() for s in SERIALS]
        rows, timer = [], ["/mnt/payload/spawn_timer", str(args.rounds)]
        for port, (serial, node) in enumerate(zip(SERIALS, nodes)):
            drive = ord(node[-1]) - ord("a")  # the tool's disk number: /dev/sda is 0
            for name, argv in commands(node, drive, [name for name, _ in variants]):
                if port and name.endswith("--check"):
                    continue  # touches no disk: once is enough
                rows.append({"disk": f"{serial} ({node})", "name": name,
                             "ata": ata_commands(m, argv, port)})
                timer += ["--", name.replace(" ", "_"), *argv]
        if args.empty:
            rows.append({"disk": "-", "name": "empty program", "ata": []})
            timer += ["--", "empty_program", "/mnt/payload/empty"]
        runs = parse_runs(m.run(" ".join(timer), timeout=1200))
        levels = [m.run(f"{HDPARM} -B {node}").split("=")[-1].strip() for node in nodes]
        m.send("systemctl poweroff")
        m.stop(120)
    finally:
        m.kill()
    for row in rows:
        timed = runs[row["name"].replace(" ", "_")]
        row["wall_ms"] = statistics.median(w for w, _ in timed) / 1e6
        row["maxrss_kb"] = statistics.median(r for _, r in timed)
        row["runs"] = len(timed)
    return rows, levels


def table(rows, rounds, levels):
    lines = ["| disk | command | wall ms (median) | vs hdparm | peak RSS kB | ATA commands per run |",
             "|---|---|---|---|---|---|"]
    for row in rows:
        # Each disk's rows against its own hdparm; the empty program against the first disk's.
        peers = [r for r in rows if r["name"].startswith("hdparm")]
        peer = next((r for r in peers if r["disk"] == row["disk"]), peers[0])
        ratio = f"{row['wall_ms'] / peer['wall_ms']:.2f}"
        lines.append(f"| {row['disk']} | {row['name']} | {row['wall_ms']:.2f} | {ratio} | "
                     f"{row['maxrss_kb']:.0f} | {len(row['ata'])} ({' '.join(row['ata'])}) |")
    lines += ["", f"{rounds} interleaved rounds of each command after a warm-up (bench/spawn_timer, "
              "CLOCK_MONOTONIC around fork and exec, in the guest; QEMU TCG, one vCPU); "
              "kestrune-apply includes its journal line. Levels read back after the runs: "
              + ", ".join(levels) + "."]
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timer", required=True, help="bench/spawn_timer.c built static")
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--deb", help="a kestrune .deb in place of building one")
    parser.add_argument("--work", default=os.path.join(REPO, "build", "bench", "keep"))
    parser.add_argument("--empty", help="bench/empty.c built against libc")
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME=PATH: another build of kestrune-apply")
    args = parser.parse_args(argv)
    os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(dir=args.work, prefix="run-")
    rows, levels = measure(args, work)
    text = table(rows, args.rounds, levels)
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump(rows, f, indent=1)
    with open(os.path.join(args.work, "table.md"), "w") as f:
        f.write(text + "\n")
    print(text)
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
