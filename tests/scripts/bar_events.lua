-- Every event from the user action that causes it, with its argument; the
-- bar's image lists chosen button by button while it draws.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl", { width = 600 })
local items = ctl.Items
local button = items:Add(0, "button")
local combo = items:Add(1, "combo")
local bar = items:Add(2, "menubar")
combo:AddText("one")
combo:AddText("two")
local file = bar.Entries:Add(nil, "file", "File")
file.Entries:Add(nil, "open", "Open")

local log = {}
local held
local conn = host.connect(ctl, function(name, ...)
  local args = { ... }
  local entry = { name = name, n = select("#", ...) }
  if type(args[1]) == "userdata" then
    entry.key = args[1].Key
    held = args[1]
  else
    entry.args = args
  end
  log[#log + 1] = entry
end)

local function take()
  local got = log
  log = {}
  return got
end

-- A tap on a button: the bar's click, then the button with its object.
check.truthy(host.ui.press(button), "press")
local got = take()
check.eq(#got, 2, "two events")
check.eq(got[1].name, "Click", "the bar's click first")
check.eq(got[2].name, "ButtonPressed", "then the button")
check.eq(got[2].key, "button", "with the button's object")
check.eq(held.Index, 1, "the object works after the event")

-- A disabled button sends no command.
button.Enabled = false
host.ui.press(button)
for _, e in ipairs(take()) do
  check.truthy(e.name ~= "ButtonPressed", "no ButtonPressed from a disabled button")
end
button.Enabled = true

-- Picking a list text and typing into the box.
check.truthy(host.ui.select(combo, 1), "select")
got = take()
check.eq(got[#got].name, "ComboSelected", "ComboSelected")
check.eq(got[#got].key, "combo", "with the combo box's object")
check.eq(held.Selection, 1, "the object sees the pick")
check.truthy(host.ui.type(combo, "typed"), "type")
got = take()
check.eq(got[#got].name, "ComboEdited", "ComboEdited")
check.eq(got[#got].key, "combo", "with the combo box's object")
check.eq(held.Text, "typed", "the object sees the text")

-- Choosing a menu command.
check.truthy(host.ui.choose(bar, "File", "Open"), "choose")
got = take()
check.eq(got[#got].name, "MenuEntryChosen", "MenuEntryChosen")
check.eq(got[#got].key, "open", "with the entry's object")
check.eq(held.Parent.Key, "file", "whose parent is File")
check.eq(host.ui.choose(bar, "File", "Nothing"), false, "no such command")

-- The adornments: OK and help fire events, close closes the form.
host.ui.adornment(ctl, "ok")
got = take()
check.eq(got[#got].name, "OkPressed", "OkPressed")
check.eq(got[#got].n, 0, "without arguments")
host.ui.adornment(ctl, "help")
got = take()
check.eq(got[#got].name, "HelpPressed", "HelpPressed")
check.eq(host.closed(), false, "the form is open")
host.ui.adornment(ctl, "close")
host.pump()
check.eq(host.closed(), true, "the close adornment closes the form")

-- Taps on the bar away from the buttons.
local view = host.ui.bar(ctl)
host.ui.dblclick(ctl, view.width - 120, 5)
got = take()
check.eq(got[#got].name, "DblClick", "DblClick")

-- Pen input on the control's own window: button 1, the shift state, the
-- client coordinates as singles.
check.cases({
  { action = "down", event = "MouseDown", keys = {}, shift = 0 },
  { action = "move", event = "MouseMove", keys = { shift = true, ctrl = true }, shift = 3 },
  { action = "up", event = "MouseUp", keys = { shift = true, ctrl = true, alt = true }, shift = 7 },
}, function(case)
  host.ui.keys(case.keys)
  host.ui.mouse(ctl, case.action, 10, 4)
  got = take()
  check.eq(got[#got].name, case.event, "event")
  local a = got[#got].args
  check.eq(a[1], 1, "Button")
  check.eq(a[2], case.shift, "Shift")
  check.eq(a[3], 10.0, "X")
  check.eq(a[4], 4.0, "Y")
  check.eq(math.type(a[3]), "float", "X is a single")
end)
host.ui.keys({})

-- Drawing: the adornments from the bar's own pictures, the items from the
-- container's list once it gave one.
local own = host.ui.bar(ctl).imagelist
local list = host.imagelist(4)
ctl.ImageList = list
-- The list takes effect when the bar next draws; a new size makes it draw.
host.set_rect(ctl, 0, 0, 610, 30)
host.pump(20)
for _, b in ipairs(host.ui.bar(ctl).buttons) do
  if b.kind == "adornment" then
    check.eq(b.drawn_with, own, "adornment drawn from the bar's list")
  elseif b.kind == "button" then
    check.eq(b.drawn_with, list, "item drawn from the container's list")
  end
end

-- Without a container list the bar keeps the list selected last: the
-- previous drawing ended with an adornment, so the items get the bar's own.
ctl.ImageList = 0
host.set_rect(ctl, 0, 0, 600, 30)
host.pump(20)
for _, b in ipairs(host.ui.bar(ctl).buttons) do
  if b.kind == "adornment" or b.kind == "button" then
    check.eq(b.drawn_with, own, b.kind .. " drawn from the list selected last")
  end
end

conn:disconnect()
held = nil
collectgarbage()
host.destroy(ctl)
