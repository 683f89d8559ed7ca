-- Calls that meet a refused request (as on a device out of memory) either do
-- what they report or answer error 7 and leave a consistent bar, which a
-- later call builds again.
local check = require("check")

local ALL = { 83, 1, 16 }

local function adornments(ctl)
  local ids = {}
  for _, b in ipairs(host.ui.bar(ctl).buttons) do
    if b.kind == "adornment" then
      ids[#ids + 1] = b.id
    end
  end
  return table.concat(ids, ",")
end

local function wanted(ctl)
  if ctl.HelpOkAdornments then
    return "83,1,16"
  end
  return (ctl.CloseAdornment or ctl.ExtraAdornments) and "16" or ""
end

-- Items on the bar: buttons before the spacer or the adornments.
local function item_buttons(ctl)
  local n = 0
  for _, b in ipairs(host.ui.bar(ctl).buttons) do
    if b.kind == "adornment" or b.kind == "spacer" then
      break
    end
    n = n + 1
  end
  return n
end

local function consistent(ctl, where)
  check.eq(item_buttons(ctl), ctl.Items.Count, where .. ": items on the bar")
  check.eq(adornments(ctl), wanted(ctl), where .. ": adornments as the properties say")
end

local function fresh(buttons)
  local ctl = host.create("uictl.CommandBarControl", { width = 400 })
  for _ = 1, buttons do
    ctl.Items:Add(0)
  end
  return ctl
end

-- Items.Clear: the bar cannot be made again, or not its adornments.
check.cases({
  { name = "no new bar", refuse = { create_bar = 1 } },
  { name = "no adornments for the new bar", refuse = { add_adornments = 2 } },
}, function(case)
  local ctl = fresh(3)
  for op, n in pairs(case.refuse) do
    host.ui.refuse(op, n)
  end
  local err = check.hr(0x800A0007, function() ctl.Items:Clear() end)
  check.truthy(err.description ~= "", "error 7 has its text")
  check.eq(ctl.Items.Count, 0, "the items are gone all the same")
  -- A later call builds the bar again, and what it adds shows.
  local added = ctl.Items:Add(0, "again")
  check.eq(added.Index, 1, "Add after the failure")
  consistent(ctl, case.name .. ", then Add")
  check.eq(host.ui.press(added), true, "the new button can be tapped")
  host.destroy(ctl)
end)

-- While the bar cannot be made again, Add answers error 7 and adds nothing.
do
  local ctl = fresh(1)
  host.ui.refuse("create_bar", 2)
  check.hr(0x800A0007, function() ctl.Items:Clear() end)
  check.hr(0x800A0007, function() ctl.Items:Add(0) end)
  check.eq(ctl.Items.Count, 0, "nothing added without a bar")
  ctl.Items:Add(0)
  consistent(ctl, "the third request")
  host.destroy(ctl)
end

-- Refused requests of the new bar's adornments. One: a later one is
-- granted within the same call, so Clear does what it reports. More: Clear
-- answers error 7, and the next change brings the adornments back. Either
-- way they are drawn from the bar's own pictures, whatever the container's
-- list: the bar learns them from the first full request it grants.
local function drawn_from_own(ctl, where)
  host.pump()
  local bar = host.ui.bar(ctl)
  check.truthy(bar.own_imagelist ~= 0, where .. ": the bar has its pictures")
  local seen = 0
  for _, b in ipairs(bar.buttons) do
    if b.kind == "adornment" then
      check.eq(b.drawn_with, bar.own_imagelist, where .. ": adornment " .. b.id .. " drawn from the bar's own pictures")
      seen = seen + 1
    end
  end
  check.eq(seen, 3, where .. ": three adornments drawn")
end
check.cases({
  { name = "one refusal", refused = 1, hr = 0 },
  { name = "two refusals", refused = 2, hr = 0x800A0007 },
  { name = "three refusals", refused = 3, hr = 0x800A0007 },
}, function(case)
  local ctl = fresh(2)
  ctl.ImageList = host.imagelist(4)
  host.ui.refuse("add_adornments", case.refused)
  check.eq(host.hr(function() ctl.Items:Clear() end), case.hr, "Clear")
  host.ui.refuse("add_adornments", 0)
  if case.hr == 0 then
    consistent(ctl, case.name .. ": Clear")
    drawn_from_own(ctl, case.name .. ": Clear")
  end
  ctl.Items:Add(0)
  consistent(ctl, case.name .. ": Add")
  drawn_from_own(ctl, case.name .. ": Add")
  host.destroy(ctl)
end)

-- Adornment puts: refused, the flag keeps its old value and the bar its
-- adornments; granted, both follow the new value.
local PUTS = {}
for _, name in ipairs({ "CloseAdornment", "HelpOkAdornments", "ExtraAdornments" }) do
  for _, start in ipairs({ true, false }) do
    PUTS[#PUTS + 1] = { name = name .. " from " .. tostring(start), prop = name, start = start }
  end
end
check.cases(PUTS, function(case)
  local ctl = fresh(2)
  ctl[case.prop] = case.start
  consistent(ctl, "before")
  local before = adornments(ctl)
  host.ui.refuse("add_adornments", 3)
  local hr = host.hr(function() ctl[case.prop] = not case.start end)
  host.ui.refuse("add_adornments", 0)
  if hr == 0 then
    -- Only a put that asks for no adornments at all needs no request.
    check.eq(wanted(ctl), "", "granted without a request")
  else
    check.eq(hr, 0x800A0007, "error 7")
    check.eq(ctl[case.prop], case.start, "the flag keeps its value")
    check.eq(adornments(ctl), before, "the bar keeps its adornments")
  end
  consistent(ctl, "after the refused put")
  ctl[case.prop] = not case.start
  check.eq(ctl[case.prop], not case.start, "granted later")
  consistent(ctl, "after the granted put")
  host.destroy(ctl)
end)

-- A button's Width and Visible puts lay the bar out again; a refused
-- adornment request on the way keeps the adornments, so they do what they
-- report.
check.cases({
  { name = "Width", run = function(b) b.Width = 40 * 15 end, check = function(b) return b.Width == 40 * 15 end },
  { name = "Visible", run = function(b) b.Visible = false end, check = function(b) return b.Visible == false end },
  { name = "Visible again", run = function(b) b.Visible = false; host.ui.refuse("add_adornments", 3); b.Visible = true end,
    check = function(b) return b.Visible == true end },
}, function(case)
  local ctl = fresh(3)
  local b = ctl.Items:Item(2)
  host.ui.refuse("add_adornments", 3)
  case.run(b)
  host.ui.refuse("add_adornments", 0)
  check.truthy(case.check(b), "the put did what it reported")
  consistent(ctl, case.name)
  host.destroy(ctl)
end)
