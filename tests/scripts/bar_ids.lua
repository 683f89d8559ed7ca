-- Command identifiers belong to each control: unique among one control's
-- items and menu entries, never the adornments' 1, 16 or 83, and handed out
-- by each control on its own, so two controls may use the same ones and
-- still each hears only its own commands.
local check = require("check")

local function make(y)
  local ctl = host.create("uictl.CommandBarControl", { y = y, width = 600 })
  local heard = {}
  host.connect(ctl, {
    ButtonPressed = function(b) heard[#heard + 1] = "button " .. b.Key end,
    MenuEntryChosen = function(e) heard[#heard + 1] = "entry " .. e.Key end,
  })
  local parts = { ctl = ctl, heard = heard }
  parts.button = ctl.Items:Add(0, "b")
  parts.menu = ctl.Items:Add(2, "m")
  local file = parts.menu.Entries:Add(nil, "file", "File")
  parts.open = file.Entries:Add(nil, "open", "Open")
  for i = 1, 20 do
    ctl.Items:Add(0, "more" .. i)
  end
  return parts
end

local a = make(0)
local b = make(300)

local function ids(parts)
  local list = {}
  for _, button in ipairs(host.ui.bar(parts.ctl).buttons) do
    if button.kind ~= "adornment" and button.kind ~= "spacer" then
      list[#list + 1] = button.id
    end
  end
  local function walk(items)
    for _, item in ipairs(items) do
      list[#list + 1] = item.id
      if item.items then
        walk(item.items)
      end
    end
  end
  walk(host.ui.menu(parts.menu))
  return list
end

check.cases({ { name = "first control", parts = a }, { name = "second control", parts = b } }, function(case)
  local seen = {}
  for _, id in ipairs(ids(case.parts)) do
    check.truthy(id ~= 0 and id ~= 1 and id ~= 16 and id ~= 83, "identifier " .. id .. " is not reserved")
    check.eq(seen[id], nil, "identifier " .. id .. " is unique in the control")
    seen[id] = true
  end
end)

-- Both controls handed out the same identifiers, each from its own pool.
check.eq(table.concat(ids(a), ","), table.concat(ids(b), ","), "the same identifiers in both controls")

-- Each control hears only its own commands.
check.cases({
  { name = "button of the second", act = function() return host.ui.press(b.button) end, who = b, what = "button b" },
  { name = "button of the first", act = function() return host.ui.press(a.button) end, who = a, what = "button b" },
  { name = "entry of the second", act = function() return host.ui.choose(b.menu, "File", "Open") end, who = b,
    what = "entry open" },
  { name = "entry of the first", act = function() return host.ui.choose(a.menu, "File", "Open") end, who = a,
    what = "entry open" },
}, function(case)
  check.eq(case.act(), true, "acted")
  host.pump()
  local other = case.who == a and b or a
  check.eq(table.concat(case.who.heard, ";"), case.what, "the control's own event")
  check.eq(#other.heard, 0, "nothing on the other control")
  for i = #case.who.heard, 1, -1 do
    case.who.heard[i] = nil
  end
end)

-- Clearing one control gives its identifiers back to it alone: the next
-- item takes one the other control still uses.
a.ctl.Items:Clear()
local again = a.ctl.Items:Add(0, "again")
local first = host.ui.bar(a.ctl).buttons[again.Index].id
check.truthy(first ~= 0, "a new identifier")
check.eq(host.ui.press(b.button), true, "the second control's button still works")
host.pump()
check.eq(table.concat(b.heard, ";"), "button b", "and is heard there only")
