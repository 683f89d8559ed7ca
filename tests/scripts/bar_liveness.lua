-- Objects that outlive what they wrap: across Items:Clear(), across the
-- removal of a menu bar item with its tree, and across the release of the
-- control, every call answers RPC_E_DISCONNECTED; the server stays loaded
-- while one object is held.
local check = require("check")
local DISCONNECTED = 0x80010108

-- Calls on every kind of object; each must be disconnected.
local function all_disconnected(objects)
  local calls = {
    button = { function(o) return o.Key end, function(o) o.Note = "x" end, function(o) return o.Width end,
      function(o) return o.Index end, function(o) return o.Enabled end, function(o) o.Style = 3 end },
    combo = { function(o) return o.TextCount end, function(o) o:AddText("x") end, function(o) o.Sorted = true end,
      function(o) return o.Text end, function(o) return o.Kind end },
    menubar = { function(o) return o.Entries end, function(o) return o.Visible end, function(o) return o.Width end },
    entries = { function(o) return o.Count end, function(o) o:Add(nil, "k", "K") end, function(o) o:Clear() end,
      function(o) return o:Item(1) end, function(o) o:Remove(1) end },
    entry = { function(o) return o.Caption end, function(o) o.Caption = "x" end, function(o) return o.Index end,
      function(o) return o.Parent end, function(o) return o.Entries end, function(o) o.Checked = true end },
    items = { function(o) return o.Count end, function(o) return o:Item(1) end, function(o) o:Add(0) end,
      function(o) o:Clear() end },
  }
  for name, object in pairs(objects) do
    for i, call in ipairs(calls[name]) do
      local hr = host.hr(call, object)
      check.eq(hr, DISCONNECTED, name .. " call " .. i)
    end
  end
end

local function build(ctl)
  local items = ctl.Items
  local o = { items = items }
  o.button = items:Add(0, "button")
  o.combo = items:Add(1, "combo")
  o.combo:AddText("t")
  o.menubar = items:Add(2, "menubar")
  local file = o.menubar.Entries:Add(nil, "file", "File")
  o.entries = file.Entries
  o.entry = o.entries:Add(nil, "open", "Open")
  return o
end

-- Across Items:Clear(): the item, menu bar and entry objects go, the
-- collection stays with its control.
local ctl = host.create("uictl.CommandBarControl", { width = 600 })
local o = build(ctl)
local removed = o.entries:Add(nil, "removed", "Removed")
o.entries:Remove("removed")
check.eq(removed.Caption, "Removed", "a removed entry works while its tree lives")
check.eq(removed.Index, 0, "with Index 0")
local items = o.items
o.items = nil
items:Clear()
all_disconnected(o)
check.eq(host.hr(function() return removed.Caption end), DISCONNECTED, "a removed entry goes with its menu bar")
check.eq(items.Count, 0, "the collection itself still works")

-- The server stays loaded while one object is held, even after the control
-- is gone; it may unload once everything is released.
o = build(ctl)
host.destroy(ctl)
all_disconnected(o)
check.eq(host.can_unload("uictl"), 1, "objects still held: S_FALSE")
for name, object in pairs(o) do
  host.release(object)
end
host.release(removed)
host.release(items)
collectgarbage()
check.eq(host.can_unload("uictl"), 0, "everything released: S_OK")

-- One object is enough to keep the server.
ctl = host.create("uictl.CommandBarControl")
local last = ctl.Items:Add(0, "last")
collectgarbage()
host.destroy(ctl)
collectgarbage()
check.eq(host.can_unload("uictl"), 1, "one button object held: S_FALSE")
host.release(last)
check.eq(host.can_unload("uictl"), 0, "released: S_OK")

-- A container that closes the control from inside an event handler: the
-- firing ends safely, and the object the event carried is disconnected.
check.cases({
  { event = "ButtonPressed", act = function(o) host.ui.press(o.button) end },
  { event = "ComboSelected", act = function(o) host.ui.select(o.combo, 0) end },
  { event = "MenuEntryChosen", act = function(o) host.ui.choose(o.menubar, "File", "Open") end },
  { event = "OkPressed", act = function(o) host.ui.adornment(o.ctl, "ok") end },
  { event = "HelpPressed", act = function(o) host.ui.adornment(o.ctl, "help") end },
  { event = "MouseDown", act = function(o) host.ui.mouse(o.ctl, "down", 10, 4) end },
}, function(case)
  local c = host.create("uictl.CommandBarControl", { width = 600 })
  local o = build(c)
  o.ctl = c
  local fired, carried = 0, nil
  local conn = host.connect(c, function(name, arg)
    if name == case.event and fired == 0 then
      fired = 1
      carried = arg
      host.destroy(c)
      collectgarbage()
    end
  end)
  case.act(o)
  check.eq(fired, 1, case.event .. " fired and closed the control")
  if type(carried) == "userdata" then
    check.eq(host.hr(function() return carried.Key end), DISCONNECTED, "the event's object is disconnected")
  end
  o.ctl = nil
  all_disconnected(o)
  conn = nil
  carried = nil
  collectgarbage()
end)
