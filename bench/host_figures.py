"""The benchmark's host part: binary sizes and linked libraries, and the instructions
(callgrind) and system calls (strace) of the tool's paths that need no drive."""

import os
import re
import shutil
import subprocess


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def needed_libraries(path):
    out = run(["readelf", "-d", path], text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def sizes(path, work):
    stripped = os.path.join(work, "stripped-" + os.path.basename(path))
    shutil.copy(path, stripped)
    run(["strip", stripped])
    text = run(["size", path], text=True).stdout.splitlines()[-1].split()
    return {"file": os.path.getsize(path), "stripped": os.path.getsize(stripped),
            "text": int(text[0]), "data": int(text[1]), "bss": int(text[2]),
            "needed": needed_libraries(path)}


def absent_drive():
    """A drive number whose /dev/sdX does not exist here: no command can reach a disk."""
    for number in range(9, -1, -1):
        if not os.path.exists("/dev/sd" + chr(ord("a") + number)):
            return number
    return None


def host_paths(tool, empty):
    """The no-drive paths, as argument vectors run on the host."""
    paths = [("usage (no arguments)", [tool]), ("invalid command line", [tool, "-fast"])]
    drive = absent_drive()
    if drive is not None:
        paths.append((f"absent drive (-dsk {drive} -smart -fast)", [tool, "-dsk", str(drive), "-smart", "-fast"]))
    paths.append(("empty program", [empty]))
    return paths


def callgrind_instructions(argv, work):
    out = os.path.join(work, "callgrind.out")
    # setsid: no controlling terminal, so the usage path's key wait ends at once.
    done = run(["setsid", "-w", "valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + argv,
               stdin=subprocess.DEVNULL)
    with open(out) as f:
        match = re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M)
    os.remove(out)
    if done.returncode != 0 or not match:
        raise RuntimeError(f"callgrind failed on {argv}: {done.stderr.decode(errors='replace')[-400:]}")
    return int(match.group(1))


def strace_total(summary):
    """The number of calls on the total line of a `strace -c` summary, None without one."""
    for line in summary.splitlines():
        words = line.split()
        if len(words) >= 5 and words[-1] == "total":
            return int(words[3])
    return None


def strace_calls(summary):
    """{system call: calls} from a `strace -c` summary (the errors column may be blank)."""
    calls = {}
    for line in summary.splitlines():
        words = line.split()
        if len(words) >= 5 and re.fullmatch(r"[\d.]+", words[0]) and words[-1] != "total":
            calls[words[-1]] = int(words[3])
    return calls


def calls_beyond(calls, baseline):
    """The calls a run makes beyond the baseline's, as "name count" sorted by name."""
    extra = {name: count - baseline.get(name, 0) for name, count in calls.items()}
    return ", ".join(f"{name} {count}" for name, count in sorted(extra.items()) if count > 0) or "-"


def host_strace(argv, work):
    out = os.path.join(work, "strace.out")
    run(["setsid", "-w", "strace", "-f", "-c", "-o", out] + argv, stdin=subprocess.DEVNULL)
    with open(out) as f:
        summary = f.read()
    os.remove(out)
    return strace_total(summary), strace_calls(summary)


def size_rows(binaries, scratch):
    rows = []
    for name, path in binaries.items():
        s = sizes(path, scratch)
        rows.append([name, s["file"], s["stripped"], s["text"], s["data"], s["bss"],
                     ", ".join(s["needed"]) or "(static)"])
    return rows


def host_rows(tools, empty, scratch):
    """Instructions and system calls of the no-drive paths, run on the host."""
    names = list(tools)
    rows = []
    _, empty_calls = host_strace([empty], scratch)
    for name in names:
        for path_name, path_argv in host_paths(tools[name], empty):
            if path_name == "empty program" and name != names[0]:
                continue
            label = path_name if path_name == "empty program" else f"{name}: {path_name}"
            instructions = callgrind_instructions(path_argv, scratch)
            total, calls = host_strace(path_argv, scratch)
            rows.append([label, f"{instructions:,}", total, calls_beyond(calls, empty_calls)])
    return rows
