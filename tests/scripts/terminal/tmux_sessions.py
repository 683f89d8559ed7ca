#!/usr/bin/python3
"""ctlhost at a terminal as a user meets it: run in a tmux pane (its own tmux
server, socket inside the build), typed at with send-keys, read with
capture-pane.

    tmux_sessions.py CTLHOST TERMINAL_LUA WORK_BASE

The interactive prompt (ctlhost -i): line editing, the history (also in the
next session), Ctrl-C dropping a line and stopping a loop and stopping
host.pump(60000), host.sleep and host.wait within half a second, Tab
completion, an event printed above the line being typed, continuation
lines, one-line errors with names and "did you mean", exit and quit, the
modes back at the end.

examples/terminal.lua, against a socat pseudo-terminal pair whose far end
this test holds with pyserial (no real port is opened).

Checks: received bytes shown; Enter as CR, LF or CRLF; Ctrl-C, Ctrl-S and
Ctrl-Q reach the device; local echo; hex view; the log file; the break, DTR,
RTS, speed and flow control keys; parity, data bits and stop bits changed
while open; Ctrl-T Ctrl-<key>; bytes typed in hex; a file sent with its
progress; CR/LF maps both ways; --list on a made-up /sys and /dev; the
goodbye line; a hang-up of the line ends the terminal;
the keyboard's modes come back after Ctrl-], after a hang-up and after
SIGTERM; bad arguments give a clear message and status 2.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

import serial

CTLHOST, TERMINAL, WORK_BASE = sys.argv[1:4]
WORK = os.path.join(WORK_BASE, "tmux_sessions.%d" % os.getpid())
TMUX = ["tmux", "-S", os.path.join(WORK, "tmux.sock"), "-f", "/dev/null"]
failures = []


def tmux(*args, check=True):
    return subprocess.run(TMUX + list(args), check=check, capture_output=True, text=True).stdout


def pane():
    return tmux("capture-pane", "-p", "-J", "-S", "-200", "-t", "term")


def wait_for(what, text_fn, timeout=30.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        text = text_fn()
        if what(text):
            return text
        time.sleep(0.05)
    return None


def expect_pane(fragment, timeout=30.0):
    if wait_for(lambda t: fragment in t, pane, timeout) is None:
        raise AssertionError("the pane never showed %r; it shows:\n%s" % (fragment, pane()))


def keys(*k):
    tmux("send-keys", "-t", "term", *k)


def literal(text):
    tmux("send-keys", "-t", "term", "-l", text)


def run_line(text):
    """Types a line and Enter, then waits for the next empty prompt: keys
    typed before the prompt is back are echoed by the terminal, not by the
    line editor."""
    literal(text)
    keys("Enter")

    def back(t):
        lines = [l for l in t.rstrip("\n").split("\n") if l.strip()]
        return lines and lines[-1].rstrip() in (">", ">>") and text in t
    if wait_for(back, pane) is None:
        raise AssertionError("no prompt after %r:\n%s" % (text, pane()))


class Line:
    """The socat pair: our end for the terminal, the far end for pyserial."""

    def __init__(self):
        self.ours = os.path.join(WORK, "ours")
        self.theirs = os.path.join(WORK, "theirs")
        for p in (self.ours, self.theirs):
            if os.path.lexists(p):
                os.unlink(p)
        self.socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + self.ours,
                                       "pty,raw,echo=0,link=" + self.theirs],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 5
        while not (os.path.exists(self.ours) and os.path.exists(self.theirs)):
            if time.time() > deadline:
                raise AssertionError("socat made no pty links")
            time.sleep(0.02)
        self.peer = serial.Serial(self.theirs, 9600, timeout=0.05)
        self.got = b""

    def received(self, expected, timeout=30.0):
        """Reads until what the far end got ends with (or holds) expected."""
        deadline = time.time() + timeout
        while expected not in self.got and time.time() < deadline:
            self.got += self.peer.read(256)
        if expected not in self.got:
            raise AssertionError("the far end got %r, not %r" % (self.got, expected))
        self.got = self.got[self.got.index(expected) + len(expected):]

    def hang_up(self):
        self.peer.close()
        self.socat.terminate()
        self.socat.wait(5)

    def close(self):
        if self.peer.is_open:
            self.peer.close()
        if self.socat.poll() is None:
            self.socat.terminate()
            self.socat.wait(5)


def new_session(command):
    """Replaces the session "term" with one running `command`. The kill is
    asked to finish first (has-session fails once it is gone), and tmux's own
    message is shown if the new session cannot be made."""
    tmux("kill-session", "-t", "term", check=False)
    wait_for(lambda gone: gone, lambda: subprocess.run(TMUX + ["has-session", "-t", "term"],
                                                       capture_output=True).returncode != 0, 10.0)
    r = subprocess.run(TMUX + ["new-session", "-d", "-s", "term", "-x", "160", "-y", "50", "bash", "-c", command],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("tmux new-session failed (%d): %s" % (r.returncode, r.stderr.strip()))


def start_terminal(line, *options):
    """Starts the terminal in a new pane; returns nothing. The shell around
    it records the keyboard's modes before and after and the exit status,
    and runs it as its own job (set -m), as an interactive shell does."""
    for name in ("before", "after", "status"):
        p = os.path.join(WORK, name)
        if os.path.exists(p):
            os.unlink(p)
    command = "set -m; stty -g > %s/before; '%s' '%s' %s 9600 %s; echo $? > %s/status; stty -g > %s/after; sleep 60" % (
        WORK, CTLHOST, TERMINAL, line.ours, " ".join(options), WORK, WORK)
    new_session(command)
    expect_pane("connected to " + line.ours)


def ended(expected_status):
    status_path = os.path.join(WORK, "status")
    after_path = os.path.join(WORK, "after")

    def read():
        if not os.path.exists(after_path):
            return None
        with open(status_path) as f:
            status = f.read().strip()
        with open(after_path) as f:
            after = f.read().strip()
        return status, after

    got = wait_for(lambda r: r is not None and r[1] != "", read)
    if got is None:
        raise AssertionError("the terminal did not end; the pane shows:\n" + pane())
    with open(os.path.join(WORK, "before")) as f:
        before = f.read().strip()
    status, after = got
    if status != str(expected_status):
        raise AssertionError("exit status %s, expected %s; pane:\n%s" % (status, expected_status, pane()))
    if after != before:
        raise AssertionError("the keyboard's modes were not restored:\nbefore %s\nafter  %s" % (before, after))


def terminal_pid():
    shell = tmux("display-message", "-p", "-t", "term", "#{pane_pid}").strip()
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", shell], capture_output=True, text=True).stdout.split()
    if len(out) != 1:
        raise AssertionError("expected one child of the pane's shell, got %r" % out)
    return int(out[0])


def cpu_ticks(pid):
    """User and system CPU time of `pid`, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def case(name, fn):
    try:
        fn()
        print("ok   " + name)
    except Exception as e:  # one failure does not hide the others
        failures.append(name)
        print("FAIL %s: %s" % (name, e))


