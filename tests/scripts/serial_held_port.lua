-- A port that another process holds: Opened := true fails at once with
-- SERIAL_E_OPEN (no retry as for a device that is not ready), the serial
-- diagnostic (CEPLATFORM_DEBUG=serial, set for this test) names the reason,
-- and the port opens once the holder lets go.

local SERIAL_E_OPEN = 0x8E291F45

local function eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
  end
end

local pty = host.serial.pty()
host.serial.map("COM7:", pty.path)

-- The holder: flock(1) takes the port's lock and keeps it until its input
-- ends, which closing our end of the pipe does.
local ready = os.tmpname()
os.remove(ready)
local holder = io.popen("exec flock -n " .. pty.path .. " sh -c 'touch " .. ready .. "; read x'", "w")
local waited = 0
while not io.open(ready) do
  assert(waited < 500, "the holder never took the port")
  host.sleep(10)
  waited = waited + 1
end
os.remove(ready)

local s = host.create("serialctl.SerialControl")
s.PortNumber = 7
-- Were the open retried, it would wait for the holder, which lets go only
-- below: the test would hang.
eq(host.hr(function() s.Opened = true end), SERIAL_E_OPEN, "open of a held port")
eq(s.Opened, false, "control closed")

holder:close()
s.Opened = true
eq(s.Opened, true, "open once the holder let go")
pty.write("hi")
s.Opened = false
print("serial_held_port ok")
