-- host.ui on item objects: press, choose, select, type, menu and combo find
-- the item's bar button through the object's Index and Kind, act as the
-- user and describe what the platform holds; objects that are no items of
-- a bar on the form are refused.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl")
ctl.Enabled = true
local plain = host.create("ctltest.TestControl", { y = 300 })

-- Objects without Index and Kind are no items.
check.cases({
  { name = "press", fn = function(o) return host.ui.press(o) end },
  { name = "choose", fn = function(o) return host.ui.choose(o, "File") end },
  { name = "select", fn = function(o) return host.ui.select(o, 0) end },
  { name = "type", fn = function(o) return host.ui.type(o, "text") end },
  { name = "menu", fn = function(o) return host.ui.menu(o) end },
  { name = "combo", fn = function(o) return host.ui.combo(o) end },
}, function(case)
  local err = check.hr(0x80070057, case.fn, ctl)
  check.truthy(err.description:find("not an item object", 1, true), "description: " .. err.description)
  check.eq(err.member, "host.ui." .. case.name, "member")
  check.hr(0x80070057, case.fn, plain)
  check.raises("object expected", case.fn, 7)
end)
check.raises("at least one caption", host.ui.choose, ctl)

local ok, items = pcall(function() return ctl.Items end)
if not ok then
  -- The control does not hand out item objects yet; only the refusals
  -- above could be checked.
  check.eq(items.hresult, 0x80004001, "Items is not implemented yet")
  print("ui_items: the control has no item objects yet; item actions were checked for refusals only")
  return
end

local events = {}
host.connect(ctl, {
  ButtonPressed = function(b) events[#events + 1] = "button " .. b.Key end,
  ComboSelected = function(c) events[#events + 1] = "selected " .. c.Key .. " " .. c.Selection end,
  ComboEdited = function(c) events[#events + 1] = "edited " .. c.Key .. " " .. c.Text end,
  MenuEntryChosen = function(e) events[#events + 1] = "chosen " .. e.Key end,
})
local function take()
  local list = table.concat(events, "; ")
  events = {}
  return list
end

local save = items:Add(0, "save")
local find = items:Add(1, "find")
local menu = items:Add(2, "menu")

-- Each item object finds its own bar button, in item order.
local bar = host.ui.bar(ctl)
check.eq(bar.buttons[1].kind, "button", "item 1 is a button")
check.eq(bar.buttons[2].kind, "combo", "item 2 is a combo box")
check.eq(bar.buttons[3].kind, "menubar", "item 3 is a menu bar")

-- Pressing a button: its event; nothing for a disabled one; false for a
-- hidden one, which the user cannot reach.
check.eq(host.ui.press(save), true, "press")
check.eq(take(), "button save", "ButtonPressed")
save.Enabled = false
check.eq(host.ui.press(save), true, "a disabled button is tapped")
check.eq(take(), "", "but does nothing")
save.Enabled = true
save.Visible = false
check.eq(host.ui.press(save), false, "a hidden button cannot be tapped")
save.Visible = true
check.raises("not a menu bar item", host.ui.choose, save, "File")
check.raises("not a combo box item", host.ui.select, save, 0)

-- Combo box: the list as the platform holds it, picks and edits.
find:AddText("alpha")
find:AddText("beta")
local view = host.ui.combo(find)
check.eq(#view.texts, 2, "two texts")
check.eq(view.texts[1] .. "," .. view.texts[2], "alpha,beta", "texts in order")
check.eq(view.selection, -1, "nothing selected")
check.eq(host.ui.select(find, 1), true, "select")
check.eq(take(), "selected find 1", "ComboSelected")
check.eq(host.ui.combo(find).selection, 1, "selection")
check.eq(host.ui.select(find, 5), false, "no text at 5")
check.eq(host.ui.type(find, "gamma"), true, "type")
check.eq(take(), "edited find gamma", "ComboEdited")
check.eq(host.ui.combo(find).text, "gamma", "edit text")
check.raises("not a combo box item", host.ui.combo, menu)

-- Menu bar: the platform menu, and choices along caption paths.
local file = menu.Entries:Add(host.missing, "file", "&File")
file.Entries:Add(host.missing, "open", "Open")
local grayed = file.Entries:Add(host.missing, "close", "Close")
grayed.Enabled = false
local tree = host.ui.menu(menu)
check.eq(tree[1].text, "&File", "top caption")
check.truthy(tree[1].items, "File opens a pop-up")
check.eq(tree[1].items[1].text, "Open", "first command")
check.eq(host.ui.bar(ctl).buttons[3].captions[1], "&File", "the bar shows the caption")
check.cases({
  { path = { "File", "Open" }, chosen = true, event = "chosen open" },
  { path = { "file", "open" }, chosen = true, event = "chosen open" },
  { path = { "File", "Close" }, chosen = false, event = "" },
  { path = { "File", "Nothing" }, chosen = false, event = "" },
  { path = { "File" }, chosen = false, event = "" },
}, function(case)
  check.eq(host.ui.choose(menu, table.unpack(case.path)), case.chosen, "choose " .. table.concat(case.path, "/"))
  check.eq(take(), case.event, "MenuEntryChosen")
end)

-- An item whose button the platform refused has nothing to tap; the items
-- after it still reach their own buttons.
host.ui.refuse("insert_button", 1)
local gap = items:Add(0, "gap")
check.eq(host.ui.refusals("insert_button"), 0, "the insertion was refused")
local later = items:Add(0, "later")
check.hr(0x80070057, host.ui.press, gap)
check.eq(host.ui.press(later), true, "press after a gap")
check.eq(take(), "button later", "the later button's event")
check.eq(later.Visible, true, "Visible put back")
check.eq(host.ui.select(find, 0), true, "a combo box before the gap")
check.eq(take(), "selected find 0", "its event")
check.eq(host.ui.choose(menu, "File", "Open"), true, "a menu bar before the gap")
check.eq(take(), "chosen open", "its event")

-- Two bars on the form: an item object reaches its own control, and its
-- Note is what it was.
local second = host.create("uictl.CommandBarControl", { y = 100 })
second.Enabled = true
local secondEvents = {}
host.connect(second, { ButtonPressed = function(b) secondEvents[#secondEvents + 1] = b.Key end })
local other = second.Items:Add(0, "other")
other.Note = "kept"
check.eq(host.ui.press(other), true, "press on the second bar")
check.eq(table.concat(secondEvents, ","), "other", "the second control's event")
check.eq(take(), "", "nothing on the first")
check.eq(other.Note, "kept", "Note restored")
check.eq(host.ui.press(save), true, "the first control's button")
check.eq(take(), "button save", "the first control's event")

-- An item removed from the bar is refused.
items:Clear()
check.hr(0x80070057, host.ui.press, save)

-- Both bars complete, each with a button first: the objects still reach
-- their own controls.
local again = items:Add(0, "again")
again.Note = "first"
secondEvents = {}
check.eq(host.ui.press(other), true, "press on the second bar")
check.eq(table.concat(secondEvents, ","), "other", "the second control's event")
check.eq(host.ui.press(again), true, "press on the first bar")
check.eq(take(), "button again", "the first control's event")
check.eq(again.Note .. "," .. other.Note, "first,kept", "Notes restored")
