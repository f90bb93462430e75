"""The steps of the terminal suite's cases (shell_test.py). Each takes the shell; a case is a
list of them."""

import os
import re
import signal
import termios
import threading
import time

from shell_session import PROMPT, TIMEOUT, Failure, process_state, until

# The signals whose default action ends a process and that a process can catch. The shell
# reports death by signal N as status 128+N.
ENDING = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM,
          signal.SIGUSR1, signal.SIGUSR2, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE,
          signal.SIGILL, signal.SIGSEGV, signal.SIGTRAP, signal.SIGSYS, signal.SIGXCPU,
          signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR,
          signal.SIGSTKFLT] + list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))



class Retry(Exception):
    """The case could not be set up as meant (the machine was too slow): run it again."""


def type_line(line):
    return lambda shell: shell.type(line + "\n")


def run(line):
    return lambda shell: shell.run(line)


def expect(pattern):
    return lambda shell: shell.expect(pattern)


def waiting(copies=1):
    return lambda shell: shell.tool_waiting(copies)


def in_order(shell):
    """The second copy starts once the first waits: the first key ends the first copy, the
    second key the second."""
    (first,) = shell.tool_waiting()
    open(os.path.join(shell.folder, "go"), "w").close()
    _, second = shell.tool_waiting(copies=2)
    time.sleep(0.3)  # the second settled in its wait for its turn
    shell.type(b"1")
    left = shell.tool_waiting(copies=1)
    if left != [second]:
        raise Failure("the first key ended the copy started second (left: %r, started: %r)" % (
            left, [first, second]))
    shell.type(b"2")
    shell.expect(PROMPT)


def key(data):
    return lambda shell: shell.type(data)


def prompt(shell):
    shell.expect(PROMPT)


def no_tool_left(shell):
    shell.no_tool_left()


def stopped(shell):
    until(lambda: list(shell.tools().values()) == ["T"],
          lambda: "the tool to be stopped (%s)" % shell.situation())


def send(number):
    def step(shell):
        (pid,) = shell.tool_waiting()
        os.kill(pid, number)
    return step


def idle_cpu(shell):
    """The waiting tool uses no CPU to speak of."""
    (pid,) = shell.tool_waiting()
    before = process_state(pid)[2]
    time.sleep(1.0)
    used = process_state(pid)[2] - before
    if used > 0.3:
        raise Failure("the waiting tool used %.2f s of CPU in 1 s" % used)


def ends_without_spinning(shell):
    """After its key the tool ends; if it does not, how much CPU it burns says why."""
    try:
        shell.no_tool_left()
    except Failure:
        cpu = {pid: process_state(pid)[2] for pid in shell.tools()}
        time.sleep(1.0)
        cpu = {pid: process_state(pid)[2] - seconds for pid, seconds in cpu.items()}
        raise Failure("the tool never ended after its key; CPU seconds in the last second: %r"
                      % cpu)


# The longest gap in a paste that still tests the drain: the tool's quiet time (150 ms) less a
# margin.
LONGEST_GAP = 0.14


def paste(parts, gap):
    """A paste the terminal delivers in parts, `gap` seconds apart. Gaps that a loaded machine
    stretched near the tool's quiet time would test something else: the case is run again."""
    def step(shell):
        if gap == 0:  # one write: no gap a loaded machine could stretch
            shell.type(b"".join(parts))
            return
        last = None
        for i, part in enumerate(parts):
            if i:
                time.sleep(gap)
            shell.type(part)
            # Measured once the part is written: a test held up just before the write stretches
            # the gap as much as one held up in its sleep.
            now = time.monotonic()
            if i and now - last > LONGEST_GAP:
                raise Retry("a gap of %.0f ms" % ((now - last) * 1000))
            last = now
    return step


def no_file(name):
    def step(shell):
        if os.path.exists(os.path.join(shell.folder, name)):
            raise Failure("the shell ran pasted text: %s exists" % name)
    return step


def every_signal(shell):
    for number in ENDING:
        try:
            ended_by(shell, number)
        except Failure as failure:
            raise Failure("signal %d: %s" % (number, failure))


def ignored_signals(pid):
    with open("/proc/%d/status" % pid) as status:
        mask = int(re.search(r"^SigIgn:\s*([0-9a-f]+)", status.read(), re.M).group(1), 16)
    return {number for number in range(1, 65) if mask & (1 << (number - 1))}


def ended_by(shell, number):
    shell.type('"$K_TOOL"\n')
    (pid,) = shell.tool_waiting()
    if number in ignored_signals(pid):
        # Ignored by the shell for its commands (bash: XFSZ): it stays ignored, the wait goes on.
        os.kill(pid, number)
        time.sleep(0.2)
        if shell.tool_waiting() != [pid]:
            raise Failure("the tool did not go on waiting after an ignored signal")
        shell.type("k")
        shell.expect(PROMPT)
        return
    os.kill(pid, number)
    shell.expect(PROMPT)
    # On its own line: a shell abandons the rest of a line whose command died of SIGINT.
    shell.type('echo "status=$?"\n')
    shell.expect(b"status=%d\r\n" % (128 + number))
    shell.expect(PROMPT)
    mode = shell.stty()
    if mode != shell.before:
        raise Failure("the shell's mode is %s, not %s" % (mode, shell.before))


