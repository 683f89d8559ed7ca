-- A hidden menu bar stays hidden, whatever rebuilds its menu: Visible reads
-- false, the bar shows no button for it and the user cannot open it.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl", { width = 400 })
local items = ctl.Items
local before = items:Add(0, "before")
local menubar = items:Add(2, "menubar")
local after = items:Add(0, "after")
local top = menubar.Entries
local file = top:Add(nil, "file", "File")
local open = file.Entries:Add(nil, "open", "Open")
file.Entries:Add(nil, "close", "Close")

local function shown()
  return not host.ui.bar(ctl).buttons[menubar.Index].hidden
end

check.eq(host.ui.choose(menubar, "File", "Open"), true, "a shown menu bar can be opened")
menubar.Visible = false
check.eq(shown(), false, "hiding takes the button off")

local rebuilds = {
  { name = "Add on the top level", run = function() top:Add(nil, "edit", "Edit") end },
  { name = "Add below", run = function() file.Entries:Add(nil, "save", "Save") end },
  { name = "Caption", run = function() file.Caption = "&File" end },
  { name = "a sub-entry's Enabled", run = function() open.Enabled = false; open.Enabled = true end },
  { name = "a sub-entry's Visible", run = function() open.Visible = false; open.Visible = true end },
  { name = "Checked", run = function() open.Checked = true end },
  { name = "Style", run = function() top:Item("edit").Style = 1 end },
  { name = "Remove", run = function() top:Remove("edit") end },
  { name = "Clear below", run = function() file.Entries:Item("save").Entries:Clear() end },
  { name = "Clear the top level", run = function() top:Clear() end },
  { name = "Add after Clear", run = function()
      file = top:Add(nil, "file", "File")
      open = file.Entries:Add(nil, "open", "Open")
    end },
}
check.cases(rebuilds, function(case)
  case.run()
  check.eq(menubar.Visible, false, "Visible still reads false")
  check.eq(shown(), false, "the bar keeps the button hidden")
  check.eq(host.ui.choose(menubar, "File", "Open"), false, "the user cannot open it")
  -- The items around it keep their places and their buttons.
  check.eq(host.ui.bar(ctl).buttons[before.Index].hidden, false, "the item before")
  check.eq(host.ui.bar(ctl).buttons[after.Index].hidden, false, "the item after")
end)

-- Shown again, the rebuilt menu is there.
menubar.Visible = true
check.eq(shown(), true, "shown again")
check.eq(host.ui.choose(menubar, "File", "Open"), true, "and opens")
top:Add(nil, "view", "View")
check.eq(shown(), true, "a rebuild keeps a shown menu bar shown")

-- Showing or hiding a menu bar lays the rows out again: in a narrow bar
-- every button stays inside whichever way it goes.
do
  local narrow = host.create("uictl.CommandBarControl", { y = 300, width = 200 })
  local m = narrow.Items:Add(2)
  m.Entries:Add(nil, nil, "Menu")
  m.Entries:Add(nil, nil, "Wide caption")
  m.Visible = false
  for _ = 1, 6 do
    narrow.Items:Add(0)
  end
  for _, visible in ipairs({ true, false, true }) do
    m.Visible = visible
    local bar = host.ui.bar(narrow)
    for i, b in ipairs(bar.buttons) do
      if not b.hidden then
        check.truthy(b.x + b.w <= bar.width, string.format("button %d inside with the menu bar %s", i,
          visible and "shown" or "hidden"))
      end
    end
    local _, _, _, h = host.rect(narrow)
    check.eq(h, bar.height, "the control follows the rows")
  end
end
