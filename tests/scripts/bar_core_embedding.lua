-- Embedding: the container chooses position and width, the bar chooses the
-- height; SetExtent reports the bar's height in HIMETRIC.
local check = require("check")

local function himetric(pixels)
  return (pixels * 2540 + 48) // 96
end

local ctl = host.create("uictl.CommandBarControl", { x = 5, y = 7, width = 320, height = 240 })
local x, y, w, h = host.rect(ctl)
check.eq(x, 5, "x of the created control")
check.eq(y, 7, "y of the created control")
check.eq(w, 320, "width of the created control")
check.eq(h, 23, "the height is the bar's, not the proposal's")

-- A 200-pixel-high proposal gives a control exactly as high as the bar.
host.set_rect(ctl, 10, 20, 300, 200)
x, y, w, h = host.rect(ctl)
check.eq(x, 10, "x after set_rect")
check.eq(y, 20, "y after set_rect")
check.eq(w, 300, "width after set_rect")
check.eq(h, 23, "height after set_rect")
local ew, eh = host.extent(ctl)
check.eq(ew, himetric(300), "extent width")
check.eq(eh, himetric(23), "extent height")

-- SetExtent only learns the current width and the bar's height.
host.set_extent(ctl, 9000, 9000)
ew, eh = host.extent(ctl)
check.eq(ew, himetric(300), "extent width after set_extent")
check.eq(eh, himetric(23), "extent height after set_extent")

-- Turning the adornments off leaves the height at one row.
ctl.CloseAdornment = false
ctl.ExtraAdornments = false
ctl.HelpOkAdornments = false
x, y, w, h = host.rect(ctl)
check.eq(w, 300, "width kept when the adornments change")
check.eq(ctl.Height, h * 15, "Height follows the control")

-- Two controls on one form are independent.
local other = host.create("uictl.CommandBarControl", { x = 0, y = 100, width = 200, height = 50 })
check.eq(other.CloseAdornment, true, "the second control keeps its defaults")
local _, oy, ow, oh = host.rect(other)
check.eq(oy, 100, "second control's y")
check.eq(ow, 200, "second control's width")
check.eq(oh, 23, "second control's height")

check.eq(host.can_unload("uictl"), 1, "live controls keep the server")
host.destroy(other)
host.destroy(ctl)
check.eq(host.can_unload("uictl"), 0, "released controls free the server")
