-- Embedding: controls are created through their ProgID, in-place activated
-- on the form at a rectangle, moved and sized by the container, and taken
-- off the form again.
local check = require("check")

-- The default rectangle is 0, 0, 320, 240 and the control has its window.
local ctl = host.create("ctltest.TestControl")
local x, y, w, h = host.rect(ctl)
check.eq(string.format("%d,%d,%d,%d", x, y, w, h), "0,0,320,240", "default rectangle")
check.truthy(ctl.Window ~= 0, "the control made its window")

-- The creation rectangle is the one the container proposes; the extent
-- follows it in HIMETRIC.
local placed = host.create("ctltest.TestControl", { x = 10, y = 20, width = 100, height = 50 })
x, y, w, h = host.rect(placed)
check.eq(string.format("%d,%d,%d,%d", x, y, w, h), "10,20,100,50", "given rectangle")
local ew, eh = host.extent(ctl)
check.eq(ew, 8467, "extent width of 320 pixels")
check.eq(eh, 6350, "extent height of 240 pixels")

-- The container moves a control through SetObjectRects.
host.set_rect(placed, 30, 40, 200, 60)
x, y, w, h = host.rect(placed)
check.eq(string.format("%d,%d,%d,%d", x, y, w, h), "30,40,200,60", "moved rectangle")

-- SetExtent and GetExtent in HIMETRIC.
host.set_extent(placed, 1000, 500)
ew, eh = host.extent(placed)
check.eq(ew, 1000, "extent width")
check.eq(eh, 500, "extent height")

-- Embedding calls need a control of the form.
local holder = host.create("ctltest.TestControl")
holder.Object = placed
local plain = holder.Object -- a second value of the same control, not the form's
holder.Object = host.variant(9, nil)
check.truthy(host.same(plain, placed), "same control")
check.hr(0x80070057, host.rect, plain)
check.raises("object expected", host.rect, 42)

-- host.destroy deactivates the control (its window goes) and releases the
-- host's value; other references still reach the closed object.
host.destroy(placed)
check.eq(plain.Window, 0, "window destroyed with the control")
check.eq(plain:Add(2, 3), 5, "the object itself is still alive through another reference")
check.hr(0x800401FD, function() return placed.Number end)
host.destroy(placed) -- destroying twice does nothing
host.release(plain)

-- host.release of a form's control takes it off the form as well.
host.release(holder)
host.destroy(ctl)
collectgarbage()
check.eq(host.can_unload("ctltest"), 0, "all controls released")

-- A rectangle needs whole numbers.
check.raises("the rectangle's width must be an integer", host.create, "ctltest.TestControl", { width = "wide" })

-- An unknown ProgID fails with a message naming it.
local err = check.raises("unknown ProgID", host.create, "no.such.Control")
check.truthy(err.hresult ~= 0, "unknown ProgID has a failure code")
check.eq(err.member, "host.create", "member of a host call")
