-- The message loop: host.pump, host.wait, host.sleep and host.time.
local check = require("check")

-- host.time is monotonic milliseconds; host.sleep waits without pumping.
local t0 = host.time()
check.eq(math.type(t0), "float", "time is a float")
host.sleep(30)
local slept = host.time() - t0
check.truthy(slept >= 29, "host.sleep waited: " .. slept)

local ctl = host.create("ctltest.TestControl")
local pings = 0
host.connect(ctl, { Ping = function() pings = pings + 1 end })

-- host.sleep does not dispatch; host.pump() empties the queue.
ctl:Post()
ctl:Post()
host.sleep(10)
check.eq(pings, 0, "sleep does not pump")
host.pump()
check.eq(pings, 2, "pump dispatches what is queued")

-- host.pump(ms) keeps dispatching for that long.
t0 = host.time()
ctl:Post()
host.pump(50)
check.truthy(host.time() - t0 >= 49, "pump(ms) lasts ms")
check.eq(pings, 3, "pump(ms) dispatched the posted message")

-- host.wait returns true as soon as the condition holds...
ctl:Post()
t0 = host.time()
check.eq(host.wait(function() return pings == 4 end, 5000), true, "wait succeeds")
check.truthy(host.time() - t0 < 1000, "wait returned early")

-- ...and false on time-out, after checking at least every 10 ms.
local checks = 0
t0 = host.time()
check.eq(host.wait(function() checks = checks + 1 return false end, 100), false, "wait times out")
local waited = host.time() - t0
check.truthy(waited >= 99, "wait lasted its time-out: " .. waited)
check.truthy(checks >= 5, "condition checked often: " .. checks)

-- An error in the condition reaches the script.
check.raises("condition broke", host.wait, function() error("condition broke") end, 100)
check.raises("time must not be negative", host.pump, -1)

host.destroy(ctl)
