#!/usr/bin/python3
"""What ctlhost costs at rest: wake-ups and CPU time per second of each
subject, opened and then left idle.

    python3 bench/host/rest.py [CTLHOST]          (default build-release/bin/ctlhost, else build/bin/ctlhost)
    BENCH_SECONDS=30 BENCH_RUNS=3 python3 bench/host/rest.py
    BENCH_EXAMPLES=OLD/examples python3 bench/host/rest.py OLD-BUILD/bin/ctlhost   (an older build)

Subjects, each left alone for BENCH_SECONDS (default 30) after a settling
second, BENCH_RUNS times (default 3), interleaved:

- baseline: a Python program blocked in select on an open pseudo-terminal
  (what a program that waits in the kernel costs);
- pump: ctlhost in host.pump(hours) with a serial control open on a pty;
- pump after input: the same once bytes came and its handler read them;
- host.wait: the same in host.wait on a handler's flag, as it polls by
  default (every 10 ms) and with {poll = false};
- terminal: examples/terminal.lua on a pty, its console a pty of its own;
- prompt: ctlhost -i on a pty, a serial control open on a pty, nothing typed;
- page: ctlhost --serve examples/playground.lua with one page connected
  (a WebSocket on /events, as the page keeps);
- page-1000: the same with a bar of 1,000 items (bench/web/rest_bar.lua).

Wake-ups are the times the process's threads were put on a CPU, CPU the
time they ran, both from /proc/PID/task/*/schedstat (nanoseconds, not
clock ticks), summed over every thread, counted over the window only. The
aim: at most 2 wake-ups and 50 us of CPU per second for each subject.
"""
import base64
import os
import pty
import select
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SECONDS = float(os.environ.get("BENCH_SECONDS", "30"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
# The scripts the subjects run (another tree's, to measure an older build).
EXAMPLES = os.environ.get("BENCH_EXAMPLES", os.path.join(ROOT, "examples"))


def default_program():
    for p in ("build-release/bin/ctlhost", "build/bin/ctlhost"):
        if os.path.exists(os.path.join(ROOT, p)):
            return os.path.join(ROOT, p)
    return "ctlhost"


CTLHOST = sys.argv[1] if len(sys.argv) > 1 else default_program()


def schedstat(pid):
    """(nanoseconds run, times put on a CPU) over every thread of pid."""
    ran = slices = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                fields = f.read().split()
        except OSError:
            continue  # a thread that just ended
        ran += int(fields[0])
        slices += int(fields[2])
    return ran, slices


def measure(pid):
    time.sleep(1.0)  # settled
    ran0, slices0 = schedstat(pid)
    start = time.monotonic()
    time.sleep(SECONDS)
    ran1, slices1 = schedstat(pid)
    took = time.monotonic() - start
    return (slices1 - slices0) / took, (ran1 - ran0) / 1000.0 / took


class Pty:
    """A socat pair: one end for the subject, the far end held open here."""

    def __init__(self, work):
        self.ours = os.path.join(work, "ours")
        self.theirs = os.path.join(work, "theirs")
        self.socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + self.ours,
                                       "pty,raw,echo=0,link=" + self.theirs],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not (os.path.exists(self.ours) and os.path.exists(self.theirs)):
            if time.time() > deadline:
                raise RuntimeError("socat made no pty links")
            time.sleep(0.02)
        self.far = os.open(self.theirs, os.O_RDWR | os.O_NOCTTY)

    def close(self):
        os.close(self.far)
        self.socat.terminate()
        self.socat.wait(5)


def wait_output(fd, text, timeout=30.0):
    got = b""
    deadline = time.time() + timeout
    while text.encode() not in got:
        left = deadline - time.time()
        if left <= 0:
            raise RuntimeError("never saw %r; got %r" % (text, got[-400:]))
        if select.select([fd], [], [], left)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                raise RuntimeError("output ended before %r; got %r" % (text, got[-400:]))
            got += chunk
    return got


def drain(fd):
    while select.select([fd], [], [], 0)[0]:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


class Subject:
    def __init__(self, name, start):
        self.name = name
        self.start = start


def run_with_console(args, env, ready, feed=None):
    """Starts ctlhost with a pseudo-terminal as its console; returns the
    process and the master, once `ready` was printed."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([CTLHOST] + args, stdin=slave, stdout=slave, stderr=slave, env=env,
                            start_new_session=True)
    os.close(slave)
    wait_output(master, ready)
    for line in feed or []:
        os.write(master, (line + "\r").encode())
        time.sleep(0.3)
    drain(master)
    return proc, master


def baseline(work, env):
    line = Pty(work)
    script = "import os, select; fd = os.open(%r, os.O_RDWR | os.O_NOCTTY); select.select([fd], [], [])" % line.ours
    proc = subprocess.Popen([sys.executable, "-c", script])
    return proc, [line.close]


def pumping(after_input):
    """host.pump with a serial control open on a pty; after_input: once
    bytes came and its handler read them, so the window's thread also
    watches the port's input while it sleeps."""
    handler = ("host.connect(s, { PortEvent = function() io.stdout:write(s.ReadData) io.stdout:flush() end })\n"
               if after_input else "")

    def start(work, env):
        line = Pty(work)
        script = os.path.join(work, "pump.lua")
        with open(script, "w") as f:
            f.write("host.serial.map('COM9:', %r)\n" % line.ours +
                    "local s = host.create('serialctl.SerialControl')\n"
                    "s.PortNumber = 9; s.ReceiveNotifyLevel = 1; s.Opened = true\n" +
                    handler +
                    "print('pumping'); io.stdout:flush()\n"
                    "host.pump(3600 * 1000)\n")
        proc = subprocess.Popen([CTLHOST, script], stdout=subprocess.PIPE, env=env)
        wait_output(proc.stdout.fileno(), "pumping")
        for _ in range(3 if after_input else 0):
            os.write(line.far, b"hello")
            wait_output(proc.stdout.fileno(), "hello")
        return proc, [line.close]
    return start


def waiting(poll):
    def start(work, env):
        line = Pty(work)
        script = os.path.join(work, "wait.lua")
        with open(script, "w") as f:
            f.write("host.serial.map('COM9:', %r)\n" % line.ours +
                    "local s = host.create('serialctl.SerialControl')\n"
                    "local heard = false\n"
                    "host.connect(s, { PortEvent = function() heard = true end })\n"
                    "s.PortNumber = 9; s.ReceiveNotifyLevel = 1; s.Opened = true\n"
                    "print('waiting'); io.stdout:flush()\n"
                    "host.wait(function() return heard end, 3600 * 1000%s)\n" % (", { poll = false }" if not poll else ""))
        proc = subprocess.Popen([CTLHOST, script], stdout=subprocess.PIPE, env=env)
        wait_output(proc.stdout.fileno(), "waiting")
        return proc, [line.close]
    return start


def terminal(work, env):
    line = Pty(work)
    proc, master = run_with_console([os.path.join(EXAMPLES, "terminal.lua"), line.ours, "115200"], env,
                                    "connected to")
    return proc, [lambda: os.close(master), line.close]


def prompt(work, env):
    line = Pty(work)
    env = dict(env, CTLHOST_HISTORY="")
    proc, master = run_with_console(["-i"], env, "Ctrl-D ends", [
        "s = host.create('serialctl.SerialControl')",
        "host.serial.map('COM9:', %r); s.PortNumber = 9; s.ReceiveNotifyLevel = 1; s.Opened = true" % line.ours,
    ])
    return proc, [lambda: os.close(master), line.close]


def open_page(url):
    """A WebSocket on /events, as the page keeps one open; returns the socket."""
    rest = url.split("://", 1)[1]
    hostport, query = rest.split("/", 1)
    host, port = hostport.split(":")
    token = query.split("token=", 1)[1]
    sock = socket.create_connection((host, int(port)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET /events?token=%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (token, hostport, key)).encode())
    answer = sock.recv(4096)
    if b" 101 " not in answer.split(b"\r\n", 1)[0]:
        raise RuntimeError("the page's WebSocket was refused: %r" % answer[:200])
    sock.settimeout(None)
    return sock


def page(script):
    def start(work, env):
        proc = subprocess.Popen([CTLHOST, "--serve", script, "--port", "0"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        out = wait_output(proc.stdout.fileno(), "serving http").decode(errors="replace")
        out += os.read(proc.stdout.fileno(), 4096).decode(errors="replace") if select.select(
            [proc.stdout], [], [], 0.5)[0] else ""
        url = [w for w in out.split() if w.startswith("http://")][0]
        sock = open_page(url)
        # What the server sends is read away in the background: the page
        # reads its frames.
        reader = subprocess.Popen([sys.executable, "-c",
                                   "import os, sys\nwhile os.read(0, 65536): pass"], stdin=sock.fileno())
        return proc, [reader.kill, sock.close]
    return start


SUBJECTS = [
    Subject("baseline (poll)", baseline),
    Subject("host.pump", pumping(False)),
    Subject("host.pump after input", pumping(True)),
    Subject("host.wait", waiting(True)),
    Subject("host.wait poll=false", waiting(False)),
    Subject("terminal", terminal),
    Subject("prompt", prompt),
    Subject("page (playground)", page(os.path.join(EXAMPLES, "playground.lua"))),
    Subject("page (1,000 items)", page(os.path.join(HERE, "..", "web", "rest_bar.lua"))),
]


def main():
    only = os.environ.get("BENCH_ONLY")
    subjects = [s for s in SUBJECTS if not only or any(o in s.name for o in only.split(","))]
    results = {s.name: [] for s in subjects}
    with tempfile.TemporaryDirectory(prefix="ctlhost-rest-") as work:
        env = dict(os.environ, CEPLATFORM_REGISTRY=os.path.join(work, "registry.reg"))
        print("ctlhost: %s; %d runs of %.0f s; load average at start %s" % (
            CTLHOST, RUNS, SECONDS, " ".join(open("/proc/loadavg").read().split()[:3])))
        for run in range(RUNS):
            for index, subject in enumerate(subjects):
                sub = os.path.join(work, "%d-%d" % (run, index))
                os.makedirs(sub)
                proc, cleanups = subject.start(sub, env)
                try:
                    results[subject.name].append(measure(proc.pid))
                finally:
                    proc.kill()
                    proc.wait()
                    for c in cleanups:
                        try:
                            c()
                        except OSError:
                            pass
        print("load average at end %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print("%-22s %26s %30s %s" % ("subject", "wake-ups/s (min med max)", "CPU us/s (min med max)", "aim met"))
    for subject in subjects:
        rows = results[subject.name]
        wakes = sorted(r[0] for r in rows)
        cpu = sorted(r[1] for r in rows)
        med = len(rows) // 2
        met = wakes[med] <= 2 and cpu[med] <= 50
        print("%-22s %8.2f %8.2f %8.2f %9.1f %9.1f %9.1f   %s" % (subject.name, wakes[0], wakes[med], wakes[-1],
                                                              cpu[0], cpu[med], cpu[-1],
                                                              "yes" if met else "no"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
