-- host.create places the control where the rectangle says, with the
-- documented defaults for what it leaves out, and takes coordinates as any
-- number with an integer value, as host.set_rect does.
local check = require("check")

check.cases({
  { name = "no rectangle", rect = nil, want = { 0, 0, 320, 240 } },
  { name = "position only", rect = { x = 10, y = 20 }, want = { 10, 20, 320, 240 } },
  { name = "size only", rect = { width = 100, height = 50 }, want = { 0, 0, 100, 50 } },
  { name = "integer-valued floats", rect = { x = 4.0, y = 6.0, width = 200 / 2, height = 30.0 },
    want = { 4, 6, 100, 30 } },
}, function(case)
  local ctl = host.create("ctltest.TestControl", case.rect)
  local x, y, w, h = host.rect(ctl)
  check.eq(x, case.want[1], case.name .. " x")
  check.eq(y, case.want[2], case.name .. " y")
  check.eq(w, case.want[3], case.name .. " width")
  check.eq(h, case.want[4], case.name .. " height")
  host.destroy(ctl)
end)

-- What has no integer value is refused.
check.raises("must be an integer", host.create, "ctltest.TestControl", { width = 10.5 })
check.raises("must be an integer", host.create, "ctltest.TestControl", { x = "5" })

-- host.set_rect takes the same numbers.
local ctl = host.create("ctltest.TestControl")
host.set_rect(ctl, 1.0, 2, 3.0 * 10, 40)
check.eq(select(3, host.rect(ctl)), 30, "set_rect width")
host.destroy(ctl)
