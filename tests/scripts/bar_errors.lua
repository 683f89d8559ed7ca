-- Every error of the command bar's result table comes with the description
-- the reference promises (string resources 7, 380, 35600 and 35602),
-- whichever object reports it: each object says it supports error
-- information for its own interface.
local check = require("check")

local TEXT = {
  [0x800A0007] = "Out of memory",
  [0x800A017C] = "Invalid property value",
  [0x800A8B10] = "Index out of bounds",
  [0x800A8B12] = "Key is not unique in collection",
}

local ctl = host.create("uictl.CommandBarControl", { width = 600 })
local items = ctl.Items
local button = items:Add(0, "button")
local combo = items:Add(1, "combo")
local menu = items:Add(2, "menu")
local file = menu.Entries:Add(nil, "file", "File")
local open = file.Entries:Add(nil, "open", "Open")
file.Entries:Add(nil, "close", "Close")

check.cases({
  { name = "control: ImageList without a value", hr = 0x800A017C, run = function() return ctl.ImageList end },
  { name = "items: a used key", hr = 0x800A8B12, run = function() items:Add(0, "BUTTON") end },
  { name = "button: a used key", hr = 0x800A8B12, run = function() button.Key = "combo" end },
  { name = "button: a negative width", hr = 0x800A017C, run = function() button.Width = -100 end },
  { name = "button: a refused picture", hr = 0x800A017C,
    run = function() host.ui.refuse("set_button_info", 1); button.ImageIndex = 1 end },
  { name = "combo box: a used key", hr = 0x800A8B12, run = function() combo.Key = "menu" end },
  { name = "combo box: a width too large", hr = 0x800A017C, run = function() combo.Width = 100000 end },
  { name = "menu bar: a used key", hr = 0x800A8B12, run = function() menu.Key = "button" end },
  { name = "entries: Add out of bounds", hr = 0x800A8B10, run = function() menu.Entries:Add(5, "x", "X") end },
  { name = "entries: Add at a position that is no number", hr = 0x800A8B10,
    run = function() menu.Entries:Add("first", "x", "X") end },
  { name = "entries: Add with a used key", hr = 0x800A8B12, run = function() file.Entries:Add(nil, "OPEN", "O") end },
  { name = "entry: Checked with a sub-menu", hr = 0x800A017C, run = function() file.Checked = true end },
  { name = "entry: Checked on the bar itself, false", hr = 0x800A017C, run = function() file.Checked = false end },
  { name = "entry: Style 2", hr = 0x800A017C, run = function() open.Style = 2 end },
  { name = "entry: a used key", hr = 0x800A8B12, run = function() open.Key = "close" end },
  -- The last: it takes every item away.
  { name = "items: Clear without a new bar", hr = 0x800A0007,
    run = function() host.ui.refuse("create_bar", 1); items:Clear() end },
}, function(case)
  local err = check.hr(case.hr, case.run)
  check.eq(err.description, TEXT[case.hr], "the description")
end)

host.destroy(ctl)