def session():
    line = Line()
    log = os.path.join(WORK, "session.log")
    try:
        start_terminal(line, "--enter", "crlf", "--log", log)

        def receive():
            line.peer.write(b"hello from the device\r\n")
            expect_pane("hello from the device")
        case("received text is shown", receive)

        def enter_crlf():
            literal("abc")
            keys("Enter")
            line.received(b"abc\r\n")
        case("Enter sends CRLF with --enter crlf", enter_crlf)

        def control_keys():
            keys("C-c", "C-s", "C-q")
            line.received(b"\x03\x13\x11")
        case("Ctrl-C, Ctrl-S and Ctrl-Q go to the device", control_keys)

        def enter_modes():
            keys("C-t", "n")
            expect_pane("[Enter sends CR]")
            literal("x")
            keys("Enter")
            line.received(b"x\r")
            keys("C-t", "n")
            expect_pane("[Enter sends LF]")
            literal("y")
            keys("Enter")
            line.received(b"y\n")
        case("Enter sends CR, then LF", enter_modes)

        def echo():
            keys("C-t", "e")
            expect_pane("[local echo on]")
            literal("echoed!")
            line.received(b"echoed!")
            expect_pane("echoed!")
            keys("C-t", "e")
            expect_pane("[local echo off]")
        case("local echo", echo)

        def hex_view():
            keys("C-t", "h")
            expect_pane("[hex view on]")
            line.peer.write(b"\x01\xfeA")
            expect_pane("01 fe 41")
            keys("C-t", "h")
            expect_pane("[hex view off]")
        case("hex view", hex_view)

        def lines_and_break():
            keys("C-t", "d")
            expect_pane("[DTR off]")
            keys("C-t", "d")
            expect_pane("[DTR on]")
            keys("C-t", "r")
            expect_pane("[RTS off]")
            keys("C-t", "b")
            expect_pane("[break sent]")
            keys("C-t", "l")
            expect_pane("DTR on, RTS off; 9600,n,8,1, flow control none]")
        case("DTR, RTS and break keys", lines_and_break)

        def speed():
            keys("C-t", "s")
            expect_pane("[speed: ")
            literal("19200")
            keys("Enter")
            expect_pane("[speed 19200,n,8,1]")
            # Typed ahead in one go (as a paste): the keys after the command
            # key answer its prompt, and what follows Enter goes to the device.
            keys("C-t", "s", "f", "a", "s", "t", "Enter", "z", "z")
            expect_pane("[not a speed: fast]")
            line.received(b"zz")
            # Still carrying bytes at the new speed.
            line.peer.write(b"after the change\r\n")
            expect_pane("after the change")
        case("speed changed while open", speed)

        def flow():
            keys("C-t", "f")
            expect_pane("[flow control xonxoff]")
            keys("C-t", "f")
            expect_pane("[flow control rtscts]")
            keys("C-t", "f")
            expect_pane("[flow control none]")
        case("flow control key", flow)

        def frame_changes():
            keys("C-t", "E")
            expect_pane("[line 19200,e,8,1]")
            keys("C-t", "7")
            expect_pane("[line 19200,e,7,1]")
            keys("C-t", "2")
            expect_pane("[line 19200,e,7,2]")
            keys("C-t", "N", "C-t", "8", "C-t", "1")
            expect_pane("[line 19200,n,8,1]")
            line.peer.write(b"framed again\r\n")
            expect_pane("framed again")
        case("parity, data bits and stop bits changed while open", frame_changes)

        def control_key_commands():
            keys("C-t", "C-e")  # as Ctrl-T e
            expect_pane("[local echo on]")
            keys("C-t", "C-e")
            expect_pane("[local echo off]")
            keys("C-t", "C-t")  # still Ctrl-T itself
            line.received(b"\x14")
        case("Ctrl-T Ctrl-<key> is Ctrl-T <key>", control_key_commands)

        def hex_bytes():
            keys("C-t", "x")
            expect_pane("[hex bytes: ")
            literal("01 fe 7f0d")
            keys("Enter")
            expect_pane("[sent 4 bytes]")
            line.received(b"\x01\xfe\x7f\x0d")
            keys("C-t", "x")
            literal("zz")
            keys("Enter")
            expect_pane("[not hex bytes: zz]")
        case("bytes typed in hex", hex_bytes)

        def send_file():
            path = os.path.join(WORK, "upload.bin")
            data = bytes(range(256)) * 12  # 3072 bytes, three pieces
            with open(path, "wb") as f:
                f.write(data)
            keys("C-t", "u")
            expect_pane("[send file: ")
            literal(path)
            keys("Enter")
            line.received(data, timeout=60.0)
            expect_pane("[sent %s: 3072 of 3072 bytes, 100%%]" % path)
            keys("C-t", "u")
            literal(os.path.join(WORK, "no such file"))
            keys("Enter")
            expect_pane("cannot read")
        case("send a file, with its progress", send_file)

        def hang_up():
            line.hang_up()
            expect_pane("[the line hung up]")
            ended(1)
        case("a hang-up is shown and ends the terminal, modes restored", hang_up)

        def logged():
            with open(log, "rb") as f:
                data = f.read()
            for part in (b"hello from the device\r\n", b"\x01\xfeA", b"after the change"):
                if part not in data:
                    raise AssertionError("the log lacks %r: %r" % (part, data))
        case("the log file holds what arrived", logged)
    finally:
        line.close()


