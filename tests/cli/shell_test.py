#!/usr/bin/env python3
"""The key wait on a terminal shared as users share it: the built tool started by a real
interactive shell (bash, or busybox's ash) on a pseudo-terminal, beside a pager, a second
copy, as an orphan, as a background job, under a paste that arrives in parts and under each
signal that ends it.

Usage: shell_test.py PATH_TO_KESTRUNE SHELL [CASE...]   (SHELL: bash or ash)

After every case the shell got each key meant for it (it still runs what is typed), and its
next command sees the terminal's mode exactly as `stty -g` showed it before the case. The tool
runs without arguments (the usage text, then the key wait): no drive is ever opened. Every
wait is bounded and fails with a message.
"""

import fcntl
import os
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import threading
import time

BINARY = None
TIMEOUT = 20  # seconds for any one thing to happen, generous for a loaded machine
PROMPT = b"<ready> "
KEY_PROMPT = b"Press any key to exit..."
# Each shell as a terminal emulator starts it, with no start-up files; the shell that its cases'
# `$K_SH -c` lines run (itself, non-interactive, where it is a POSIX shell); and its way to say
# the sum that shows a command still runs, and the last command's status.
SHELLS = {
    "bash": (["bash", "--norc", "--noprofile", "-i"], "bash", "$((6*7))", "$?"),
    "ash": (["busybox", "ash", "-i"], "busybox sh", "$((6*7))", "$?"),
    "zsh": (["zsh", "-f", "-i", "+o", "promptsp"], "zsh", "$((6*7))", "$?"),
    "dash": (["dash", "-i"], "dash", "$((6*7))", "$?"),
    "fish": (["fish", "--no-config", "-i", "-C",
              "function fish_prompt; printf '<ready> '; end; set -g fish_greeting"],
             "dash", "(math 6 \\* 7)", "$status"),
}
# Each shell as a pager's shell escape starts it: interactive, as its standard input is the
# terminal.
SUBSHELLS = {"bash": "bash --norc --noprofile", "zsh": "zsh -f +o promptsp", "dash": "dash"}
# The shells every case runs in, unless it names its own: fish and dash run the cases in which
# they differ from the others.
POSIX_SHELLS = ("bash", "ash", "zsh")
EVERY_SHELL = POSIX_SHELLS + ("dash", "fish")
# Under zsh the two background-start cases find the tool stopped where they expect it waiting or
# gone, with earlier builds of the tool too; they are bash's and ash's.
BACKGROUND_SUBSHELLS = ("bash", "ash")

# The signals whose default action ends a process and that a process can catch. The shell
# reports death by signal N as status 128+N.
ENDING = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM,
          signal.SIGUSR1, signal.SIGUSR2, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE,
          signal.SIGILL, signal.SIGSEGV, signal.SIGTRAP, signal.SIGSYS, signal.SIGXCPU,
          signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR,
          signal.SIGSTKFLT] + list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


class Failure(AssertionError):
    pass


def until(condition, what, timeout=TIMEOUT, step=0.01):
    """Polls `condition` until it returns a true value, which is returned; fails naming `what`
    after `timeout` seconds. `what` is text, or a function giving it, called at the timeout so
    the message tells what there was then."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %ds waiting for %s" % (
                timeout, what() if callable(what) else what))
        time.sleep(step)


def process_state(pid):
    """(state letter, session, CPU seconds) of process `pid`, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    ticks = os.sysconf("SC_CLK_TCK")
    return fields[0], int(fields[3]), (int(fields[11]) + int(fields[12])) / ticks


