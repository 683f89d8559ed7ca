-- A failing check names the script line and both values.
-- expect: check_failure.lua:6: Number after put: expected 6, got 5
package.path = arg[0]:match("(.*/)") .. "../lib/?.lua;" .. package.path
local check = require("check")
local ctl = host.create("ctltest.TestControl") ctl.Number = 5
check.eq(ctl.Number, 6, "Number after put")