def read_counts(pid):
    """(bytes read, read calls) of process `pid` so far, or None once it is gone."""
    try:
        with open("/proc/%d/io" % pid) as io:
            fields = dict(line.split(": ") for line in io.read().splitlines())
    except OSError:
        return None
    return int(fields["rchar"]), int(fields["syscr"])


def big_paste(megabytes):
    """A paste of `megabytes` MB of short command lines, the last one creating a file, written
    as fast as the terminal takes it (from a thread, while the screen is read). The tool must
    drain it in large reads. If it did, and the paste still outlasted the drain bound (2 s)
    because the machine was slow, or paused longer than the tool's quiet time, the case tests
    something else: run again."""
    def step(shell):
        line = b": " + b"x" * 1021 + b"\n"
        data = line * (megabytes * 1024) + b'touch "$K_DIR/pasted"\n'
        (pid,) = shell.tool_waiting()
        counts = [read_counts(pid)]

        def write():
            view = memoryview(data)
            while view:
                try:
                    view = view[os.write(shell.master, view[:65536]):]
                except OSError:
                    break

        def count():
            while True:
                now = read_counts(pid)
                if now is None:
                    return
                counts.append(now)
                time.sleep(0.02)
        started = time.monotonic()
        threads = [threading.Thread(target=target, daemon=True) for target in (write, count)]
        for thread in threads:
            thread.start()
        shell.expect(PROMPT)
        threads[0].join(TIMEOUT)
        took = time.monotonic() - started
        if len(counts) < 2:
            raise Retry("the tool's reads were never counted while it ran")
        read_bytes, reads = (last - first for last, first in zip(counts[-1], counts[0]))
        if read_bytes < 64 * 1024 or read_bytes < 1024 * reads:
            raise Failure("the tool read %d bytes of the paste in %d reads" % (read_bytes, reads))
        if threads[0].is_alive():
            raise Retry("a paste drained in large reads outlasted the drain bound: %d bytes in "
                        "%d reads" % (read_bytes, reads))
        if took > 1.5:
            raise Retry("a paste written in %.1f s" % took)
    return step


def lock_on_own_terminal(shell):
    """The waiting copy's turn lock is on its own terminal's device, whatever its standard
    input is on."""
    (pid,) = shell.tool_waiting()
    own, other = os.fstat(shell.slave).st_ino, os.stat(shell.other_device).st_ino
    with open("/proc/locks") as locks:
        held = [int(fields[-3].split(":")[-1]) for fields in map(str.split, locks)
                if fields[1] == "FLOCK" and int(fields[4]) == pid]
    if held != [own]:
        raise Failure("the copy holds locks on inodes %r; its terminal is %d, the other %d" % (
            held, own, other))


def hang_up(shell):
    """The terminal hangs up (its window is closed): the shell ends, and so must the tool."""
    os.close(shell.master)
    shell.master = -1
    until(lambda: not shell.tools(), lambda: "every copy of the tool to end after the hangup "
          "(tools now: %r)" % shell.tools())


def pager_took_over(shell):
    """Waits until a pager started after the tool's wait has set its own mode. Until then the
    terminal has exactly the tool's mode, and a key typed then is the tool's by every sign the
    tool can see: busybox's less shows its text before it sets its mode, so seeing the text is
    not enough. Not a race a program can win; the case is about the keys after it."""
    shell.tool_waiting()
    tools_mode = termios.tcgetattr(shell.slave)
    until(lambda: termios.tcgetattr(shell.slave) != tools_mode,
          lambda: "the pager to set its mode (%s)" % shell.situation())


def running_in_background(shell):
    """Waits until the copy runs (not stopped) while another group has the foreground."""
    def running():
        tools = shell.tools()
        return (len(tools) == 1 and list(tools.values())[0] != "T" and
                os.tcgetpgrp(shell.master) != os.getpgid(list(tools)[0]))
    until(running, lambda: "the tool to run on in the background (%s)" % shell.situation())


def continue_every(shell):
    """Continues every copy, from outside."""
    for pid in shell.tools():
        os.kill(pid, signal.SIGCONT)


def settled(shell):
    """A moment for what runs to reach the state it stays in (a wait, a pager's screen)."""
    time.sleep(0.5)


def nothing_stopped(shell):
    """No process of the terminal's session is stopped: not the tool, not the pager."""
    stopped = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            state = process_state(int(entry))
            if state and state[1] == shell.pid and state[0] == "T":
                stopped.append(int(entry))
    if stopped:
        raise Failure("stopped in the session: %r (%s)" % (stopped, shell.situation()))


# The gap the tool sees is the one written give or take how late the kernel's worker passes each
# part from the pseudo-terminal to the terminal's input, which the test cannot see: on a loaded
# machine a 100 ms gap reached the tool as more than its 150 ms of quiet once in 60 suite runs.
PASTE_DELIVERY = "a part delivered late by the kernel stretches a gap past the quiet time"
SPLIT_PASTE = [b'x; touch "$K_DIR/first"\n', b'touch "$K_DIR/second"\n', b'touch "$K_DIR/third"\n']
LONG_SEQUENCE = b"\x1b[" + b"1;" * 30 + b"5A"  # 64 bytes of one key