def quit_and_signal():
    line = Line()
    try:
        start_terminal(line)

        def quit_key():
            literal("q")
            keys("Enter")
            line.received(b"q\r")  # the default: Enter sends CR
            keys("C-]")
            ended(0)
            expect_pane("[disconnected from %s]" % line.ours)
        case("Ctrl-] ends with status 0, a goodbye line, modes restored", quit_key)

        start_terminal(line, "--imap", "crlf", "--omap", "crcrlf")

        def maps():
            line.peer.write(b"one\rtwo\r")
            expect_pane("one\ntwo")
            literal("m")
            keys("Enter")
            line.received(b"m\r\n")  # Enter sends CR, the output map makes it CR LF
            keys("C-]")
            ended(0)
        case("CR/LF maps for input and output", maps)

        start_terminal(line, "--no-dtr")

        def sigterm():
            os.kill(terminal_pid(), signal.SIGTERM)
            ended(128 + signal.SIGTERM)
        case("SIGTERM ends it with the modes restored", sigterm)
    finally:
        line.close()


def start_prompt():
    for name in ("before", "after", "status"):
        p = os.path.join(WORK, name)
        if os.path.exists(p):
            os.unlink(p)
    command = "set -m; stty -g > %s/before; CTLHOST_HISTORY=%s/history '%s' -i; echo $? > %s/status; " \
        "stty -g > %s/after; sleep 60" % (WORK, WORK, CTLHOST, WORK, WORK)
    new_session(command)
    expect_pane("Ctrl-D ends")