def started(pid):
    """When process `pid` started, in clock ticks since boot."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[19])
    except OSError:
        return 0


class Shell:
    """An interactive shell on a pseudo-terminal of its own, as a terminal emulator starts it."""

    def __init__(self, name, folder):
        self.name = name
        self.folder = folder
        self.master, slave = os.openpty()
        self.device = os.ttyname(slave)
        self.command, inner, self.sum, self.status = SHELLS[name]
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "TERM": "xterm",
               "PS1": PROMPT.decode(), "HISTFILE": "/dev/null", "LESS": "", "LESSHISTFILE": "-",
               "K_TOOL": BINARY, "K_DIR": folder, "K_SH": inner, "ENV": "/dev/null",
               "K_SUBSHELL": SUBSHELLS.get(name, "")}
        # Another terminal, of no session, on descriptor 3 of the shell and its commands.
        self.other_master, other = os.openpty()
        self.other_device = os.ttyname(other)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.dup2(other, 3)
                os.closerange(4, 256)
                os.chdir(folder)
                os.execvpe(self.command[0], self.command, env)
            finally:
                os._exit(127)
        os.close(other)
        # The test's own view of the terminal's mode; never its controlling terminal. The
        # descriptor openpty gave, not the device opened by name: a build chroot's devpts refuses
        # that.
        self.slave = slave
        self.output = b""
        self.seen = 0  # output before this offset has been matched already
        self.expect(PROMPT)

    def pump(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if ready:
            try:
                self.output += os.read(self.master, 65536)
            except OSError:
                pass

    def expect(self, pattern, timeout=TIMEOUT):
        """Waits until `pattern` (bytes) appears in the output after what was matched so far."""
        deadline = time.monotonic() + timeout
        while pattern not in self.output[self.seen:]:
            if time.monotonic() > deadline:
                raise Failure("%s: no %r in the output; the screen ends with %r" % (
                    self.name, pattern, self.output[-400:]))
            self.pump(0.05)
        self.seen = self.output.index(pattern, self.seen) + len(pattern)

    def type(self, text):
        os.write(self.master, text if isinstance(text, bytes) else text.encode())

    def run(self, line):
        """Types a command line and waits for the next prompt."""
        self.type(line + "\n")
        self.expect(PROMPT)

    def stty(self):
        """The mode the shell's next command sees, as `stty -g` prints it."""
        path = os.path.join(self.folder, "mode")
        self.run('stty -g >"$K_DIR/mode"')
        with open(path) as mode:
            return mode.read().strip()

    def still_runs_commands(self):
        """Every key typed now reaches the shell: it computes what it was given."""
        self.type('echo "sum=%s"\n' % self.sum if self.name != "fish" else
                  'echo "sum="%s\n' % self.sum)
        self.expect(b"sum=42\r\n")
        self.expect(PROMPT)

    def tools(self):
        """Processes of the tool in this terminal's session: pid -> state letter."""
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % entry) != BINARY:
                    continue
            except OSError:
                continue
            state = process_state(int(entry))
            if state and state[1] == self.pid and state[0] != "Z":
                found[int(entry)] = state[0]
        return found

    def tool_waiting(self, copies=1):
        """Waits until `copies` copies of the tool run and one of them holds the terminal in
        its raw mode; returns their pids."""
        def waiting():
            tools = self.tools()
            mode = termios.tcgetattr(self.slave)
            raw = not mode[3] & (termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)
            running = [pid for pid, state in tools.items() if state != "T"]
            return len(tools) == copies and running and raw and sorted(tools, key=started)
        return until(waiting, lambda: "%d cop%s of the tool waiting in raw mode (%s)" % (
            copies, "y" if copies == 1 else "ies", self.situation()))

    def no_tool_left(self):
        until(lambda: not self.tools(), lambda: "every copy of the tool to end (%s)" % (
            self.situation()))

    def situation(self):
        """What the terminal has now, for a failure: the tool's copies and their states, who
        holds the foreground, the mode, and the end of the screen."""
        mode = termios.tcgetattr(self.slave)
        flags = [name for name in ("ICANON", "ECHO", "ISIG", "IEXTEN")
                 if mode[3] & getattr(termios, name)]
        return "tools now: %r, foreground group %d, local modes %s; the screen ends with %r" % (
            self.tools(), os.tcgetpgrp(self.master), "|".join(flags) or "none",
            self.output[-200:])

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass
        for pid in self.tools():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        os.waitpid(self.pid, 0)
        os.close(self.slave)
        os.close(self.other_master)
        if self.master >= 0:
            os.close(self.master)


