-- Persistence of CloseAdornment, ExtraAdornments, HelpOkAdornments and
-- Enabled (saved as WindowEnabled, what the window does) through a stream,
-- a property bag and a storage.
local check = require("check")

local source = host.create("uictl.CommandBarControl")
check.eq(host.dirty(source), false, "a new control is clean")
source.CloseAdornment = false
source.HelpOkAdornments = false
source.Enabled = false
check.eq(host.dirty(source), true, "a changed property makes it dirty")
-- Not persisted.
source.ImageList = 99

for _, kind in ipairs({ "stream", "bag", "storage" }) do
  local data = host.save(source, kind)
  check.eq(host.dirty(source), false, kind .. ": saving clears the dirty flag")
  if kind == "bag" then
    check.eq(data.CloseAdornment, false, "bag CloseAdornment")
    check.eq(data.ExtraAdornments, true, "bag ExtraAdornments")
    check.eq(data.HelpOkAdornments, false, "bag HelpOkAdornments")
    check.eq(data.WindowEnabled, false, "bag WindowEnabled")
    check.eq(data.Enabled, nil, "Enabled is saved as WindowEnabled")
    check.eq(data.ImageList, nil, "ImageList is not persisted")
    check.eq(data.Height, nil, "Height is not persisted")
  end
  local target = host.create("uictl.CommandBarControl")
  target.ExtraAdornments = false
  host.load(target, kind, data)
  check.eq(host.dirty(target), false, kind .. ": loading leaves it clean")
  check.eq(target.CloseAdornment, false, kind .. ": CloseAdornment")
  check.eq(target.ExtraAdornments, true, kind .. ": ExtraAdornments")
  check.eq(target.HelpOkAdornments, false, kind .. ": HelpOkAdornments")
  check.eq(target.Enabled, false, kind .. ": Enabled")
  check.hr(0x800A017C, function() return target.ImageList end)
  -- The loaded flags reach the bar: still one row high.
  local _, _, _, h = host.rect(target)
  check.eq(target.Height, h * 15, kind .. ": Height after loading")
  host.destroy(target)
  source.Enabled = true
  source.Enabled = false
end

-- A damaged stream changes nothing.
local data = host.save(source, "stream")
local target = host.create("uictl.CommandBarControl")
local broken = data:sub(1, #data - 3)
check.truthy(host.hr(function() host.load(target, "stream", broken) end) ~= 0, "a truncated stream fails")
check.eq(target.CloseAdornment, true, "a failed load changes nothing")
check.eq(target.Enabled, true, "a failed load keeps Enabled")
host.destroy(target)
host.destroy(source)
