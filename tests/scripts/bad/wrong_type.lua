-- A wrong argument type, not caught.
-- expect: wrong_type.lua:4: Number: 0x80020005 DISP_E_TYPEMISMATCH type mismatch
local ctl = host.create("ctltest.TestControl")
ctl.Number = "not a number"
