-- Widths and picture indexes the bar cannot use. A button's or combo box's
-- Width takes 0 to 65535 twips: the bar holds a width in 16 bits and reads
-- it back in 16 bits of twips. A negative or larger width (or not a number)
-- answers 380, and the item keeps its width and the bar its rows. A picture
-- index the image list does not hold is kept; the button shows no picture.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl", { width = 400 })
local items = ctl.Items
local button = items:Add(0, "button")
local combo = items:Add(1, "combo")

local WIDTHS = {
  { name = "-100", value = -100, taken = false },
  { name = "-1 (no width)", value = -1, taken = false },
  { name = "-0.4 rounds to 0", value = -0.4, taken = true, reads = 0 },
  { name = "0", value = 0, taken = true, reads = 0 },
  { name = "600", value = 600, taken = true, reads = 600 },
  { name = "65535", value = 65535, taken = true, reads = 65535 },
  { name = "65535.4 rounds to 65535", value = 65535.4, taken = true, reads = 65535 },
  { name = "65536", value = 65536, taken = false },
  { name = "100000", value = 100000, taken = false },
  { name = "a huge number", value = 1e30, taken = false },
  { name = "minus infinity", value = -math.huge, taken = false },
  { name = "not a number", value = 0 / 0, taken = false },
}
local cases = {}
for _, kind in ipairs({ "button", "combo" }) do
  for _, w in ipairs(WIDTHS) do
    cases[#cases + 1] = { name = kind .. " " .. w.name, item = kind == "button" and button or combo, width = w }
  end
end
check.cases(cases, function(case)
  local item = case.item
  item.Width = 300
  local rows = host.ui.bar(ctl).rows
  if case.width.taken then
    item.Width = case.width.value
    check.eq(item.Width, case.width.reads, "read back")
  else
    local err = check.hr(0x800A017C, function() item.Width = case.width.value end)
    check.eq(item.Width, 300, "the width stays")
    check.eq(host.ui.bar(ctl).rows, rows, "the rows stay")
    check.eq(host.ui.bar(ctl).buttons[item.Index].w, 20, "the bar keeps the width")
    check.eq(err.description, "Invalid property value", "the error's text")
  end
end)

-- A picture the list does not hold: accepted and kept; the bar is told.
ctl.ImageList = host.imagelist(4)
check.cases({
  { name = "the last picture", index = 3 },
  { name = "past the list", index = 99 },
  { name = "far past it", index = 0x7FFFFFFF },
  { name = "none", index = -1 },
}, function(case)
  button.ImageIndex = case.index
  check.eq(button.ImageIndex, case.index, "ImageIndex kept")
  check.eq(host.ui.bar(ctl).buttons[1].image, case.index, "the bar's picture index")
end)

host.destroy(ctl)
