-- A device that goes away under the open port, on each kind of port: the
-- simulated device unplugged, a pseudo-terminal whose far end hangs up, a
-- network port whose server drops the connection. Each time the control
-- closes the port as Opened := false would, fires PortEvent once with
-- PE_DEVICE_LOST (1011), keeps the bytes it had not sent, answers every call
-- as a closed port does, and opens again on a new device.
local check = require("check")

local PE_DEVICE_LOST = 1011
local SERIAL_E_NOTOPEN = 0x8E291F52
local PYTHON = "/usr/bin/python3"

-- One control on COMn:, with a handler that records each event's code and
-- whether the port was open when the handler ran.
local function control(n)
  local s = host.create("serialctl.SerialControl")
  s.PortNumber = n
  s.ReceiveNotifyLevel = 1
  local heard = { codes = {}, open = {}, data = "" }
  heard.conn = host.connect(s, { PortEvent = function()
    local code = s.LastEventCode
    heard.codes[#heard.codes + 1] = code
    heard.open[#heard.open + 1] = s.Opened
    if code == 2 then heard.data = heard.data .. s.ReadData end
  end })
  return s, heard
end

-- Lets every event of data already heard be handled: a handler reads the
-- code current when it runs, so one still waiting when the device goes would
-- read PE_DEVICE_LOST as well.
local function settle()
  host.pump(200)
end

local function count(list, value)
  local n = 0
  for _, v in ipairs(list) do if v == value then n = n + 1 end end
  return n
end

-- What every kind must show once its device has gone: `pending` bytes still
-- counted, one loss event heard on a closed port, closed-port answers.
local function check_lost(s, heard, pending, what)
  check.truthy(host.wait(function() return count(heard.codes, PE_DEVICE_LOST) > 0 end, 10000),
    what .. ": PE_DEVICE_LOST heard")
  host.pump(100)
  check.eq(count(heard.codes, PE_DEVICE_LOST), 1, what .. ": loss events")
  check.eq(heard.codes[#heard.codes], PE_DEVICE_LOST, what .. ": the loss comes last")
  check.eq(heard.open[#heard.open], false, what .. ": closed when the handler runs")
  check.eq(s.Opened, false, what .. ": Opened")
  check.eq(s.PortHandle, -1, what .. ": PortHandle")
  check.eq(s.LastEventCode, PE_DEVICE_LOST, what .. ": LastEventCode")
  check.eq(s.PendingSendCount, pending, what .. ": PendingSendCount")
  check.hr(SERIAL_E_NOTOPEN, function() s.WriteData = "more" end)
  check.hr(SERIAL_E_NOTOPEN, function() s.Opened = false end)
  -- A setting is stored for the next open, as on a closed port.
  s.AssertDtr = true
  check.eq(s.PendingSendCount, pending, what .. ": PendingSendCount after the calls")
end

-- The simulated device: unplugged with bytes queued behind a break.
do
  local dev = host.serial.simulate("COM3:")
  local s, heard = control(3)
  s.Opened = true
  dev:feed("before")
  check.truthy(host.wait(function() return heard.data == "before" end, 5000), "sim: data before the unplug")
  settle()
  s.BreakActive = true
  s.WriteData = "unsent"
  dev:unplug()
  check_lost(s, heard, 6, "sim")
  check.eq(dev:state().open, false, "sim: the device was let go")
  check.eq(dev:written(), "", "sim: nothing was sent")

  dev = host.serial.simulate("COM3:")
  s.BreakActive = false
  s.Opened = true
  check.eq(s.PendingSendCount, 0, "sim: an open starts with an empty send queue")
  s.WriteData = "again"
  check.truthy(host.wait(function() return dev:written() == "again" end, 5000), "sim: sent after the re-open")
  s.Opened = false
  host.destroy(s)
end

-- A pseudo-terminal whose far end closes: the tty hangs up.
do
  local pty = host.serial.pty()
  host.serial.map("COM4:", pty.path)
  local s, heard = control(4)
  s.Opened = true
  pty.write("hello")
  check.truthy(host.wait(function() return heard.data == "hello" end, 5000), "pty: data before the hang-up")
  settle()
  s.BreakActive = true
  s.WriteData = "queued"
  pty.close()
  check_lost(s, heard, 6, "pty")

  -- A new pseudo-terminal under the same name opens and works.
  local again = host.serial.pty()
  host.serial.map("COM4:", again.path)
  s.BreakActive = false
  s.Opened = true
  s.WriteData = "fresh"
  local got = ""
  check.truthy(host.wait(function()
    got = got .. again.read(0)
    return got == "fresh"
  end, 5000), "pty: sent after the re-open, got " .. got)
  s.Opened = false
  again.close()
  host.destroy(s)
end

-- A network port whose server greets after it heard "go" and closes the
-- connection after it heard "bye".
do
  local server = [[
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(1)
s.settimeout(30)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
c.settimeout(30)
# The port's open purges what arrived before it: the greeting waits for the
# client's first bytes.
got = b""
while b"go" not in got:
    d = c.recv(100)
    if not d:
        sys.exit(1)
    got += d
c.sendall(b"hi")
got = b""
while b"bye" not in got:
    d = c.recv(100)
    if not d:
        break
    got += d
c.close()
s.close()
]]
  local script = os.tmpname()
  local f = assert(io.open(script, "w"))
  f:write(server)
  f:close()
  local p = assert(io.popen(PYTHON .. " " .. script))
  local port = tonumber(p:read("l"))
  -- Python has read the script by the time it prints: a failed check
  -- below leaves no file behind.
  os.remove(script)
  check.truthy(port, "the server's port")
  host.serial.map("COM5:", "tcp://127.0.0.1:" .. port)
  local s, heard = control(5)
  s.Opened = true
  s.WriteData = "go"
  check.truthy(host.wait(function() return heard.data == "hi" end, 5000), "net: data before the loss")
  settle()
  s.WriteData = "bye"
  check_lost(s, heard, 0, "net")
  p:close()
  host.destroy(s)
end

print("serial_device_loss ok")
