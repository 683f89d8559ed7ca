-- A released object called again, not caught.
-- expect: released.lua:5: Add: 0x800401FD CO_E_OBJNOTCONNECTED released object
local ctl = host.create("ctltest.TestControl")
host.release(ctl)
ctl:Add(1)
