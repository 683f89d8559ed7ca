"""The far end of the test guest's serial ports, on this machine.

scripts/vmtest.sh starts it beside QEMU with the run's folder. It holds the
client end of the two chardev sockets — the guest's 16550A (ttyS1) and its
FTDI adapter (ttyUSB0), both Telnet sockets so that the far end can send a
break — and QEMU's monitor (QMP).

A guest test asks for what it needs through the run's scratch share: it
writes a request `N.req` (one line: a command and its words) and waits for
`N.ans`, which starts with "ok" or "error". Commands (PORT is uart or usb):

  send PORT HEX            send bytes to the guest
  recv PORT COUNT MS       wait up to MS ms for COUNT bytes from the guest;
                           answers "ok HEX" with them or "error timeout HEX" with what came
  recv PORT all MS         after MS ms, everything that came from the guest
  discard PORT             forget what came from the guest so far
  break PORT               send a break (Telnet BREAK)
  stream PORT start|stop   send the bytes 0, 1, ... 254, 0, 1, ... until stopped;
                           stop answers "ok SENT", the count sent
  unplug / plug            device_del / device_add of the adapter, answered
                           once QEMU reports the device gone or added (a
                           stream to the adapter holds still for the moment
                           of the unplug, see below)
  lines-drop               switch the UART's chardev to a host serial device
                           (a pseudo-terminal, which has no modem lines):
                           the 16550 sees CTS, DSR and carrier drop and raises
                           a modem-status interrupt; the UART's bytes then go
                           through the pseudo-terminal
  stop                     the peer ends
"""

import fcntl
import json
import os
import pty
import select
import socket
import struct
import sys
import termios
import threading
import time
import tty

IAC, BREAK = 0xFF, 0xF3


class Port:
    """One serial line's far end: a socket to QEMU (or, after lines-drop, a pty master)."""

    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.lock = threading.Condition()
        self.received = bytearray()
        self.telnet = True
        self.fd = None
        self.sock = None
        self.old = []
        self.streaming = False
        self.paused = False
        self.idle = True
        self.sent = 0
        self.connect()

    def connect(self):
        deadline = time.monotonic() + 60
        while True:
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(self.path)
                break
            except OSError:
                sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        # QEMU opens a Telnet connection with four 3-byte options.
        greeting = b""
        while len(greeting) < 12:
            chunk = sock.recv(12 - len(greeting))
            if not chunk:
                raise RuntimeError(self.name + ": QEMU closed the socket")
            greeting += chunk
        if greeting[0] != IAC:
            raise RuntimeError(self.name + ": no Telnet greeting: " + greeting.hex())
        # A small send buffer: what the peer sends while the adapter is
        # unplugged waits here, and reaches the re-plugged one.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8192)
        self.attach(sock.fileno(), sock, telnet=True)

    def attach(self, fd, sock=None, telnet=False):
        os.set_blocking(fd, False)
        with self.lock:
            if self.sock is not None:
                self.old.append(self.sock)  # its reader ends when QEMU closes it
            self.fd = fd
            self.sock = sock
            self.telnet = telnet
        threading.Thread(target=self.reader, args=(fd,), daemon=True).start()

    def reader(self, fd):
        while True:
            select.select([fd], [], [])
            try:
                data = os.read(fd, 65536)
            except BlockingIOError:
                continue
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received += data
                self.lock.notify_all()

    def write(self, data, ms=10000):
        """Writes all of data, or as much as QEMU takes within ms; returns the count."""
        if self.telnet:
            data = data.replace(b"\xff", b"\xff\xff")
        with self.lock:
            fd = self.fd
        deadline = time.monotonic() + ms / 1000
        view = memoryview(data)
        done = 0
        while done < len(data):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            _, ready, _ = select.select([], [fd], [], min(left, 0.05))
            if ready:
                try:
                    done += os.write(fd, view[done:])
                except BlockingIOError:
                    pass
        return done

    def send_break(self):
        if not self.telnet:
            raise RuntimeError("no break through a pseudo-terminal")
        with self.lock:
            fd = self.fd
        os.write(fd, bytes([IAC, BREAK]))

    def take(self, count, ms):
        deadline = time.monotonic() + ms / 1000
        with self.lock:
            while len(self.received) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    got = bytes(self.received)
                    del self.received[:]
                    return False, got
                self.lock.wait(left)
            got = bytes(self.received[:count])
            del self.received[:count]
            return True, got

    def stream(self):
        # The byte n of the stream is n mod 255, whatever each write took, so
        # the guest can tell a gap; no 0xFF, which Telnet would double, so a
        # write cut short never leaves half an escape behind.
        pattern = bytes(range(255)) * 2
        while self.streaming:
            if self.paused:
                self.idle = True
                time.sleep(0.001)
                continue
            self.idle = False
            start = self.sent % 255
            self.sent += self.write(pattern[start:start + 255], ms=50)
            time.sleep(0.002)
        self.idle = True

    def quiet(self, ms):
        """Holds the stream until QEMU has read all it was sent (at most ms)."""
        self.paused = True
        deadline = time.monotonic() + ms / 1000
        while time.monotonic() < deadline:
            with self.lock:
                fd = self.fd
            unread = struct.unpack("i", fcntl.ioctl(fd, termios.TIOCOUTQ, b"\0" * 4))[0]
            if self.idle and unread == 0:
                return
            time.sleep(0.001)


