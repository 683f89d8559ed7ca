-- The message loop keeps its time limits while messages never stop coming,
-- and takes times in milliseconds as any number.
local check = require("check")

local ctl = host.create("ctltest.TestControl")

-- A Ping handler that posts the next Ping keeps the queue from ever
-- emptying; it stops on its own after two seconds so that a loop that
-- ignored its limit still ends.
local pings = 0
local stopAt = 0
host.connect(ctl, { Ping = function()
  pings = pings + 1
  if host.time() < stopAt then ctl:Post() end
end })
local function startStream()
  stopAt = host.time() + 2000
  ctl:Post()
end
local function endStream()
  stopAt = 0
  host.pump()
end

-- host.wait returns false at its time-out although messages keep arriving,
-- and checks the condition after every message it dispatched.
startStream()
pings = 0
local checks = 0
local t0 = host.time()
check.eq(host.wait(function() checks = checks + 1 return false end, 100), false, "wait times out under a stream")
local waited = host.time() - t0
check.truthy(waited >= 99 and waited < 1000, "wait ended at its time-out: " .. waited)
check.truthy(pings > 0, "the stream was dispatched")
check.truthy(checks >= pings, "condition checked after every message: " .. checks .. " checks, " .. pings .. " messages")
endStream()

-- host.pump(ms) ends after ms although messages keep arriving.
startStream()
t0 = host.time()
host.pump(100)
local pumped = host.time() - t0
check.truthy(pumped >= 99 and pumped < 1000, "pump(ms) ended after ms: " .. pumped)
endStream()

-- Fractions of a millisecond (differences of host.time()) are times too.
check.cases({
  { name = "pump", fn = function() host.pump(1.5) end },
  { name = "sleep", fn = function() host.sleep(2.5) end },
  { name = "wait", fn = function() check.eq(host.wait(function() return false end, 0.5), false, "wait result") end },
}, function(case)
  local start = host.time()
  case.fn()
  check.truthy(host.time() - start >= 0.4, case.name .. " took its time")
end)
check.raises("time must not be negative", host.pump, -0.5)

host.destroy(ctl)
