#!/usr/bin/python3
"""The console and the prompt's history file against what can go wrong
around them: ctlhost on a pseudo-terminal of this test's own (no tmux).

    console_files.py CTLHOST WORK_BASE

The history file: a link planted at its path is refused, and the file it
names is left as it was; a file of another user is refused (as root only);
a history file of the user's is replaced by a new file, readable by the
user alone, that holds the session's lines.

The console: after host.console.raw(), every signal whose default action
ends the process ends it with the terminal's modes back, and so does
SIGPIPE when the output is a pipe whose reader has gone (`| head`); a
signal the program was started ignoring stays ignored.
"""
import os
import pty
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import termios
import time

CTLHOST, WORK_BASE = sys.argv[1:3]
WORK = os.path.join(WORK_BASE, "console_files.%d" % os.getpid())
failures = []


def case(name, fn):
    try:
        fn()
        print("ok   " + name)
    except Exception as e:  # one failure does not hide the others
        failures.append(name)
        print("FAIL %s: %s" % (name, e))


class Terminal:
    """A pseudo-terminal: ctlhost gets its slave as standard input (and,
    unless told otherwise, standard output and error); the test keeps the
    master to type and read, and a descriptor of the slave to look at the
    modes."""

    def __init__(self, args, env=None, stdout=None, preexec=None):
        self.master, self.slave = pty.openpty()
        # The modes before the program runs: what must come back.
        self.initial = termios.tcgetattr(self.slave)
        self.output = b""
        out = stdout if stdout is not None else self.slave

        def prepare():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # the crash signals leave no core file
            if preexec:
                preexec()
        self.proc = subprocess.Popen([CTLHOST] + args, stdin=self.slave, stdout=out, stderr=self.slave,
                                     env=env, start_new_session=True, preexec_fn=prepare)

    def modes(self):
        return termios.tcgetattr(self.slave)

    def read_while_unseen(self, seen, what, timeout):
        """Reads the terminal until seen() holds; what names it in a failure."""
        deadline = time.time() + timeout
        while not seen():
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("never saw %s; got %r" % (what, self.output))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.output += os.read(self.master, 4096)
                except OSError:
                    raise AssertionError("the terminal closed before %s; got %r" % (what, self.output))

    def read_until(self, text, timeout=30.0):
        self.read_while_unseen(lambda: text.encode() in self.output, repr(text), timeout)

    def read_until_count(self, text, count, timeout=30.0):
        self.read_while_unseen(lambda: self.output.replace(b"\r", b"").count(text.encode()) >= count,
                               "%r %d times" % (text, count), timeout)

    def type(self, text):
        os.write(self.master, text.encode())

    def wait(self, timeout=30.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("ctlhost did not end; it printed %r" % self.output)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        # What is left to read, so that the output shows in a failure.
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        os.close(self.master)
        os.close(self.slave)


def prompt_session(history, lines):
    """Runs ctlhost -i with CTLHOST_HISTORY=history, types the lines and
    exit; returns what the terminal showed."""
    env = dict(os.environ, CTLHOST_HISTORY=history)
    t = Terminal(["-i"], env=env)
    try:
        t.read_until("Ctrl-D ends")
        # Each line once the prompt asks for it, then exit (a Ctrl-D typed
        # before the line editor has set the terminal up is taken by the
        # terminal as the end of an empty line, and lost).
        for n, line in enumerate(lines + ["exit"]):
            t.read_until_count("\n> ", n + 1)
            t.type(line + "\r")
        status = t.wait()
        if status != 0:
            raise AssertionError("status %d; output %r" % (status, t.output))
    finally:
        t.close()
    return t.output.decode(errors="replace")


def history_link():
    target = os.path.join(WORK, "precious")
    with open(target, "w") as f:
        f.write("do not touch\n")
    os.chmod(target, 0o644)
    link = os.path.join(WORK, "history_link")
    os.symlink(target, link)
    shown = prompt_session(link, ["1 + 1"])
    with open(target) as f:
        kept = f.read()
    if kept != "do not touch\n":
        raise AssertionError("the file the link names was changed to %r" % kept)
    if stat.S_IMODE(os.stat(target).st_mode) != 0o644:
        raise AssertionError("the file the link names has mode %o" % stat.S_IMODE(os.stat(target).st_mode))
    if not os.path.islink(link):
        raise AssertionError("the link was replaced")
    if "not using the history file" not in shown or "symbolic link" not in shown:
        raise AssertionError("no word of the refused history file: %r" % shown)
    if "\n2" not in shown.replace("\r", ""):
        raise AssertionError("the prompt did not work without its history: %r" % shown)


def history_other_user():
    if os.geteuid() != 0:
        print("skip history of another user: needs root to give a file away")
        return
    theirs = os.path.join(WORK, "history_theirs")
    with open(theirs, "w") as f:
        f.write("_HiStOrY_V2_\nsecret\\040line\n")
    os.chown(theirs, 65534, 65534)
    shown = prompt_session(theirs, ["2 + 2"])
    with open(theirs) as f:
        kept = f.read()
    if "secret" not in kept or "2 + 2" in kept.replace("\\040", " "):
        raise AssertionError("another user's history file was changed to %r" % kept)
    if "belongs to another user" not in shown:
        raise AssertionError("no word of the refused history file: %r" % shown)


def history_own():
    own = os.path.join(WORK, "history_own")
    with open(own, "w") as f:
        f.write("")
    os.chmod(own, 0o644)
    before = os.stat(own).st_ino
    prompt_session(own, ["3 + 3"])
    st = os.stat(own)
    if stat.S_IMODE(st.st_mode) != 0o600:
        raise AssertionError("the history file has mode %o, not 600" % stat.S_IMODE(st.st_mode))
    with open(own) as f:
        saved = f.read()
    if "3" not in saved:
        raise AssertionError("the history lacks the session's line: %r" % saved)
    if st.st_ino == before:
        raise AssertionError("the history was written into the old file, not renamed over it")
    left = [n for n in os.listdir(WORK) if n.startswith("history_own.")]
    if left:
        raise AssertionError("files left beside the history: %r" % left)
    shown = prompt_session(own, [])
    if "not using" in shown:
        raise AssertionError("the saved history was refused: %r" % shown)


RAW_SCRIPT = """host.console.raw()
io.write("raw now\\n")
io.flush()
host.sleep(60000)
"""

FLOOD_SCRIPT = """host.console.raw()
io.stderr:write("raw now\\n")
for i = 1, 1000000 do
    io.write(("line %d\\n"):format(i))
    io.flush()
end
"""


def raw_then(signal_number, expect_status):
    script = os.path.join(WORK, "raw.lua")
    with open(script, "w") as f:
        f.write(RAW_SCRIPT)
    t = Terminal([script])
    try:
        before = t.initial
        t.read_until("raw now")
        if t.modes()[3] & termios.ICANON:
            raise AssertionError("the terminal never went raw")
        os.kill(t.proc.pid, signal_number)
        status = t.wait()
        after = t.modes()
    finally:
        t.close()
    # A sanitizer's handler of a crash signal reports it and exits with a
    # status of its own instead.
    crash = signal_number in (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT,
                              signal.SIGTRAP)
    if status != expect_status and not (crash and status > 0):
        raise AssertionError("status %d, expected %d" % (status, expect_status))
    if after != before:
        raise AssertionError("the modes were not restored:\nbefore %r\nafter  %r" % (before, after))


def ending_signals():
    names = ["HUP", "INT", "QUIT", "ILL", "TRAP", "ABRT", "BUS", "FPE", "USR1", "SEGV", "USR2", "ALRM", "TERM",
             "STKFLT", "XCPU", "XFSZ", "VTALRM", "PROF", "IO", "PWR", "SYS"]
    for name in names:
        number = getattr(signal, "SIG" + name, None)
        if number is None:
            continue
        case("console: SIG%s ends it with the modes back" % name,
             lambda n=number: raw_then(n, -n))
    for number in (signal.SIGRTMIN, signal.SIGRTMAX):
        case("console: real-time signal %d ends it with the modes back" % number,
             lambda n=number: raw_then(n, -n))


def broken_pipe():
    script = os.path.join(WORK, "flood.lua")
    with open(script, "w") as f:
        f.write(FLOOD_SCRIPT)
    reader, writer = os.pipe()
    t = Terminal([script], stdout=writer)
    os.close(writer)
    try:
        before = t.initial
        t.read_until("raw now")
        with os.fdopen(reader, "rb") as out:  # `| head -n 5`
            for _ in range(5):
                out.readline()
        status = t.wait()
        after = t.modes()
    finally:
        t.close()
    if status != -signal.SIGPIPE:
        raise AssertionError("status %d, expected death by SIGPIPE" % status)
    if after != before:
        raise AssertionError("the modes were not restored:\nbefore %r\nafter  %r" % (before, after))


def ignored_stays_ignored():
    script = os.path.join(WORK, "raw.lua")
    with open(script, "w") as f:
        f.write(RAW_SCRIPT)

    def ignore_usr1():
        signal.signal(signal.SIGUSR1, signal.SIG_IGN)
    t = Terminal([script], preexec=ignore_usr1)
    try:
        t.read_until("raw now")
        os.kill(t.proc.pid, signal.SIGUSR1)
        time.sleep(0.3)  # nothing should happen; give it the chance to
        alive = t.proc.poll() is None
        still_raw = not (t.modes()[3] & termios.ICANON)
        os.kill(t.proc.pid, signal.SIGTERM)
        t.wait()
    finally:
        t.close()
    if not alive:
        raise AssertionError("an ignored SIGUSR1 ended the program")
    if not still_raw:
        raise AssertionError("an ignored SIGUSR1 took the terminal out of raw mode")


def main():
    os.makedirs(WORK)
    try:
        case("history: a link at the history's path is refused, its file untouched", history_link)
        case("history: a file of another user is refused", history_other_user)
        case("history: the user's own file is replaced by a new one, mode 600", history_own)
        ending_signals()
        case("console: SIGPIPE of a closed output (| head) ends it with the modes back", broken_pipe)
        case("console: a signal the program ignores stays ignored", ignored_stays_ignored)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    print("console files ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