class Qmp:
    def __init__(self, path):
        deadline = time.monotonic() + 60
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile("rwb")
        self.events = []
        self.read()  # the greeting
        self.command("qmp_capabilities")

    def read(self):
        line = self.file.readline()
        if not line:
            raise RuntimeError("QMP closed")
        return json.loads(line)

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.file.write(json.dumps(message).encode() + b"\n")
        self.file.flush()
        while True:
            reply = self.read()
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise RuntimeError(name + ": " + reply["error"].get("desc", str(reply["error"])))
            return reply.get("return")

    def wait_event(self, name, ms):
        deadline = time.monotonic() + ms / 1000
        while True:
            for i, event in enumerate(self.events):
                if event["event"] == name:
                    del self.events[i]
                    return event
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no " + name + " event")
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                reply = self.read()
                if "event" in reply:
                    self.events.append(reply)


def main():
    run = sys.argv[1]
    share = os.path.join(run, "share")
    qmp = Qmp(os.path.join(run, "qmp.sock"))
    ports = {"uart": Port("uart", os.path.join(run, "uart.sock")),
             "usb": Port("usb", os.path.join(run, "usb.sock"))}
    kept = []  # pseudo-terminals given to QEMU, kept open for the run
    streams = {}

    def handle(words):
        command = words[0]
        if command in ("send", "recv", "discard", "break", "stream"):
            port = ports[words[1]]
        if command == "send":
            data = bytes.fromhex(words[2]) if len(words) > 2 else b""
            sent = port.write(data)
            if port.telnet:
                sent = len(data) if sent == len(data) + data.count(0xFF) else -1
            return "ok" if sent == len(data) else "error QEMU took only part of the bytes"
        if command == "recv" and words[2] == "all":
            time.sleep(int(words[3]) / 1000)
            with port.lock:
                got = bytes(port.received)
                del port.received[:]
            return "ok " + got.hex()
        if command == "recv":
            whole, got = port.take(int(words[2]), int(words[3]))
            return ("ok " if whole else "error timeout ") + got.hex()
        if command == "discard":
            with port.lock:
                del port.received[:]
            return "ok"
        if command == "break":
            port.send_break()
            return "ok"
        if command == "stream":
            if words[2] == "start":
                port.streaming = True
                port.sent = 0
                streams[port.name] = threading.Thread(target=port.stream, daemon=True)
                streams[port.name].start()
                return "ok"
            port.streaming = False
            streams.pop(port.name).join()
            return "ok %d" % port.sent
        if command == "unplug":
            # QEMU 7.2 can crash when bytes reach the adapter's chardev in
            # the main-loop round that removes the device: the far end's
            # stream holds still, from when QEMU has taken all it was sent
            # (the guest is still receiving what the adapter holds) until
            # the device is gone, then goes on toward the missing adapter.
            usb = ports["usb"]
            if usb.streaming:
                usb.quiet(2000)
            try:
                qmp.command("device_del", id="adapter")
                qmp.wait_event("DEVICE_DELETED", 30000)
            finally:
                usb.paused = False
            return "ok"
        if command == "plug":
            qmp.command("device_add", driver="usb-serial", id="adapter", bus="xhci.0", chardev="usb")
            return "ok"
        if command == "lines-drop":
            master, slave = pty.openpty()
            tty.setraw(slave)
            tty.setraw(master)
            path = os.ttyname(slave)
            kept.extend([master, slave])
            qmp.command("chardev-change", id="uart",
                        backend={"type": "serial", "data": {"device": path}})
            ports["uart"].attach(master)
            return "ok " + path
        if command == "stop":
            return "ok"
        return "error unknown command " + command

    serial = 0
    while True:
        request = os.path.join(share, "%d.req" % serial)
        if not os.path.exists(request):
            time.sleep(0.002)
            continue
        with open(request) as f:
            words = f.read().split()
        try:
            answer = handle(words) if words else "error empty request"
        except Exception as e:  # the test hears every failure
            answer = "error " + str(e).replace("\n", " ")
        partial = os.path.join(share, "%d.ans.part" % serial)
        with open(partial, "w") as f:
            f.write(answer + "\n")
        os.rename(partial, os.path.join(share, "%d.ans" % serial))
        os.remove(request)
        serial += 1
        if words and words[0] == "stop":
            return


if __name__ == "__main__":
    main()
