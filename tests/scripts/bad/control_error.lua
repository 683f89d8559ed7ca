-- A failing call with error information, not caught: stderr shows the
-- HRESULT and the description.
-- expect: control_error.lua:6: Fail: 0x800A8B12 Port is busy
local ctl = host.create("ctltest.TestControl")
local _ = ctl.Number
ctl:Fail(0x800A8B12, "Port is busy")
