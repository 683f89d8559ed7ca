-- A container may take a control off its form from inside the control's own
-- event handler; the control must finish its event walk without touching
-- freed memory, and the rest of the script goes on.
local check = require("check")

local port = host.serial.simulate("COM5:", { loopback = true })
local s = host.create("serialctl.SerialControl")
s.PortNumber = 5
s.ReceiveNotifyLevel = 1
local fired = 0
host.connect(s, { PortEvent = function()
  fired = fired + 1
  if fired == 1 then host.destroy(s) end
end })
s.Opened = true
port:feed("abc")
host.pump(200)
check.eq(fired, 1, "the handler ran once and took the control away")
check.eq(port:state().open, false, "the port closed with the control")

-- The same from an event the test control fires through its window.
local t = host.create("ctltest.TestControl")
local pings = 0
host.connect(t, { Ping = function()
  pings = pings + 1
  host.destroy(t)
end })
t:Post()
host.wait(function() return pings > 0 end, 1000)
host.pump(50)
check.eq(pings, 1, "the test control's handler ran once")
