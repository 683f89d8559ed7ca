-- The serial control on network serial ports, against real servers on
-- 127.0.0.1: ser2net (Debian's) serving one end of a socat pty pair over
-- RFC 2217 and raw TCP, with a python3-serial program on the other end of the
-- pair; and python3-serial's own RFC 2217 server over its loop:// port,
-- where CTS follows RTS, for the line-state notifications a pty cannot give.
-- Every helper this test starts is stopped by it.
local check = require("check")

local PYTHON = "/usr/bin/python3"

local sh, slurp, exists = check.sh, check.slurp, check.exists

local function write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

if not sh("command -v ser2net >/dev/null") or not sh("command -v socat >/dev/null")
   or not sh(PYTHON .. " -c 'import serial.rfc2217' 2>/dev/null") then
  error("ser2net, socat and python3-serial are needed (apt-get install ser2net socat python3-serial)")
end

local dir = os.tmpname()
os.remove(dir)
assert(sh("mkdir -p '" .. dir .. "'"), "temporary folder")
local pids = {}

-- Starts a command in the background; its pid is remembered for the cleanup.
local function spawn(name, command)
  local pidfile = dir .. "/" .. name .. ".pid"
  assert(sh(command .. " >" .. dir .. "/" .. name .. ".log 2>&1 & echo $! > " .. pidfile), name .. " started")
  local pid = slurp(pidfile):match("%d+")
  pids[name] = pid
  return pid
end

local function stop(name)
  local pid = pids[name]
  if pid then
    sh("kill " .. pid .. " 2>/dev/null")
    -- Wait until it has gone, so that its port is free and nothing outlives us.
    local limit = host.time() + 3000
    while sh("kill -0 " .. pid .. " 2>/dev/null") and host.time() < limit do host.sleep(10) end
    pids[name] = nil
  end
end

local function cleanup()
  for name in pairs(pids) do stop(name) end
  sh("rm -rf '" .. dir .. "'")
end

-- A TCP port on 127.0.0.1 that nobody listens on at the moment.
local function free_port()
  local p = io.popen(PYTHON .. [[ -c "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"]])
  local port = tonumber(p:read("a"))
  p:close()
  return port
end

local function listening(port)
  return sh(PYTHON .. [[ -c "import socket,sys; socket.create_connection(('127.0.0.1',]] .. port ..
    [[),timeout=1).close()" 2>/dev/null]])
end

local function wait_listening(port, what)
  local limit = host.time() + 5000
  while not listening(port) and host.time() < limit do host.sleep(20) end
  assert(listening(port), what .. " listens on " .. port .. ": " .. (slurp(dir .. "/" .. what .. ".log") or ""))
end

local every = {}
for i = 0, 255 do every[#every + 1] = string.char(i) end
every = table.concat(every)

local function bytes_of(value)
  if type(value) == "string" then return value end
  local out = {}
  for i = 1, value.n do out[i] = string.char(value[i]) end
  return table.concat(out)
end

-- A malformed network address is refused where it is mapped, saying why.
for _, bad in ipairs({ "rfc2217://127.0.0.1", "tcp://127.0.0.1:99999", "rfc2217://[::1]2217", "tcp://h:1?baud=9" }) do
  local err = check.hr(0x80070057, function() host.serial.map("COM7:", bad) end)
  check.truthy(tostring(err.description or err):find("not a network serial port", 1, true),
    bad .. ": the error says why: " .. tostring(err.description or err))
end

local ok, err = pcall(function()
  -- Two pty pairs, one for each kind of connection (ser2net holds a device
  -- for a moment after its client left): ser2net serves "lineN", a peer
  -- program holds "peerN".
  for n = 1, 2 do
    spawn("socat" .. n, "socat pty,raw,echo=0,link=" .. dir .. "/line" .. n .. " pty,raw,echo=0,link=" .. dir .. "/peer" .. n)
  end
  local limit = host.time() + 5000
  local function made() return exists(dir .. "/line1") and exists(dir .. "/peer1") and exists(dir .. "/line2") and exists(dir .. "/peer2") end
  while not made() and host.time() < limit do host.sleep(20) end
  assert(made(), "socat made the pty links")
  local line = dir .. "/line1"

  local telnetPort, rawPort = free_port(), free_port()
  write(dir .. "/ser2net.yaml", string.format([[
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,%d
  connector: serialdev,%s,9600n81,local
  options:
    kickolduser: true
connection: &raw
  accepter: tcp,127.0.0.1,%d
  connector: serialdev,%s,9600n81,local
  options:
    kickolduser: true
]], telnetPort, dir .. "/line1", rawPort, dir .. "/line2"))
  spawn("ser2net", "ser2net -n -c " .. dir .. "/ser2net.yaml")
  wait_listening(telnetPort, "ser2net")

  -- The far end: echoes every block it reads with each byte's complement
  -- appended, on request sends a pattern, and writes what it got to a file.
  write(dir .. "/peer.py", [[
import os, sys, time, serial
port = serial.Serial(sys.argv[1], 9600, timeout=0.05)
out = open(sys.argv[2], "ab", buffering=0)
while not os.path.exists(sys.argv[3] + "/quit"):
    if os.path.exists(sys.argv[3] + "/flood"):
        os.remove(sys.argv[3] + "/flood")
        data = bytes((i * 7 + i // 256) % 256 for i in range(262144))
        port.write(data)
        port.flush()
        continue
    got = port.read(4096)
    if got:
        out.write(got)
    if os.path.exists(sys.argv[3] + "/all"):
        os.remove(sys.argv[3] + "/all")
        port.write(bytes(range(256)))
        port.flush()
]])
  for n = 1, 2 do
    assert(sh("mkdir -p " .. dir .. "/p" .. n))
    spawn("peer" .. n, PYTHON .. " " .. dir .. "/peer.py " .. dir .. "/peer" .. n .. " " .. dir .. "/p" .. n .. "/out " ..
      dir .. "/p" .. n)
  end

  local s = host.create("serialctl.SerialControl")
  s.ReadFormat = 1
  s.ReceiveNotifyLevel = 1
  local received = {}
  local events = {}
  host.connect(s, { PortEvent = function()
    local code = s.LastEventCode
    events[#events + 1] = code
    if code == 2 then received[#received + 1] = bytes_of(s.ReadData) end
  end })
  local function take()
    local all = table.concat(received)
    received = {}
    return all
  end

  for _, case in ipairs({ { "rfc2217", telnetPort, 7, dir .. "/p1" }, { "tcp", rawPort, 8, dir .. "/p2" } }) do
    local scheme, port, number, pdir = case[1], case[2], case[3], case[4]
    host.serial.map("COM" .. number .. ":", scheme .. "://127.0.0.1:" .. port)
    s.PortNumber = number
    s.LineFormat = "9600,n,8,1"
    s.Opened = true
    check.eq(s.Opened, true, scheme .. ": opened")
    host.pump(200)

    -- Every byte value from the control to the peer, IAC (255) included.
    -- (The peer appends to its file; what this case sent starts at `base`.)
    local base = #(slurp(pdir .. "/out") or "")
    local function sent() return (slurp(pdir .. "/out") or ""):sub(base + 1) end
    s.WriteData = host.bytes(every)
    check.truthy(host.wait(function() return #sent() >= 256 end, 10000),
      scheme .. ": the peer got 256 bytes, got " .. #sent())
    check.eq(sent(), every, scheme .. ": every byte value reached the peer")

    -- And from the peer to the control.
    take()
    sh("touch " .. pdir .. "/all")
    check.truthy(host.wait(function() return #table.concat(received) >= 256 end, 5000),
      scheme .. ": 256 bytes came back, got " .. #table.concat(received))
    check.eq(take(), every, scheme .. ": every byte value reached the control")

    -- The far end writes as fast as the line goes: nothing lost, in order.
    sh("touch " .. pdir .. "/flood")
    local want = {}
    for i = 0, 262143 do want[#want + 1] = string.char((i * 7 + i // 256) % 256) end
    want = table.concat(want)
    check.truthy(host.wait(function() return #table.concat(received) >= #want end, 20000),
      scheme .. ": the whole flood arrived, got " .. #table.concat(received))
    check.eq(take() == want, true, scheme .. ": the flood arrived complete and in order")
    s.Opened = false
  end

  -- A line-format change travels to the device: stty on the pty shows it.
  host.serial.map("COM7:", "rfc2217://127.0.0.1:" .. telnetPort)
  s.PortNumber = 7
  s.LineFormat = "19200,e,7,2"
  s.Opened = true
  local stty = io.popen("stty -a -F " .. line)
  local text = stty:read("a")
  stty:close()
  check.truthy(text:find("speed 19200 baud", 1, true), "stty shows the speed: " .. text)
  s.LineFormat = "57600,n,8,1"
  stty = io.popen("stty -a -F " .. line)
  text = stty:read("a")
  stty:close()
  check.truthy(text:find("speed 57600 baud", 1, true), "stty shows the new speed: " .. text)

  -- The server stops while the port is open: a device loss. The reader
  -- must not spin: the process uses no more CPU while it waits than it did
  -- idling on the open port (under valgrind both are high).
  local function cpu_seconds()
    local stat = slurp("/proc/self/stat")
    local fields = {}
    for f in stat:gsub("^.-%) ", ""):gmatch("%S+") do fields[#fields + 1] = f end
    return (tonumber(fields[12]) + tonumber(fields[13])) / 100
  end
  local function cpu_during_pump(ms)
    local before = cpu_seconds()
    host.pump(ms)
    return cpu_seconds() - before
  end
  local idle = cpu_during_pump(1000)
  stop("ser2net")
  host.pump(300)
  local used = cpu_during_pump(1000)
  check.truthy(used < idle * 1.5 + 0.3, string.format("no spin after the loss: %.2f s of CPU in a second, %.2f s idling before",
    used, idle))
  -- The loss closed the port: it answers as a closed one.
  check.eq(s.Opened, false, "the lost connection closed the port")
  check.eq(s.LastEventCode, 1011, "PE_DEVICE_LOST")
  check.hr(0x8E291F52, function() s.WriteData = "after the loss" end)
  check.hr(0x8E291F52, function() s.Opened = false end)

  -- A refused connection fails the open at once (ser2net is gone).
  local t1 = host.time()
  local okOpen = pcall(function() s.Opened = true end)
  check.eq(okOpen, false, "opening a port whose server is gone fails")
  check.truthy(host.time() - t1 < 2000, "and fails at once")
  check.eq(s.Opened, false, "the port stays closed")

  -- Line state from a server whose port has lines: python3-serial's RFC
  -- 2217 server over loop://, where CTS follows RTS and DSR follows DTR.
  local loopPort = free_port()
  write(dir .. "/loopserver.py", [[
import socket, sys, threading, time, serial, serial.rfc2217
port = serial.serial_for_url("loop://", timeout=0.05)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(1)
print("listening", flush=True)
def serve(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    # Answers (from this thread) and data and notifications (from the pump)
    # share the socket: each goes out whole.
    lock = threading.Lock()
    class Writer:
        def write(self, data):
            with lock:
                conn.sendall(data)
    manager = serial.rfc2217.PortManager(port, Writer())
    alive = [True]
    def pump():
        while alive[0]:
            try:
                data = port.read(1024)
                if data:
                    Writer().write(b"".join(manager.escape(data)))
                manager.check_modem_lines()
            except Exception:
                break
    t = threading.Thread(target=pump, daemon=True)
    t.start()
    try:
        while True:
            data = conn.recv(1024)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    finally:
        # No pump of a finished connection may take data meant for the next.
        alive[0] = False
        t.join()
while True:
    conn, _ = listener.accept()
    try:
        serve(conn)
    except Exception:
        pass
    conn.close()
]])
  spawn("loopserver", PYTHON .. " " .. dir .. "/loopserver.py " .. loopPort)
  -- Its own word that it listens: a probe connection would be a client too.
  local ready = host.time() + 5000
  while not (slurp(dir .. "/loopserver.log") or ""):find("listening") and host.time() < ready do host.sleep(20) end
  host.serial.map("COM9:", "rfc2217://127.0.0.1:" .. loopPort)
  s.PortNumber = 9
  s.LineFormat = "9600,n,8,1"
  s.AssertRts = false
  s.Opened = true
  host.pump(300)
  events = {}
  check.eq(s.CtsLineOn, false, "CTS is off while RTS is off")
  s.AssertRts = true
  -- The server looks at its lines in its own time; under valgrind, with
  -- other tests beside it, the round trip has taken more than 5 s.
  check.truthy(host.wait(function()
    for _, code in ipairs(events) do if code == 3 then return true end end
    return false
  end, 20000), "raising RTS came back as a CTS change event")
  check.eq(s.CtsLineOn, true, "CTS follows RTS")
  -- Data through the loop as well.
  take()
  s.WriteData = host.bytes(every)
  check.truthy(host.wait(function() return #table.concat(received) >= 256 end, 20000), "the loop echoed, got " .. #table.concat(received))
  local echoed = take()
  local missing = {}
  for i = 0, 255 do if not echoed:find(string.char(i), 1, true) then missing[#missing + 1] = i end end
  check.eq(echoed, every, "every byte value through the loop server (missing: " .. table.concat(missing, ",") .. ")")
  s.Opened = false
  host.destroy(s)
end)
sh("touch " .. dir .. "/p1/quit " .. dir .. "/p2/quit")
cleanup()
if not ok then error(err, 0) end
print("serial_network: ok")
