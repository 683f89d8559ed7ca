-- Lua values hold COM references and give each back exactly once: when
-- host.release is called, or when Lua collects the value.
local check = require("check")
local VT_DISPATCH = 9

-- Many values of one object, collected, leave nothing behind.
local ctl = host.create("ctltest.TestControl")
ctl.Object = ctl
for _ = 1, 1000 do
  local again = ctl.Object
  check.truthy(again == ctl, "same object")
end
ctl.Object = host.variant(VT_DISPATCH, nil)
host.destroy(ctl)
collectgarbage()
check.eq(host.can_unload("ctltest"), 0, "a thousand values released")

-- A value that is still alive keeps its object (and the server) alive;
-- host.release gives the reference back at once.
local c2 = host.create("ctltest.TestControl")
c2.Object = c2
local extra = c2.Object
c2.Object = host.variant(VT_DISPATCH, nil)
host.destroy(c2)
collectgarbage()
check.eq(host.can_unload("ctltest"), 1, "a live value keeps the object")
check.eq(extra:Add(1, 1), 2, "and it still answers")
host.release(extra)
check.eq(host.can_unload("ctltest"), 0, "released at once")

-- Exact-type values holding an object count as references too.
local c3 = host.create("ctltest.TestControl")
c3.Object = c3
local boxed = host.variant(VT_DISPATCH, c3.Object)
c3.Object = host.variant(VT_DISPATCH, nil)
host.destroy(c3)
collectgarbage()
check.eq(host.can_unload("ctltest"), 1, "an exact-type value keeps its object")
boxed = nil
collectgarbage()
check.eq(host.can_unload("ctltest"), 0, "collected with the exact-type value")

-- Event arguments are values like any other: kept ones stay alive until
-- collected.
local c4 = host.create("ctltest.TestControl")
local kept
host.connect(c4, { Changed = function(_, _, sender) kept = sender end })
c4:Fire(0)
host.destroy(c4)
collectgarbage()
check.eq(host.can_unload("ctltest"), 1, "a kept event argument holds the control")
kept = nil
collectgarbage()
check.eq(host.can_unload("ctltest"), 0, "released once collected")