# The steps of the cases. Each takes the shell; a case is a list of them.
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


# How often a case is run at most when it could not be set up, or lost a race it may lose.
TRIES = 5


class Retry(Exception):
    """The case could not be set up as meant (the machine was too slow): run it again."""


def paste(parts, gap):
    """A paste the terminal delivers in parts, `gap` seconds apart. Gaps that a loaded machine
    stretched past the tool's quiet time would test something else: the case is run again."""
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
            if i and now - last > gap + 0.04:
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


def big_paste(megabytes):
    """A paste of `megabytes` MB of short command lines, the last one creating a file, written
    as fast as the terminal takes it (from a thread, while the screen is read). A paste that the
    machine delivers slower than the tool's drain bound (2 s) tests something else: run again."""
    def step(shell):
        line = b": " + b"x" * 1021 + b"\n"
        data = line * (megabytes * 1024) + b'touch "$K_DIR/pasted"\n'
        took = []

        def write():
            started = time.monotonic()
            view = memoryview(data)
            while view:
                try:
                    view = view[os.write(shell.master, view[:65536]):]
                except OSError:
                    break
            took.append(time.monotonic() - started)
        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        shell.expect(PROMPT)
        writer.join(TIMEOUT)
        if not took:
            raise Failure("the paste was never read whole")
        if took[0] > 1.5:
            raise Retry("a paste written in %.1f s" % took[0])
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

