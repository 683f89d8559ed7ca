-- Button objects: the common members and the button's own, as the bar
-- shows them, with their error numbers.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl", { width = 600 })
local items = ctl.Items

local function button_view(item)
  return host.ui.bar(ctl).buttons[item.Index]
end

-- A new button: the record's defaults and what the bar gave it.
local b = items:Add(0, "first")
check.eq(b.Kind, 0, "Kind of a button")
check.eq(b.Index, 1, "Index of the first item")
check.eq(b.Key, "first", "Key as added")
check.eq(b.Note, "", "Note starts empty")
check.eq(b.UserText, "", "UserText starts empty")
check.eq(b.Enabled, true, "Enabled")
check.eq(b.Visible, true, "Visible")
check.eq(b.Width, 23 * 15, "Width: the bar's 23 pixels in twips")
check.eq(b.PressedState, 0, "PressedState")
check.eq(b.ImageIndex, -1, "ImageIndex: no picture")
check.eq(b.Indeterminate, false, "Indeterminate")
check.eq(b.Style, 0, "Style")
check.eq(b.TipText, "", "TipText")
local _, vt = host.getv(b, "Width")
check.eq(vt, 4, "Width is a single")

-- Texts are kept as given.
b.Note = "a note"
b.UserText = "user text"
check.eq(b.Note, "a note", "Note")
check.eq(b.UserText, "user text", "UserText")

-- Keys: unique among the control's items, compared without regard to case;
-- an empty or absent key never conflicts.
local second = items:Add(0)
local third = items:Add(0)
check.eq(second.Key, "", "an item added without a key holds an empty one")
check.hr(0x800A8B12, function() second.Key = "FIRST" end)
check.eq(second.Key, "", "key unchanged after a conflict")
b.Key = "First"
check.eq(b.Key, "First", "an item may take its own key again")
third.Key = ""
check.eq(third.Key, "", "an empty key never conflicts with the other empty keys")
third.Key = host.nullbstr
check.eq(third.Key, "", "an absent key reads as empty")
second.Key = "second"
check.eq(items:Item("SECOND").Index, 2, "the new key finds the item")

-- Enabled is read from the bar; Visible from the record.
b.Enabled = false
check.eq(button_view(b).state & 0x04, 0, "disabled on the bar")
check.eq(b.Enabled, false, "Enabled reads the bar")
b.Enabled = host.bool(0x100)
check.eq(button_view(b).state & 0x04, 0x04, "enabled again")
b.Visible = false
check.eq(button_view(b).hidden, true, "hidden on the bar")
check.eq(b.Visible, false, "Visible")
-- A hidden button has no rectangle: the stored width stands.
check.eq(b.Width, 23 * 15, "Width of a hidden button")
b.Visible = true
check.eq(button_view(b).hidden, false, "shown again")

-- Width: applied in pixels, read back from the bar; a refusal is 380.
b.Width = 600
check.eq(button_view(b).w, 40, "600 twips are 40 pixels")
check.eq(b.Width, 600, "Width read back")
host.ui.refuse("set_button_info", 1)
check.hr(0x800A017C, function() b.Width = 900 end)
check.eq(b.Width, 600, "Width unchanged after a refusal")
check.eq(button_view(b).w, 40, "bar unchanged after a refusal")

-- ImageIndex goes to the bar; a refusal is 380 and keeps the old index.
b.ImageIndex = 3
check.eq(b.ImageIndex, 3, "ImageIndex")
check.eq(button_view(b).image, 3, "picture on the bar")
host.ui.refuse("set_button_info", 1)
check.hr(0x800A017C, function() b.ImageIndex = 5 end)
check.eq(b.ImageIndex, 3, "ImageIndex unchanged after a refusal")

-- Indeterminate is the bar's state bit 0x10.
b.Indeterminate = true
check.eq(button_view(b).state & 0x10, 0x10, "indeterminate on the bar")
check.eq(b.Indeterminate, true, "Indeterminate")
b.Indeterminate = false
check.eq(b.Indeterminate, false, "Indeterminate cleared")

-- PressedState: check and check-group buttons use the checked bit, the
-- others the pressed bit; any value but 1 clears it.
check.cases({
  { name = "push", style = 0, bit = 0x02 },
  { name = "check", style = 1, bit = 0x01 },
  { name = "check group", style = 2, bit = 0x01 },
  { name = "own push style", style = 4, bit = 0x02 },
}, function(case)
  third.Style = case.style
  third.PressedState = 1
  check.eq(button_view(third).state & 0x03, case.bit, "bit set")
  check.eq(third.PressedState, 1, "PressedState read from the bar")
  third.PressedState = 2
  check.eq(button_view(third).state & 0x03, 0, "bit cleared by 2")
  check.eq(third.PressedState, 0, "PressedState after 2")
end)

-- Style is read back from the bar's style bits.
check.cases({
  { style = 0, back = 0, bits = 0x00 },
  { style = 1, back = 1, bits = 0x02 },
  { style = 2, back = 2, bits = 0x06 },
  { style = 3, back = 3, bits = 0x01 },
  { style = 4, back = 0, bits = 0x00 },
  { style = 5, back = 5, bits = 0x10 },
  { style = 9, back = 0, bits = 0x00 },
}, function(case)
  third.Style = case.style
  check.eq(third.Style, case.back, "Style " .. case.style .. " reads back")
  check.eq(button_view(third).style, case.bits, "style bits on the bar")
end)
third.Style = 0

-- The pressed value survives style changes: only a check button is put on
-- the bar checked.
third.Style = 1
third.PressedState = 1
third.Style = 5
check.eq(button_view(third).state & 0x01, 0, "a style-5 button is not checked")
third.Style = 1
check.eq(button_view(third).state & 0x01, 0x01, "a check button again: checked from the kept value")

-- Tooltips: one slot per button that is not a separator; a separator reads
-- and keeps none, and the others keep their texts across style changes.
items:Clear()
local tips = {}
for i, text in ipairs({ "one", "two", "three" }) do
  tips[i] = items:Add(0)
  tips[i].TipText = text
end
check.eq(tips[2].TipText, "two", "TipText")
tips[2].Style = 3
check.eq(tips[2].TipText, "", "a separator has no tooltip")
tips[2].TipText = "ignored"
check.eq(tips[2].TipText, "", "a separator ignores TipText")
check.eq(tips[1].TipText, "one", "first keeps its tooltip")
check.eq(tips[3].TipText, "three", "third keeps its tooltip")
check.eq(host.ui.bar(ctl).buttons[3].tooltip, "three", "the bar shows the third button's text")
tips[2].Style = 0
check.eq(tips[2].TipText, "", "a separator turned button has an empty tooltip")
check.eq(tips[3].TipText, "three", "third still keeps its tooltip")
tips[2].TipText = "two again"
check.eq(host.ui.bar(ctl).buttons[2].tooltip, "two again", "the bar shows the new text")
check.eq(host.ui.bar(ctl).buttons[3].tooltip, "three", "and the third's")

host.destroy(ctl)
