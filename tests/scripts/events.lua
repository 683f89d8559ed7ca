-- Events: sinks built from the control's event type information, handler
-- tables and single functions, several connections, disconnection, event
-- arguments, and errors raised by handlers.
local check = require("check")

local ctl = host.create("ctltest.TestControl")

-- Two connections at once each hear every event; a table handler is called
-- by event name with the converted arguments.
local first, second = {}, {}
local c1 = host.connect(ctl, {
  Ping = function() first[#first + 1] = "Ping" end,
  Changed = function(name, value, sender)
    first[#first + 1] = string.format("Changed(%s,%d)", name, value)
    -- An IDispatch argument is a live object during the call.
    check.truthy(host.same(sender, ctl), "sender is the control")
    check.eq(sender.Number, 7, "sender can be called during the event")
  end,
})
local c2 = host.connect(ctl, function(event, ...)
  second[#second + 1] = event .. "/" .. select("#", ...)
end)
ctl.Number = 7
ctl:Fire(2)
check.eq(table.concat(first, " "), "Ping Ping Changed(Fire,2)", "first connection")
check.eq(table.concat(second, " "), "Ping/0 Ping/0 Changed/3", "second connection, one function")

-- Events missing from a handler table are answered and ignored; handler
-- names match without regard to case.
local pings = 0
local c3 = host.connect(ctl, { ping = function() pings = pings + 1 end })
ctl:Fire(1)
check.eq(pings, 1, "case-insensitive handler name")

-- A disconnected sink hears nothing more; the others go on.
c2:disconnect()
check.eq(c2.connected, false, "disconnected")
second = {}
first = {}
ctl:Fire(1)
check.eq(#second, 0, "no events after disconnect")
check.eq(#first, 2, "remaining connection still hears")
c2:disconnect() -- a second disconnect does nothing
c1:disconnect()
c3:disconnect()

-- A handler that raises an error: the call that fired the event returns
-- first, then the script sees the handler's error.
local after = false
host.connect(ctl, { Ping = function() error("handler broke") end })
local ok, err = pcall(function()
  ctl:Fire(1)
  after = true
end)
check.eq(ok, false, "handler error reaches the script")
check.truthy(tostring(err):find("handler broke", 1, true), "the handler's own error: " .. tostring(err))
check.eq(after, false, "the script does not go on past the failing call")
-- The control survived and still works.
check.eq(ctl:Add(1, 1), 2, "control usable after a handler error")

-- The same for an event that arrives through the message loop.
host.destroy(ctl)
ctl = host.create("ctltest.TestControl")
local posted = 0
local c = host.connect(ctl, { Ping = function() posted = posted + 1 end })
ctl:Post()
check.eq(posted, 0, "a posted event waits for the message loop")
check.eq(host.wait(function() return posted == 1 end, 2000), true, "posted event delivered by host.wait")
c:disconnect()
host.connect(ctl, { Ping = function() error("posted handler broke") end })
ctl:Post()
check.raises("posted handler broke", host.pump, 100)

-- A handler may take the firing control off the form: the call that fired
-- returns normally and the value is released afterwards.
local doomed = host.create("ctltest.TestControl")
local heard = 0
host.connect(doomed, { Ping = function()
  heard = heard + 1
  host.destroy(doomed)
end })
doomed:Fire(3)
check.eq(heard, 1, "the connection ended with the control")
check.hr(0x800401FD, function() return doomed.Number end)

-- Connecting needs a handler table or function.
check.raises("table of handlers or function", host.connect, ctl, 42)

-- host.destroy ends the control's connections, so nothing keeps it alive.
host.destroy(ctl)
collectgarbage()
check.eq(host.can_unload("ctltest"), 0, "control and sinks released")