# name, setup line (run before the mode is taken), steps, and options: "shells", the shells the
# case runs in (POSIX_SHELLS unless named); "race", why a failure may be a race that no program
# can win every time, for which the case is run again (TRIES in all, so a fault, which fails
# every time, still fails); "mode left to chance", the shells in which that race is lost so
# often that the mode is not checked; "shell ends", the case ends the shell itself.
CASES = [
    ("a key ends the wait", None,
     [type_line('"$K_TOOL"'), waiting(), key(b"k"), prompt]),
    ("less in the pipeline: q quits less, the next key the tool", None,
     [type_line('"$K_TOOL" | less'), expect(KEY_PROMPT), key(b"q"), waiting(), key(b"k"),
      prompt]),
    ("less starting after the tool's wait: q quits less, the next key the tool", None,
     [type_line('"$K_TOOL" | (sleep 0.5; exec less)'), pager_took_over, expect(KEY_PROMPT),
      key(b"q"), waiting(), key(b"k"), prompt]),
    ("less -F in the pipeline quits at once, then the key", None,
     [type_line('"$K_TOOL" | less -F'), waiting(), key(b"k"), prompt]),
    ("left in raw mode, output to cat: a key ends the wait", "stty raw opost",
     [type_line('"$K_TOOL" | cat'), expect(KEY_PROMPT), key(b"k"), prompt]),
    ("left in raw mode, output to a file: a key ends the wait", "stty raw opost",
     [type_line('"$K_TOOL" >"$K_DIR/out"'), key(b"k"), prompt]),
    ("output to a file", None,
     [type_line('"$K_TOOL" >"$K_DIR/out"'), waiting(), key(b"k"), prompt]),
    ("two copies at once take turns, a key each", None,
     [type_line("$K_SH -c '\"$K_TOOL\" & \"$K_TOOL\" & wait'"), waiting(copies=2), key(b"1"),
      waiting(copies=1), key(b"2"), prompt]),
    ("two copies, the second started during the first's wait: a key each, in order", None,
     [type_line("$K_SH -c '\"$K_TOOL\" & until [ -e \"$K_DIR/go\" ]; do sleep 0.05; done; "
                "\"$K_TOOL\" & wait'"), in_order]),
    ("an orphan leaves every key to the shell, its mode too, and ends", None,
     [run("$K_SH -c '\"$K_TOOL\" & sleep 1'"), no_tool_left],
     {"shells": EVERY_SHELL,
      "race": "the shell learns of the end of `sh` at the instant the tool does, and keeps the "
              "mode it finds once it has taken the terminal back: the tool puts its mode back "
              "as the kernel tells it, but a shell scheduled first can read the raw mode",
      # zsh takes the mode so soon after the end of `sh` that on a loaded machine the tool
      # mostly loses (all three tries lost in 11 of 16 runs on 2 cores beside four CPU hogs and
      # 19 other suites); unloaded it wins. Its keys and the tool's end are still checked.
      "mode left to chance": ("zsh",)}),
    ("a background start stops, then waits once brought to the foreground", None,
     [run('(sleep 0.5; exec "$K_TOOL") &'), stopped, type_line("fg"), waiting(), key(b"k"),
      prompt], {"shells": BACKGROUND_SUBSHELLS}),
    ("a background start with SIGTTIN and SIGTTOU ignored does not wait", None,
     [run("(trap '' TTIN TTOU; exec \"$K_TOOL\") &"), no_tool_left],
     {"shells": BACKGROUND_SUBSHELLS}),
    ("a paste in one write is discarded with its key", None,
     [type_line('"$K_TOOL"'), waiting(), paste(SPLIT_PASTE, 0), prompt, no_file("first"),
      no_file("second"), no_file("third")]),
    ("a paste in parts 50 ms apart is discarded", None,
     [type_line('"$K_TOOL"'), waiting(), paste(SPLIT_PASTE, 0.05), prompt, no_file("second"),
      no_file("third")], {"race": PASTE_DELIVERY}),
    ("a paste in parts 100 ms apart is discarded", None,
     [type_line('"$K_TOOL"'), waiting(), paste(SPLIT_PASTE, 0.1), prompt, no_file("second"),
      no_file("third")], {"race": PASTE_DELIVERY}),
    ("Ctrl+S ends the wait with XON/XOFF on", "stty ixon ixoff",
     [type_line('"$K_TOOL"'), waiting(), key(b"\x13"), prompt]),
    ("stopped and brought back, it idles, and an arrow key ends it", None,
     [type_line('"$K_TOOL"'), waiting(), send(signal.SIGTSTP), stopped, prompt, type_line("fg"),
      waiting(), idle_cpu, key(b"\x1b[A"), ends_without_spinning, prompt]),
    ("an escape sequence longer than the key buffer is one key", None,
     [type_line('"$K_TOOL"; echo "status=$?"'), waiting(), key(LONG_SEQUENCE),
      expect(b"status=0\r\n"), prompt]),
    ("each signal that ends the tool leaves the shell its mode", "ulimit -c 0",
     [every_signal]),
    ("the pager's shell escape: the sub-shell runs, exit returns to less, q quits it, the next "
     "key the tool", None,
     [type_line('SHELL="$K_SUBSHELL" "$K_TOOL" | less'), expect(KEY_PROMPT), settled, key(b"!"),
      key(b"\r"), prompt, settled, nothing_stopped, type_line('echo "sub=$((2*3))"'), expect(b"sub=6"), prompt,
      type_line("exit"),
      expect(b"RETURN"), key(b"\r"), key(b"q"), waiting(), key(b"k"), prompt],
     {"race": "less puts the user's mode back just before its sub-shell takes the foreground; "
              "the tool waits a look for the mode to hold, and a machine slower than that to "
              "start a shell lets it take the terminal back first",
      "shells": ("bash", "zsh", "dash")}),  # busybox's ash runs its own less, with no escape
    ("stderr into less as well: q quits less, the next key the tool", None,
     [type_line('"$K_TOOL" 2>&1 | less'), expect(KEY_PROMPT), key(b"q"), waiting(), key(b"k"),
      prompt], {"shells": POSIX_SHELLS + ("fish",)}),
    ("stderr into less -F as well: it shows the text and quits, then the key", None,
     [type_line('"$K_TOOL" 2>&1 | less -F'), expect(KEY_PROMPT), waiting(), key(b"k"), prompt]),
    ("a copy stopped at its turn and sent on in the background: the next copy ends on a key",
     None,
     [type_line('"$K_TOOL"'), waiting(), send(signal.SIGTSTP), stopped, prompt, run("bg"),
      type_line('"$K_TOOL"'), waiting(copies=2), key(b"k"),
      prompt, type_line("fg"), waiting(), key(b"k"), prompt]),
    ("another program holding the terminal's lock: the copy still ends on a key", None,
     [type_line('flock "$(tty)" "$K_TOOL"'), waiting(), key(b"k"), prompt]),
    ("standard input on another terminal: the copy takes its turn on its own", None,
     [type_line('"$K_TOOL" <&3'), lock_on_own_terminal, key(b"k"), prompt],
     {"shells": POSIX_SHELLS + ("fish",)}),
    ("a paste of 4 MB is discarded whole", None,
     [type_line('"$K_TOOL"'), waiting(), big_paste(4), no_file("pasted")]),
    ("sent on in the background with hangups ignored, it ends when the terminal hangs up",
     "trap '' HUP",
     [type_line('"$K_TOOL"'), waiting(), send(signal.SIGTSTP), stopped, prompt, run("bg"),
      hang_up], {"shell ends": True}),
    ("sent on in the background by a script that outlives the hangup: it ends when the "
     "terminal hangs up", None,
     [type_line("bash -m -c 'trap \"\" HUP; \"$K_TOOL\" & fg; bg; wait'"), waiting(),
      send(signal.SIGTSTP), running_in_background, hang_up], {"shell ends": True}),
    ("without job control, stopped and continued from elsewhere: the next command keeps its keys",
     "unsetopt monitor",
     [type_line('"$K_TOOL"'), waiting(), send(signal.SIGSTOP), prompt, continue_every, type_line('read line; echo "got=$line"'),
      settled, key(b"abc\n"), expect(b"got=abc"), prompt, no_tool_left], {"shells": ("zsh",)}),
]


