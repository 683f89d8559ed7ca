-- A condition that never comes true: host.wait returns false on time-out,
-- and a script that insists fails.
-- expect: wait_timeout.lua:7: the Ping never came
local ctl = host.create("ctltest.TestControl")
local pinged = false
host.connect(ctl, { Ping = function() pinged = true end })
assert(host.wait(function() return pinged end, 50), "the Ping never came")
