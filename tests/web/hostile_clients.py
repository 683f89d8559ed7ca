#!/usr/bin/env python3
"""The live page (ctlhost --serve) against hostile and careless clients, and
what the pages are sent.

    hostile_clients.py CTLHOST PLAYGROUND FIXTURE CASE

CASE is one of the cases below (each a ctest test of its own). Each starts
its own server on a free port, plays the clients over plain sockets and
checks that the page still answers, that what must be dropped is dropped,
and that the server ends as it should. Waits are generous (a sanitizer
build on two cores is slow): they tell a server that answers from one that
does not, they do not measure speed.
"""

import base64
import json
import os
import queue
import re
import resource
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

CTLHOST, PLAYGROUND, FIXTURE, CASE = sys.argv[1:5]

# How long a page that answers may take to answer, however loaded the machine.
ANSWER_WAIT = 20.0


def fail(text):
    raise AssertionError(text)


class Host:
    """ctlhost --serve SCRIPT on a free port (standard input: stdin, or none)."""

    def __init__(self, script, *args, stdin=subprocess.DEVNULL, serving=True):
        self.proc = subprocess.Popen([CTLHOST, "--serve", script, "--port", "0", *args],
                                     stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr.append), daemon=True).start()
        if not serving:
            return
        line = self.expect(r"^serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})$", 60)
        m = re.match(r"^serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})$", line)
        self.port = int(m.group(1))
        self.token = m.group(2)

    @staticmethod
    def _read(stream, put):
        for line in stream:
            put(line.rstrip("\n"))

    def expect(self, pattern, timeout):
        """The next line of standard output that matches pattern."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"no line matching {pattern!r} from ctlhost; stderr: {self.errors()}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if re.search(pattern, line):
                return line

    def errors(self):
        return "\n".join(self.stderr)

    def wait_exit(self, timeout):
        """The exit status, or None when the process is still running after timeout."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        # SIGTERM first, so that the host cleans up after itself.
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=ANSWER_WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def connect(port, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(ANSWER_WAIT)
    s.connect(("127.0.0.1", port))
    return s


def receive_before(s, deadline):
    """The next bytes on s; None when it closed or nothing came by deadline."""
    s.settimeout(max(0.01, deadline - time.monotonic()))
    try:
        chunk = s.recv(65536)
    except (socket.timeout, ConnectionError):
        return None
    return chunk or None


def read_response(s, timeout):
    """(status, headers, body) of one HTTP response on s; None when the
    connection closed before a whole response came."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = receive_before(s, deadline)
        if chunk is None:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = receive_before(s, deadline)
        if chunk is None:
            return None
        body += chunk
    return status, headers, body[:length]


def request(host, method, path, body=None, timeout=ANSWER_WAIT, token=True):
    """One request on a connection of its own: (status, body text, seconds),
    or (None, "", seconds) when no whole answer came within timeout."""
    start = time.monotonic()
    if token:
        path += ("&" if "?" in path else "?") + "token=" + host.token
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{host.port}\r\nConnection: close\r\n"
    payload = b""
    if body is not None:
        payload = body.encode()
        head += f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(payload)}\r\n"
    try:
        s = connect(host.port)
    except OSError:
        return None, "", time.monotonic() - start
    try:
        s.sendall(head.encode() + b"\r\n" + payload)
        answer = read_response(s, timeout)
    except OSError:
        answer = None
    finally:
        s.close()
    elapsed = time.monotonic() - start
    if answer is None:
        return None, "", elapsed
    return answer[0], answer[2].decode("utf-8", "replace"), elapsed


def state(host):
    status, text, elapsed = request(host, "GET", "/state")
    if status != 200:
        fail(f"GET /state: status {status} after {elapsed:.1f} s; stderr: {host.errors()}")
    return json.loads(text), elapsed


def action(host, **params):
    return request(host, "POST", "/action", urllib.parse.urlencode(params))


def ws_open(host, rcvbuf=None):
    """A WebSocket to /events with the token, after its handshake."""
    s = connect(host.port, rcvbuf)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /events?token={host.token} HTTP/1.1\r\nHost: 127.0.0.1:{host.port}\r\n"
               f"Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
               f"Sec-WebSocket-Key: {key}\r\n\r\n").encode())
    data = b""
    deadline = time.monotonic() + ANSWER_WAIT
    while b"\r\n\r\n" not in data:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = s.recv(1)  # byte by byte: nothing of the first frame is taken
        except socket.timeout:
            chunk = None
        if not chunk:
            s.close()
            return None
        data += chunk
    if not data.startswith(b"HTTP/1.1 101"):
        fail("the handshake was answered " + data.decode("latin-1").split("\r\n")[0])
    return s


def ws_frame(s):
    """(opcode, payload) of the next frame the server sends; None at the end."""
    def exact(n):
        out = b""
        while len(out) < n:
            chunk = s.recv(n - len(out))
            if not chunk:
                raise ConnectionError("closed")
            out += chunk
        return out
    try:
        b0, b1 = exact(2)
        length = b1 & 0x7F
        if length == 126:
            length = int.from_bytes(exact(2), "big")
        elif length == 127:
            length = int.from_bytes(exact(8), "big")
        if b1 & 0x80:
            fail("a server frame must not be masked")
        return b0 & 0x0F, exact(length)
    except (ConnectionError, OSError):
        return None


class Reader:
    """A page that reads its WebSocket: the highest event number it saw."""

    def __init__(self, host):
        self.sock = ws_open(host)
        if self.sock is None:
            fail("no handshake for the reading page")
        self.sock.settimeout(None)
        self.last_seq = 0
        self.frames = 0
        self.changed = threading.Condition()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            frame = ws_frame(self.sock)
            if frame is None or frame[0] == 8:
                return
            with self.changed:
                self.frames += 1
                message = json.loads(frame[1])
                if message.get("type") == "events":
                    for item in message["items"]:
                        self.last_seq = max(self.last_seq, item["seq"])
                self.changed.notify_all()

    def wait(self, predicate, timeout):
        with self.changed:
            return self.changed.wait_for(lambda: predicate(self), timeout)


def dropped(s, timeout):
    """Whether the server ends connection s within timeout, without s reading
    anything (a reset, or an end once whatever came was read)."""
    deadline = time.monotonic() + timeout
    poller = select.poll()
    poller.register(s, select.POLLERR | select.POLLHUP | select.POLLRDHUP)
    while True:
        if poller.poll(max(0, min(200, int((deadline - time.monotonic()) * 1000)))):
            return True
        if time.monotonic() >= deadline:
            return False


def raise_file_limit(n):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < n:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(n, hard), hard))


def check_answers_quickly(host, what):
    status, _, elapsed = request(host, "GET", "/state")
    if status != 200:
        fail(f"{what}: GET /state got {status} after {elapsed:.1f} s (no answer within {ANSWER_WAIT:.0f} s)")
    print(f"{what}: GET /state answered in {elapsed * 1000:.0f} ms")


# ---------------------------------------------------------------------------
# The cases


def case_slow_headers():
    """Clients that trickle their headers, a byte at a time and never
    finishing, do not keep the page from answering, and are dropped."""
    count = 200
    raise_file_limit(count + 64)
    host = Host(PLAYGROUND)
    try:
        slow = [connect(host.port) for _ in range(count)]
        closed = set()
        stop = threading.Event()
        header = f"GET /state HTTP/1.1\r\nHost: 127.0.0.1:{host.port}\r\nX-Drip: ".encode()

        def drip():
            i = 0
            while not stop.is_set():
                byte = header[i:i + 1] if i < len(header) else b"a"
                for n, s in enumerate(slow):
                    if n in closed:
                        continue
                    try:
                        s.send(byte)
                    except OSError:
                        closed.add(n)
                i += 1
                stop.wait(0.25)

        dripper = threading.Thread(target=drip, daemon=True)
        dripper.start()
        time.sleep(1)  # every slow client is connected and dripping
        check_answers_quickly(host, f"{count} dripping clients")
        # The dripping clients are dropped: none of them showed the token.
        deadline = time.monotonic() + 60
        for n, s in enumerate(slow):
            if n not in closed and not dropped(s, max(0.1, deadline - time.monotonic())):
                fail(f"dripping client {n} still connected after 60 s")
        stop.set()
        dripper.join()
        check_answers_quickly(host, "after the dripping clients")
        for s in slow:
            s.close()
    finally:
        host.close()


def case_idle_flood():
    """Far more silent connections than the server keeps: the oldest of
    them are dropped first, and the page still answers."""
    count = 600
    raise_file_limit(count + 64)
    host = Host(PLAYGROUND)
    try:
        silent = []
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.settimeout(2)
            try:
                s.connect(("127.0.0.1", host.port))
            except OSError:
                s.close()
                break  # the listen queue is full: that is a refusal too
            silent.append(s)
        check_answers_quickly(host, f"{len(silent)} silent connections")
        if not dropped(silent[0], ANSWER_WAIT):
            fail("the oldest silent connection was not dropped")
        for s in silent:
            s.close()
    finally:
        host.close()


def case_many_pages():
    """Many open pages (WebSockets) leave the page answering, and every one
    of them hears the changes."""
    count = 24
    host = Host(PLAYGROUND)
    try:
        pages = []
        for n in range(count):
            s = ws_open(host)
            if s is None:
                fail(f"no handshake for page {n + 1}")
            pages.append(s)
        check_answers_quickly(host, f"{count} open pages")
        status, text, _ = action(host, op="put", control="1", member="ReceiveNotifyLevel", value="2")
        if status != 200 or not json.loads(text)["ok"]:
            fail(f"the put was answered {status} {text}")
        for n, s in enumerate(pages):
            s.settimeout(ANSWER_WAIT)
            if ws_frame(s) is None:
                fail(f"page {n + 1} heard nothing of the change")
        for s in pages:
            s.close()
    finally:
        host.close()


def case_non_reader():
    """A page that stops reading is dropped; the other pages keep hearing
    every change, the requests keep being answered, and an interrupt still
    ends the server."""
    host = Host(PLAYGROUND)
    try:
        deaf = ws_open(host, rcvbuf=4096)
        if deaf is None:
            fail("no handshake for the page that will not read")
        reader = Reader(host)
        text = "x" * 16000
        start = time.monotonic()
        posts = 0
        while not dropped(deaf, 0):
            if time.monotonic() - start > 90:
                fail(f"the page that does not read was still connected after {posts} sends in 90 s "
                     f"(ctlhost {host.rss_kib()} KiB)")
            status, answer, elapsed = action(host, op="send", control="1", text=text)
            if status != 200:
                fail(f"send {posts + 1} got {status} after {elapsed:.1f} s")
            posts += 1
        print(f"the page that did not read was dropped after {posts} sends, "
              f"{time.monotonic() - start:.1f} s; ctlhost {host.rss_kib()} KiB")
        snapshot, _ = state(host)
        last = snapshot["last_seq"]
        if not reader.wait(lambda r: r.last_seq >= last, ANSWER_WAIT):
            fail(f"the reading page heard up to event {reader.last_seq} of {last}")
        host.proc.send_signal(signal.SIGINT)
        code = host.wait_exit(ANSWER_WAIT)
        if code != 0:
            fail(f"after SIGINT: exit status {code}; stderr: {host.errors()}")
        deaf.close()
    finally:
        host.close()


def tap_button(host, position):
    """Taps the bar's button at 1-based position in a thread of its own; the
    tap's answer arrives in the returned queue."""
    snapshot, _ = state(host)
    button = snapshot["controls"][0]["bar"]["buttons"][position - 1]
    x = button["x"] + button["w"] // 2
    y = button["y"] + button["h"] // 2
    answers = queue.Queue()
    threading.Thread(target=lambda: answers.put(action(host, op="tap", control="1", x=x, y=y)),
                     daemon=True).start()
    return answers


def case_busy_handler():
    """A signal ends the server within a short time even while an event
    handler never returns, and the request that waits for it is answered."""
    for key, position, sig in (("spin", 1, signal.SIGINT), ("nap", 2, signal.SIGTERM)):
        host = Host(FIXTURE)
        try:
            answers = tap_button(host, position)
            host.expect(f"^pressed {key}$", ANSWER_WAIT)
            host.proc.send_signal(sig)
            code = host.wait_exit(ANSWER_WAIT)
            if code is None:
                fail(f"{key}: ctlhost still runs {ANSWER_WAIT:.0f} s after {sig.name}")
            if code != 128 + sig.value:
                fail(f"{key}: exit status {code} after {sig.name}; stderr: {host.errors()}")
            status, text, _ = answers.get(timeout=ANSWER_WAIT)
            if status != 503:
                fail(f"{key}: the tap was answered {status} ({text!r}), not 503")
            print(f"{key} + {sig.name}: exit status {code}, the tap answered {status} {text.strip()!r}")
        finally:
            host.close()


def case_os_exit():
    """os.exit(n) in a handler while serving ends ctlhost with n, and the
    page's request is answered rather than cut off."""
    host = Host(FIXTURE)
    try:
        answers = tap_button(host, 3)
        code = host.wait_exit(ANSWER_WAIT)
        if code != 3:
            fail(f"exit status {code}, wanted 3; stderr: {host.errors()}")
        status, text, _ = answers.get(timeout=ANSWER_WAIT)
        if status is None:
            fail("the tap's connection closed without an answer")
        print(f"os.exit(3): exit status {code}, the tap answered {status} {text.strip()!r}")
    finally:
        host.close()


def case_only_changes():
    """A change reaches the pages as what changed: a put of one member sends
    that member's row, and nothing of a control that did not change."""
    host = Host(PLAYGROUND)
    try:
        sock = ws_open(host)
        if sock is None:
            fail("no handshake")
        frames = queue.Queue()

        def read():
            while True:
                frame = ws_frame(sock)
                if frame is None or frame[0] == 8:
                    return
                frames.put(json.loads(frame[1]))

        threading.Thread(target=read, daemon=True).start()
        full, _ = state(host)
        rows = len(full["controls"][0]["members"])

        def put_and_wait(value):
            status, text, _ = action(host, op="put", control="1", member="ReceiveNotifyLevel", value=value)
            if status != 200 or not json.loads(text)["ok"]:
                fail(f"the put was answered {status} {text}")
            deadline = time.monotonic() + ANSWER_WAIT
            while True:
                try:
                    message = frames.get(timeout=max(0.01, deadline - time.monotonic()))
                except queue.Empty:
                    fail(f"no update with ReceiveNotifyLevel {value}")
                if message.get("type") != "update":
                    continue
                serial = [c for c in message["controls"] if c["index"] == 1]
                members = serial[0].get("members", []) if serial else []
                if any(m["name"] == "ReceiveNotifyLevel" and m["value"] == value for m in members):
                    return message, members

        # The first update may be the whole state (the first one after the
        # start); the one after it says what changed since.
        put_and_wait("6")
        message, members = put_and_wait("7")
        names = [m["name"] for m in members]
        print(f"the update after the put: control 1 rows {names} of {rows}; controls "
              f"{[c['index'] for c in message['controls']]}")
        if len(members) >= rows or len(members) > 3:
            fail(f"the update sent {len(members)} of {rows} rows: {names}")
        if any(c["index"] == 2 for c in message["controls"]):
            fail("the update sent the bar, which did not change")
        sock.close()
    finally:
        host.close()


def case_console_modes():
    """A signal that ends ctlhost --serve without its exit handlers (while
    the script runs, or past a handler that does not return) puts a raw
    terminal's modes back first."""
    import pty
    import termios
    for mode, sig in (("raw-sleep", signal.SIGINT), ("raw", signal.SIGTERM)):
        master, slave = pty.openpty()
        try:
            before = termios.tcgetattr(slave)
            host = Host(FIXTURE, mode, stdin=slave, serving=(mode == "raw"))
            try:
                if mode == "raw-sleep":
                    host.expect("^sleeping$", ANSWER_WAIT)
                else:
                    tap_button(host, 1)
                    host.expect("^pressed spin$", ANSWER_WAIT)
                raw = termios.tcgetattr(slave)
                if raw[3] & termios.ICANON:
                    fail(f"{mode}: the terminal is not raw while the script runs")
                host.proc.send_signal(sig)
                code = host.wait_exit(ANSWER_WAIT)
                if code != 128 + sig.value:
                    fail(f"{mode}: exit status {code} after {sig.name}; stderr: {host.errors()}")
                after = termios.tcgetattr(slave)
                if after[3] != before[3] or after[0] != before[0]:
                    fail(f"{mode}: the modes were not put back: before {before[:4]}, after {after[:4]}")
                print(f"{mode} + {sig.name}: exit status {code}, the terminal's modes back")
            finally:
                host.close()
        finally:
            os.close(master)
            os.close(slave)


CASES = {
    "slow_headers": case_slow_headers,
    "idle_flood": case_idle_flood,
    "many_pages": case_many_pages,
    "non_reader": case_non_reader,
    "busy_handler": case_busy_handler,
    "os_exit": case_os_exit,
    "only_changes": case_only_changes,
    "console_modes": case_console_modes,
}

if __name__ == "__main__":
    CASES[CASE]()
    print(f"{CASE} ok")