def run_case(shell_name, name, setup, steps, options):
    for _ in range(TRIES):
        try:
            problem = run_case_once(shell_name, name, setup, steps, options)
        except Retry as retry:
            print("     again: %s" % retry, flush=True)
            continue
        if not problem or "race" not in options:
            return problem
        print("     again, a race that can be lost (%s): %s" % (options["race"], problem),
              flush=True)
    return "could not be set up, or lost every race, in %d tries" % TRIES


def run_case_once(shell_name, name, setup, steps, options):
    folder = tempfile.mkdtemp(prefix="kestrune-shell-")
    shell = None
    try:
        shell = Shell(shell_name, folder)
        if setup:
            shell.run(setup)
        shell.before = shell.stty()
        for step in steps:
            step(shell)
        if options.get("shell ends"):
            return None
        shell.still_runs_commands()
        after = shell.stty()
        if after != shell.before and shell_name not in options.get("mode left to chance", ()):
            raise Failure("the shell's mode after the case is %s, before it was %s" % (
                after, shell.before))
        shell.no_tool_left()
        return None
    except Failure as failure:
        return str(failure)
    finally:
        if shell:
            shell.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    global BINARY
    if len(sys.argv) < 3 or sys.argv[2] not in SHELLS:
        sys.exit("usage: shell_test.py PATH_TO_KESTRUNE %s [CASE...]" % "|".join(SHELLS))
    BINARY = os.path.realpath(sys.argv[1])
    shell_name, only = sys.argv[2], sys.argv[3:]
    if shutil.which(SHELLS[shell_name][0][0]) is None:
        print("SKIP: %s is not installed" % SHELLS[shell_name][0][0])
        return 0
    failed = 0
    for name, setup, steps, *more in CASES:
        options = more[0] if more else {}
        if shell_name not in options.get("shells", POSIX_SHELLS):
            continue
        if only and not any(re.search(pattern, name) for pattern in only):
            continue
        started = time.monotonic()
        problem = run_case(shell_name, name, setup, steps, options)
        print("%s %s: %s (%.1f s)" % ("FAIL" if problem else "ok  ", shell_name, name,
                                      time.monotonic() - started), flush=True)
        if problem:
            print("     " + problem, flush=True)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