def prompt():
    start_prompt()

    def editing():
        literal("x = 40")
        keys("Enter")
        literal("x + 3")
        keys("Left", "BSpace")  # the cursor before "3" drops the space: "x +3"
        literal("2")  # "x +23", the cursor still before "3"
        keys("End", "BSpace", "Enter")  # "x +2"
        expect_pane("\n42\n")
    case("the prompt: line editing", editing)

    def history():
        keys("Up", "Up", "Enter")  # "x = 40" again
        literal("x")
        keys("Enter")
        expect_pane("> x\n40\n")
    case("the prompt: the history", history)

    def interrupt():
        literal("never run")
        keys("C-c")
        literal("while true do end")
        keys("Enter")
        # Ctrl-C only once the loop runs: the process has spent a fifth of
        # a second of CPU time since the line was sent.
        pid = terminal_pid()
        start = cpu_ticks(pid)
        if wait_for(lambda t: t - start >= 20, lambda: cpu_ticks(pid)) is None:
            raise AssertionError("the loop never ran:\n" + pane())
        keys("C-c")
        expect_pane("interrupted")
        literal("'still' .. ' here'")
        keys("Enter")
        expect_pane("\nstill here\n")
        if "attempt to" in pane() or "syntax error" in pane():
            raise AssertionError("the dropped line ran:\n" + pane())
    case("the prompt: Ctrl-C drops the line and stops a loop", interrupt)

    def completion():
        run_line("s = host.create('serialctl.SerialControl')")
        literal("s.Rec")
        keys("Tab")  # the common part of ReceiveNotifyLevel and ReceivedCount
        expect_pane("> s.Receive")
        keys("Tab")  # the choices
        expect_pane("s.ReceivedCount")
        expect_pane("s.ReceiveNotifyLevel")
        literal("dC")
        keys("Tab")
        expect_pane("> s.ReceivedCount")
        keys("C-u")
        literal("host.pum")
        keys("Tab")
        expect_pane("> host.pump")
        keys("C-u")
        literal("math.pi")
        keys("Enter")
        expect_pane("3.14159")
    case("the prompt: Tab completes members, host.* and globals", completion)

    def event_while_typing():
        keys("C-u")  # a clean line, whatever an earlier case left
        line = Line()
        try:
            run_line("host.serial.map('COM7:', '%s'); s.PortNumber = 7; s.ReceiveNotifyLevel = 1" % line.ours)
            run_line("host.connect(s, {PortEvent = function() print('EVENT ' .. s.ReadData) end}); s.Opened = true")
            literal("half = 12")
            expect_pane("> half = 12")
            line.peer.write(b"arrived")
            expect_pane("EVENT arrived\n> half = 12")
            run_line("3")
            literal("half")
            keys("Enter")
            expect_pane("\n123\n")
            run_line("s.Opened = false")
        finally:
            line.close()
    case("the prompt: an event while typing goes above the line, which stays", event_while_typing)

    def interrupt_pump():
        keys("C-u")  # a clean line, whatever an earlier case left
        for call in ("host.pump(60000)", "host.sleep(60000)", "host.wait(function() end, 60000)"):
            literal(call)
            keys("Enter")
            # Running: the line is taken and no prompt follows it.
            if wait_for(lambda t: [l for l in t.split("\n") if l.strip()][-1].rstrip() == "> " + call, pane) is None:
                raise AssertionError("%s did not start:\n%s" % (call, pane()))
            time.sleep(0.2)
            shown = pane().count("interrupted")
            start = time.time()
            keys("C-c")
            if wait_for(lambda t: t.count("interrupted") > shown, pane, 10.0) is None:
                raise AssertionError("Ctrl-C did not stop %s:\n%s" % (call, pane()))
            took = time.time() - start
            if took > 0.5:
                raise AssertionError("%s took %.2f s to stop" % (call, took))
        literal("'back' .. ' again'")
        keys("Enter")
        expect_pane("\nback again\n")
    case("the prompt: Ctrl-C stops host.pump, host.sleep and host.wait at once", interrupt_pump)

    def continuation():
        keys("C-u")  # a clean line, whatever an earlier case left
        run_line("1 +")
        expect_pane("> 1 +\n>>")
        run_line("41")
        expect_pane("\n42\n")
        run_line("function twice(a)")
        run_line("return a * 2")
        run_line("end")
        literal("twice(21.5)")
        keys("Enter")
        expect_pane("\n43.0\n")
    case("the prompt: continuation lines for an incomplete chunk", continuation)

    def errors():
        keys("C-u")  # a clean line, whatever an earlier case left
        run_line("s.PortNumber = 0")
        expect_pane("PortNumber: 0x8E2901F5 SERIAL_E_BADVALUE (A value outside")
        run_line("s.PortNumbr")
        expect_pane("did you mean PortNumber?")
        run_line("host.pmp()")
        expect_pane("did you mean pump?")
        if "stack traceback" in pane():
            raise AssertionError("an error printed its stack:\n" + pane())
        run_line("host.traceback(true); error('deep')")
        expect_pane("stack traceback")
        run_line("host.traceback(false)")
        literal("'still' .. ' here'")  # the last line, for the next session's history
        keys("Enter")
        expect_pane("\nstill here\n> ")
    case("the prompt: one-line errors with names and did-you-mean", errors)

    def ends():
        keys("C-d")
        ended(0)
    case("the prompt: Ctrl-D ends it with the modes restored", ends)


    def next_session():
        start_prompt()
        keys("Up", "Enter")  # the last line of the previous session
        expect_pane("still here")
        keys("C-d")
        ended(0)
        with open(os.path.join(WORK, "history")) as f:
            saved = f.read()
        if "while" not in saved:
            raise AssertionError("the history file lacks the session's lines: %r" % saved)
    case("the prompt: the history is kept for the next session", next_session)

    def sigterm_at_prompt():
        start_prompt()
        literal("half a line")
        expect_pane("half a line")
        os.kill(terminal_pid(), signal.SIGTERM)
        ended(128 + signal.SIGTERM)
    case("the prompt: SIGTERM while editing, the modes restored", sigterm_at_prompt)

    def exit_word():
        for word in ("exit", "quit"):
            start_prompt()
            literal(word)
            keys("Enter")
            ended(0)
    case("the prompt: exit and quit end it", exit_word)


