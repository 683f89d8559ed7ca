-- host.ui user actions on a control: adornment taps and taps at points
-- (hit-tested by the bar), the keyboard state, key messages offered to the
-- control and what reached the site, pen input, refusals; bad arguments.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl")
ctl.Enabled = true

-- An adornment tap acts only on an adornment that is on the bar.
check.cases({
  { name = "all on", flags = {}, ok = true, help = true, close = true },
  { name = "help and OK off", flags = { HelpOkAdornments = false }, ok = false, help = false, close = true },
  { name = "all off", flags = { CloseAdornment = false, ExtraAdornments = false }, ok = false, help = false,
    close = false },
}, function(case)
  for name, value in pairs(case.flags) do
    ctl[name] = value
  end
  for _, which in ipairs({ "ok", "help", "close" }) do
    check.eq(host.ui.adornment(ctl, which), case[which], which)
  end
end)
ctl.CloseAdornment = true
ctl.HelpOkAdornments = true
ctl.ExtraAdornments = true
check.raises("invalid option 'cancel'", host.ui.adornment, ctl, "cancel")

-- What the control hears of the taps: a click, and its own event for OK
-- and help.
local heard = {}
local conn = host.connect(ctl, function(name, ...)
  heard[#heard + 1] = { name = name, ... }
end)
local function names()
  local list = {}
  for i, e in ipairs(heard) do
    list[i] = e.name
  end
  heard = {}
  return table.concat(list, ",")
end
check.cases({
  { which = "ok", events = "Click,OkPressed" },
  { which = "help", events = "Click,HelpPressed" },
}, function(case)
  names()
  check.eq(host.ui.adornment(ctl, case.which), true, "tapped")
  check.eq(names(), case.events, "events")
end)
check.eq(host.ui.tap(ctl, 200, 10), true, "a tap on empty bar space")
check.eq(names(), "Click", "a click")
check.eq(host.ui.dblclick(ctl, 200, 10), true, "a double tap")
check.truthy(names():find("DblClick", 1, true), "a double click")

-- A tap or double tap at a point: the bar takes points inside its window.
local bar = host.ui.bar(ctl)
check.cases({
  { name = "on help", x = 5, y = 5, taken = true },
  { name = "on close", x = 60, y = 20, taken = true },
  { name = "empty bar space", x = bar.width - 2, y = 10, taken = true },
  { name = "right of the bar", x = bar.width + 10, y = 10, taken = false },
  { name = "below the bar", x = 5, y = bar.height + 5, taken = false },
  { name = "left of the bar", x = -3, y = 5, taken = false },
}, function(case)
  check.eq(host.ui.tap(ctl, case.x, case.y), case.taken, "tap")
  check.eq(host.ui.dblclick(ctl, case.x, case.y), case.taken, "double tap")
end)

-- Keys: Tab, Escape and Return reach the site's TranslateAccelerator with
-- the modifiers held (1 Shift, 2 Ctrl, 4 Alt); other keys stay with the
-- control. The site answers S_FALSE so the container's handling goes on.
local S_FALSE = 1
local expected = {}
check.cases({
  { name = "tab", key = "tab", dir = "down", keys = {}, reaches = true, vk = 9, modifiers = 0 },
  { name = "shift tab up", key = "tab", dir = "up", keys = { shift = true }, reaches = true, vk = 9, modifiers = 1 },
  { name = "ctrl escape", key = "escape", dir = "down", keys = { ctrl = true }, reaches = true, vk = 27,
    modifiers = 2 },
  { name = "alt shift return", key = "return", dir = "down", keys = { alt = true, shift = true }, reaches = true,
    vk = 13, modifiers = 5 },
  { name = "all three", key = "return", dir = "up", keys = { alt = true, shift = true, ctrl = true },
    reaches = true, vk = 13, modifiers = 7 },
  { name = "a letter", key = "a", dir = "down", keys = {}, reaches = false },
  { name = "a digit", key = "7", dir = "down", keys = { ctrl = true }, reaches = false },
  { name = "a function key", key = "f5", dir = "up", keys = {}, reaches = false },
  { name = "space", key = "space", dir = "down", keys = {}, reaches = false },
}, function(case)
  host.ui.keys(case.keys)
  local before = #host.ui.accelerators(ctl)
  check.eq(host.ui.key(ctl, case.key, case.dir), S_FALSE, "TranslateAccelerator result")
  local records = host.ui.accelerators(ctl)
  if not case.reaches then
    check.eq(#records, before, "nothing reached the site")
    return
  end
  check.eq(#records, before + 1, "one record more")
  local r = records[#records]
  check.eq(r.key, case.key, "key name")
  check.eq(r.vk, case.vk, "virtual key")
  check.eq(r.message, case.dir, "message")
  check.eq(r.modifiers, case.modifiers, "modifiers")
  expected[#expected + 1] = case.key
end)
host.ui.keys({})

-- host.ui.accelerators() without a control lists every site's records.
local other = host.create("uictl.CommandBarControl", { y = 300 })
check.eq(host.ui.key(other, "escape", "down"), S_FALSE, "second control")
local all = host.ui.accelerators()
check.eq(#all, #expected + 1, "records of both controls")
check.eq(all[#all].key, "escape", "the second control's record comes last")
check.eq(all[#all].modifiers, 0, "keys were released")
check.eq(#host.ui.accelerators(other), 1, "the second control's own list")
check.raises("unknown key name", host.ui.key, ctl, "hyperspace", "down")
check.raises("invalid option", host.ui.key, ctl, "tab", "sideways")
host.destroy(other)

-- Pen input on the control's window: down, move and up reach the control
-- with the Shift state of the keyboard; a bad step name is refused.
names()
host.ui.keys({ shift = true })
host.ui.mouse(ctl, "down", 10, 12)
host.ui.mouse(ctl, "move", 14, 15)
host.ui.mouse(ctl, "up", 14, 15)
host.ui.keys({})
host.ui.mouse(ctl, "move", 20, 15)
local pen = heard
check.eq(names(), "MouseDown,MouseMove,MouseUp,MouseMove", "pen events")
check.cases({
  { i = 1, button = 1, shift = 1 }, { i = 2, button = 1, shift = 1 }, { i = 3, shift = 1 }, { i = 4, shift = 0 },
}, function(case)
  local e = pen[case.i]
  if case.button then
    check.eq(e[1], case.button, "button")
  end
  check.eq(e[2], case.shift, "shift")
end)
check.eq(pen[2][3], pen[3][3], "the same point gives the same X")
check.eq(pen[2][4], pen[3][4], "the same point gives the same Y")
check.truthy(pen[1][3] < pen[2][3] and pen[2][3] < pen[4][3], "X grows with the point")

-- host.ui.keys sets the whole state: the control's mouse events count a
-- toggled key like a held one, the accelerator modifiers only held keys.
check.cases({
  { keys = {}, shift = 0, modifiers = 0 },
  { keys = { ctrl = true }, shift = 2, modifiers = 2 },
  { keys = { alt = "toggled" }, shift = 4, modifiers = 0 },
  { keys = { shift = true, alt = true }, shift = 5, modifiers = 5 },
  { keys = { ctrl = "toggled", shift = true }, shift = 3, modifiers = 1 },
  { keys = {}, shift = 0, modifiers = 0 },
}, function(case)
  host.ui.keys(case.keys)
  names()
  host.ui.mouse(ctl, "down", 5, 5)
  host.ui.mouse(ctl, "up", 5, 5)
  check.eq(heard[1].name, "MouseDown", "event")
  check.eq(heard[1][2], case.shift, "Shift of the mouse event")
  host.ui.key(ctl, "tab", "down")
  local records = host.ui.accelerators(ctl)
  check.eq(records[#records].modifiers, case.modifiers, "accelerator modifiers")
end)
conn:disconnect()
check.raises("invalid option 'hover'", host.ui.mouse, ctl, "hover", 1, 1)
check.raises("number expected", host.ui.mouse, ctl, "down", "x", 1)

-- Refusals: the platform counts the requests it will refuse.
check.cases({
  { op = "insert_button" }, { op = "set_button_info" }, { op = "insert_combo" },
  { op = "insert_menubar" }, { op = "create_menu" }, { op = "insert_menu" },
}, function(case)
  check.eq(host.ui.refusals(case.op), 0, "none pending")
  host.ui.refuse(case.op, 3)
  check.eq(host.ui.refusals(case.op), 3, "three pending")
  host.ui.refuse(case.op, 0)
  check.eq(host.ui.refusals(case.op), 0, "withdrawn")
end)
check.raises("unknown request kind", host.ui.refuse, "insert_everything", 1)
check.raises("unknown request kind", host.ui.refusals, "nothing")
check.hr(0x80070057, host.ui.refuse, "insert_menu", -1)

-- Actions on what is not a control with a bar.
local plain = host.create("ctltest.TestControl", { y = 400 })
check.raises("has no command bar", host.ui.tap, plain, 1, 1)
check.raises("has no command bar", host.ui.adornment, plain, "ok")
check.raises("object expected", host.ui.key, host.ui, "tab", "down")
host.destroy(ctl)
check.hr(0x800401FD, host.ui.tap, ctl, 1, 1)
check.hr(0x800401FD, host.ui.mouse, ctl, "down", 1, 1)
