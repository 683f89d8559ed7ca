-- A check of a real serial adapter through the serial control, for a port
-- with a loopback plug: TX to RX, RTS to CTS, DTR to DSR and carrier (DCD).
--
--     build/bin/ctlhost examples/loopback_check.lua /dev/ttyUSB0
--     build/bin/ctlhost examples/loopback_check.lua --simulate     (no hardware: the simulated loopback)
--
-- It sends every byte value at several speeds, toggles RTS and DTR and
-- expects the line events, sends a break, runs a transfer with RTS/CTS
-- flow control, and measures the transmit pump (one byte per
-- transmitter-empty) against the line rate. Each check prints "ok" or
-- "FAIL" with what it saw; the last line counts them, and the exit status
-- is 1 when one failed. docs/hardware.md shows the expected output.
--
-- A check that fails on an adapter usually means: bytes — the plug or the
-- speed (not every adapter does every rate); CTS/DSR/carrier — a plug
-- without those wires, or a driver without modem-status interrupts; break —
-- an adapter that cannot send or detect one. CEPLATFORM_DEBUG=serial shows
-- every device call. --simulate runs the same checks on the simulated
-- loopback device, which has no carrier wire.

local path = arg[1]
if not path then
  io.stderr:write("usage: ctlhost examples/loopback_check.lua TTY | --simulate\n")
  os.exit(2)
end

local PORT = 16
if path == "--simulate" then
  host.serial.simulate("COM16:", { loopback = true, timing = true })
else
  host.serial.map("COM16:", path)
end

local s = host.create("serialctl.SerialControl")
s.PortNumber = PORT
s.ReadFormat = 1
s.FlowControl = 0
s.AssertDtr = false
s.AssertRts = false

local seen = {}
host.connect(s, { PortEvent = function()
  local code = s.LastEventCode
  seen[code] = (seen[code] or 0) + 1
end })

local passed, failed = 0, 0
local function report(ok, what, detail)
  if ok then
    passed = passed + 1
    print(string.format("ok    %s", what))
  else
    failed = failed + 1
    print(string.format("FAIL  %s: %s", what, detail or ""))
  end
end

local ok, err = pcall(function() s.Opened = true end)
if not ok then
  print("FAIL  open " .. path .. ": " .. tostring(err))
  print("(CEPLATFORM_DEBUG=serial shows why)")
  os.exit(1)
end

-- Receives `count` bytes or gives up after `ms`; returns them as a string.
local function receive(count, ms)
  local got = {}
  host.wait(function()
    local data = s.ReadData
    if type(data) == "table" then
      for i = 1, data.n do got[#got + 1] = string.char(data[i]) end
    end
    return #got >= count
  end, ms)
  return table.concat(got)
end

local function lineTime(bytes, baud) return bytes * 10 * 1000 / baud end

-- Every byte value, at several speeds.
local all = {}
for i = 0, 255 do all[#all + 1] = string.char(i) end
all = table.concat(all)
for _, baud in ipairs({ 9600, 115200, 460800 }) do
  s.LineFormat = baud .. ",n,8,1"
  s.ReceivedCount = 0
  s.WriteData = host.bytes(all)
  local got = receive(#all, lineTime(#all, baud) * 20 + 2000)
  local first
  for i = 1, math.min(#got, #all) do
    if got:byte(i) ~= all:byte(i) then first = i - 1; break end
  end
  report(got == all, string.format("bytes 0-255 at %d baud", baud),
    string.format("%d of 256 bytes back%s", #got, first and (", first difference at byte " .. first) or ""))
end
s.LineFormat = "115200,n,8,1"

-- Each output line and the input lines wired to it.
local function toggle(name, set, codes, levels)
  for _, on in ipairs({ true, false }) do
    for code in pairs(codes) do seen[code] = nil end
    set(on)
    local all_seen = host.wait(function()
      for code in pairs(codes) do if not seen[code] then return false end end
      for _, level in ipairs(levels) do if s[level] ~= on then return false end end
      return true
    end, 1000)
    local missing = {}
    for code, line in pairs(codes) do
      if not seen[code] then missing[#missing + 1] = "no " .. line .. " event" end
    end
    for _, level in ipairs(levels) do
      if s[level] ~= on then missing[#missing + 1] = level .. " reads " .. tostring(s[level]) end
    end
    table.sort(missing)
    report(all_seen, string.format("%s %s", name, on and "on" or "off"), table.concat(missing, ", "))
  end
end
toggle("RTS -> CTS", function(on) s.AssertRts = on end, { [3] = "CTS" }, { "CtsLineOn" })
toggle("DTR -> DSR", function(on) s.AssertDtr = on end, { [4] = "DSR" }, { "DsrLineOn" })
if path == "--simulate" then
  print("skip  DTR -> carrier (the simulated plug has no carrier wire)")
else
  toggle("DTR -> carrier", function(on) s.AssertDtr = on end, { [5] = "carrier" }, { "CarrierLineOn" })
end

-- A break on TX arrives as a break on RX.
seen[1001] = nil
s.BreakActive = true
host.pump(100)
s.BreakActive = false
report(host.wait(function() return seen[1001] end, 1000), "break", "no break event")

-- RTS/CTS flow control: with RTS wired to CTS the line stays clear and a
-- transfer passes whole.
s.FlowControl = 2
s.ReceivedCount = 0
local block = string.rep(all, 16)
s.WriteData = host.bytes(block)
local got = receive(#block, lineTime(#block, 115200) * 20 + 2000)
report(got == block, "4096 bytes with RTS/CTS flow control", string.format("%d of %d bytes back", #got, #block))
s.FlowControl = 0

-- The pump: one byte per transmitter-empty notification.
s.ReceivedCount = 0
local n = 2000
local started = host.time()
s.WriteData = host.bytes(string.rep("U", n))
local back = receive(n, lineTime(n, 115200) * 50 + 2000)
local elapsed = host.time() - started
local ratio = lineTime(n, 115200) / elapsed
report(#back == n, string.format("pump, %d bytes at 115200 baud: %.2f of the line rate", n, ratio),
  string.format("%d of %d bytes back", #back, n))

s.Opened = false
print(string.format("loopback check: %d passed, %d failed", passed, failed))
os.exit(failed == 0 and 0 or 1)