def bad_arguments():
    cases = [
        (["/dev/pts/none", "abc"], "bad speed 'abc'"),
        (["/dev/pts/none", "9600", "q,9,3"], "bad frame 'q,9,3'"),
        (["/dev/pts/none", "--enter", "tab"], "--enter takes cr, lf or crlf"),
        (["/dev/pts/none", "--frobnicate"], "unknown option --frobnicate"),
        (["/dev/pts/none", "--imap", "crlf,sideways"], "--imap takes crlf, crcrlf, igncr, lfcr, lfcrlf or ignlf"),
        ([], "no tty given"),
    ]
    for args, message in cases:
        def one(args=args, message=message):
            r = subprocess.run([CTLHOST, TERMINAL] + args, capture_output=True, text=True, timeout=30)
            if r.returncode != 2 or message not in r.stderr or "usage:" not in r.stderr:
                raise AssertionError("status %d, stderr %r" % (r.returncode, r.stderr))
            if "traceback" in r.stderr:
                raise AssertionError("a traceback: " + r.stderr)
        case("bad arguments %r" % args, one)


def port_list():
    """--list against a made-up /sys and /dev: a USB adapter with its names
    and stable link, a modem, a ttyS with a UART, one without."""
    sys_root = os.path.join(WORK, "sys")
    dev_root = os.path.join(WORK, "dev")
    usb = os.path.join(sys_root, "devices/usb1/1-1")
    os.makedirs(os.path.join(usb, "1-1:1.0/ttyUSB0"))
    for name, value in (("manufacturer", "FTDI"), ("product", "FT232R USB UART"), ("serial", "A50285BI")):
        with open(os.path.join(usb, name), "w") as f:
            f.write(value + "\n")
    acm = os.path.join(sys_root, "devices/usb1/1-2")
    os.makedirs(os.path.join(acm, "1-2:1.0"))
    with open(os.path.join(acm, "product"), "w") as f:
        f.write("Pico\n")
    tty = os.path.join(sys_root, "class/tty")
    for name, target in (("ttyUSB0", os.path.join(usb, "1-1:1.0/ttyUSB0")), ("ttyACM0", os.path.join(acm, "1-2:1.0")),
                         ("ttyS0", None), ("ttyS1", None)):
        os.makedirs(os.path.join(tty, name))
        if target:
            os.symlink(target, os.path.join(tty, name, "device"))
    with open(os.path.join(tty, "ttyS0/type"), "w") as f:
        f.write("4\n")
    with open(os.path.join(tty, "ttyS1/type"), "w") as f:
        f.write("0\n")
    os.makedirs(os.path.join(dev_root, "serial/by-id"))
    for name in ("ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "tty0", "null"):
        open(os.path.join(dev_root, name), "w").close()
    os.symlink("../../ttyUSB0", os.path.join(dev_root, "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"))
    env = dict(os.environ, TERMINAL_SYSFS=sys_root, TERMINAL_DEV=dev_root)
    r = subprocess.run([CTLHOST, TERMINAL, "--list"], capture_output=True, text=True, timeout=30, env=env)
    if r.returncode != 0:
        raise AssertionError("status %d: %s" % (r.returncode, r.stderr))
    out = r.stdout
    for wanted in ("/dev/ttyUSB0", "FTDI FT232R USB UART (A50285BI)", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                   "ttyACM0", "Pico", "ttyS0", "16550A UART"):
        if wanted not in out:
            raise AssertionError("--list lacks %r:\n%s" % (wanted, out))
    if "ttyS1" in out or "tty0" in out or "null" in out:
        raise AssertionError("--list shows what is no serial port:\n%s" % out)
    empty = os.path.join(WORK, "empty")
    os.makedirs(empty)
    env = dict(os.environ, TERMINAL_SYSFS=empty, TERMINAL_DEV=empty)
    r = subprocess.run([CTLHOST, TERMINAL, "--list"], capture_output=True, text=True, timeout=30, env=env)
    if r.returncode != 0 or "no serial ports found" not in r.stdout:
        raise AssertionError("an empty machine: status %d, %r" % (r.returncode, r.stdout))


def main():
    for tool in ("tmux", "socat"):
        if not shutil.which(tool):
            print("%s is needed (Debian package %s)" % (tool, tool))
            return 1
    os.makedirs(WORK)
    # A session that lives for the whole test keeps the tmux server up: when
    # the last session is killed the server exits, and a new-session sent
    # at that moment fails against the server that is going away.
    tmux("new-session", "-d", "-s", "keep", "sleep", "3600")
    try:
        prompt()
        bad_arguments()
        case("--list shows the ports with their descriptions", port_list)
        session()
        quit_and_signal()
    finally:
        tmux("kill-server", check=False)
        shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    print("tmux sessions ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
