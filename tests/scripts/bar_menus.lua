-- Menu bars and their entries: Entries, Add with its positions, keys and
-- styles and the order of its checks, Item, Remove and Clear, the entry's
-- members, the check-mark and parent rules, and the platform menu rebuilt
-- after every change that shows.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl", { width = 600 })
local items = ctl.Items
local bar = items:Add(2, "menubar")

-- The menu bar object: the common members, no width of its own.
check.eq(bar.Kind, 2, "Kind of a menu bar")
check.hr(0x80004001, function() return bar.Width end)
check.hr(0x80004001, function() bar.Width = 100 end)
bar.Enabled = false
check.eq(bar.Enabled, false, "Enabled is only recorded")
bar.Enabled = true
bar.Visible = false
check.eq(host.ui.bar(ctl).buttons[1].hidden, true, "Visible hides the bar button")
bar.Visible = true

local top = bar.Entries
check.eq(top.Count, 0, "an empty menu")

-- Add: a missing position appends, Count + 1 appends, 1 inserts at the front.
local file = top:Add(nil, "file", "File")
local help = top:Add(2, "help", "Help")
local edit = top:Add(2, "edit", "Edit")
local first = top:Add(1, "first", "First")
check.eq(top.Count, 4, "four entries")
check.eq(file.Index, 2, "the old entries move up")
check.eq(edit.Index, 3, "Index")
check.eq(help.Index, 4, "Index")
check.eq(first.Index, 1, "inserted at the front")
local shown = host.ui.menu(bar)
check.eq(#shown, 4, "the platform menu was rebuilt")
check.eq(shown[1].text .. shown[2].text .. shown[3].text .. shown[4].text, "FirstFileEditHelp", "in order")

-- Bad positions are 35600, bad styles E_INVALIDARG, used keys 35602; a call
-- that breaks several rules reports the first in that order.
check.cases({
  { name = "position 0", args = { 0, "x", "X" }, hr = 0x800A8B10 },
  { name = "position Count + 2", args = { 6, "x", "X" }, hr = 0x800A8B10 },
  { name = "position that is no number", args = { "one", "x", "X" }, hr = 0x800A8B10 },
  { name = "position an object", args = { ctl, "x", "X" }, hr = 0x800A8B10 },
  { name = "style 2", args = { nil, "x", "X", 2 }, hr = 0x80070057 },
  { name = "used key", args = { nil, "FILE", "X" }, hr = 0x800A8B12 },
  { name = "used key before bad position", args = { 0, "file", "X" }, hr = 0x800A8B12 },
  { name = "used key before bad style", args = { nil, "file", "X", 2 }, hr = 0x800A8B12 },
  { name = "bad position before bad style", args = { 9, "x", "X", 2 }, hr = 0x800A8B10 },
  { name = "key an object", args = { nil, ctl, "X" }, hr = 0x80020005 },
}, function(case)
  local a = case.args
  check.hr(case.hr, function() top:Add(a[1], a[2], a[3], a[4]) end)
  check.eq(top.Count, 4, "nothing added")
end)
check.eq(top:Add("2", "second", "Second").Index, 2, "a text that spells a number is a position")
top:Remove("second")

-- Styles: missing gives a normal entry, 1 a separator.
local sep = top:Add(nil, nil, nil, 1)
check.eq(sep.Style, 1, "a separator")
check.eq(host.ui.menu(bar)[5].flags & 0x800, 0x800, "shown as a separator")
local plain = top:Add()
check.eq(plain.Style, 0, "a normal entry")
check.eq(plain.Caption, "", "no caption")

-- Keys: several entries may have empty keys, and an empty text finds the
-- first of them; a key is unique only within its level.
check.eq(top:Item("").Index, sep.Index, "an empty text finds the first empty key")
check.eq(top:Item("Edit").Caption, "Edit", "by key")
check.eq(top:Item(2).Caption, "File", "by position")
check.hr(0x80070057, function() return top:Item("2") end)
check.hr(0x80070057, function() return top:Item(0) end)
check.hr(0x80070057, function() return top:Item(top.Count + 1) end)
local subs = file.Entries
local open = subs:Add(nil, "open", "Open")
local fileAgain = subs:Add(nil, "file", "File again")
check.eq(fileAgain.Key, "file", "the same key in another level")
check.eq(#host.ui.menu(bar)[2].items, 2, "File opens a sub-menu")
check.eq(host.ui.menu(bar)[2].flags & 0x10, 0x10, "as a pop-up")

-- put Key: own key again is fine, a sibling's is 35602; neither rebuilds.
open.Key = "OPEN"
check.eq(open.Key, "OPEN", "own key in another case")
check.hr(0x800A8B12, function() open.Key = "file" end)
check.eq(open.Key, "OPEN", "unchanged")

-- Texts and flags; every setter but UserText and Key rebuilds the menu.
open.Caption = "Open..."
check.eq(host.ui.menu(bar)[2].items[1].text, "Open...", "caption shown")
open.Enabled = false
check.eq(host.ui.menu(bar)[2].items[1].flags & 0x1, 0x1, "shown grayed")
check.eq(open.Enabled, false, "Enabled")
open.Enabled = true
fileAgain.Visible = false
check.eq(#host.ui.menu(bar)[2].items, 1, "a hidden entry is left out")
check.eq(fileAgain.Visible, false, "Visible")
check.eq(fileAgain.Index, 2, "and keeps its position")
fileAgain.Visible = true
open.UserText = "mine"
check.eq(open.UserText, "mine", "UserText")
check.hr(0x800A017C, function() open.Style = 2 end)
check.eq(open.Style, 0, "Style unchanged after 380")

-- Check marks: only a command inside a drop-down.
open.Checked = true
check.eq(open.Checked, true, "a drop-down command takes a check mark")
check.eq(host.ui.menu(bar)[2].items[1].flags & 0x8, 0x8, "shown checked")
check.hr(0x800A017C, function() file.Checked = false end)
check.hr(0x800A017C, function() edit.Checked = true end)
local recent = subs:Add(nil, "recent", "Recent")
local one = recent.Entries:Add(nil, "one", "One")
check.hr(0x800A017C, function() recent.Checked = true end)
one.Checked = true
check.eq(one.Checked, true, "three levels deep")
check.eq(host.ui.menu(bar)[2].items[3].items[1].flags & 0x8, 0x8, "rebuilt from the top")

-- Parent: the menu bar object for a top-level entry, else the owner entry.
check.eq(file.Parent.Kind, 2, "a top-level entry's parent is the menu bar")
check.eq(file.Parent.Key, "menubar", "that menu bar")
check.eq(one.Parent.Caption, "Recent", "a sub-entry's parent is its owner")
check.eq(one.Parent.Parent.Caption, "File", "and up")

-- Remove: by key or position; the removed entry's object keeps working on
-- the entry, with Index 0.
recent.Entries:Remove("one")
check.eq(recent.Entries.Count, 0, "removed")
check.eq(one.Index, 0, "a removed entry has Index 0")
check.eq(one.Caption, "One", "and still reads its caption")
one.Caption = "Gone"
check.eq(one.Caption, "Gone", "and takes a new one")
check.eq(host.ui.menu(bar)[2].items[3].flags & 0x10, 0, "Recent is a plain command again")
check.truthy(host.ui.choose(bar, "File", "Recent"), "and can be chosen")
recent.Checked = true
check.eq(recent.Checked, true, "and may now carry a check mark")
check.hr(0x80070057, function() subs:Remove("nothing") end)
check.hr(0x80070057, function() subs:Remove(9) end)
subs:Remove(1)
check.eq(open.Index, 0, "removed by position")
check.eq(subs.Count, 2, "two left")

-- Clear: the level is empty and the menu shows none of it.
subs:Clear()
check.eq(subs.Count, 0, "Clear")
check.eq(host.ui.menu(bar)[2].flags & 0x10, 0, "File has no sub-menu left")
check.eq(recent.Index, 0, "cleared entries have Index 0")
top:Clear()
check.eq(#host.ui.menu(bar), 0, "an empty menu")
check.eq(file.Caption, "File", "a cleared entry still reads its caption")

host.destroy(ctl)
