-- The command bar control's own properties through late binding: defaults,
-- booleans, Enabled, ImageList and its error report, and Height in twips.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl")

-- A new control: all three adornment flags on, taking input, no image list.
check.eq(ctl.CloseAdornment, true, "CloseAdornment default")
check.eq(ctl.ExtraAdornments, true, "ExtraAdornments default")
check.eq(ctl.HelpOkAdornments, true, "HelpOkAdornments default")
check.eq(ctl.Enabled, true, "Enabled default")
local err = check.hr(0x800A017C, function() return ctl.ImageList end)
check.eq(err.description, "Invalid property value", "ImageList error text")
check.eq(err.source, "uictl.CommandBarControl.1", "ImageList error source")

-- Booleans: any value with nonzero low 16 bits is true; getters give -1 or 0.
ctl.Enabled = host.bool(2)
check.eq(ctl.Enabled, true, "Enabled after 2")
local value, vt = host.getv(ctl, "Enabled")
check.eq(vt, 11, "Enabled is a VARIANT_BOOL")
ctl.Enabled = false
check.eq(ctl.Enabled, false, "Enabled after false")
for _, name in ipairs({ "CloseAdornment", "ExtraAdornments", "HelpOkAdornments" }) do
  ctl[name] = false
  check.eq(ctl[name], false, name .. " off")
  ctl[name] = host.bool(0x100)
  check.eq(ctl[name], true, name .. " on from 0x100")
end

-- ImageList keeps what it is given, without a check; 0 means none again.
ctl.ImageList = 4711
check.eq(ctl.ImageList, 4711, "ImageList after put")
local list = host.imagelist and host.imagelist(3) or 77
ctl.ImageList = list
check.eq(ctl.ImageList, list, "ImageList holds a real list")
ctl.ImageList = 0
check.hr(0x800A017C, function() return ctl.ImageList end)

-- Height: the bar's pixel height in twips (15 per pixel), as a 16-bit integer.
local h, hvt = host.getv(ctl, "Height")
check.eq(hvt, 2, "Height is VT_I2")
local _, _, _, pixels = host.rect(ctl)
check.eq(h, pixels * 15, "Height in twips of the control's height")
check.eq(pixels, 23, "one row: button height 22 plus 1")

host.destroy(ctl)
check.eq(host.can_unload("uictl"), 0, "no control left, the server can unload")
