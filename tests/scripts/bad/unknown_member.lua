-- An unknown member, not caught: the script fails naming it and its line.
-- expect: unknown_member.lua:5: Frobnicate: 0x80020006 DISP_E_UNKNOWNNAME unknown name
local ctl = host.create("ctltest.TestControl")
print("before")
local x = ctl.Frobnicate
print("never reached", x)
