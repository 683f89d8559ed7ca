-- Combo box objects: the list, the edit text, the selection, width, style
-- and sorting, and the new window a style or sorting change makes.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl", { width = 600 })
local items = ctl.Items
items:Add(0, "lead")
local combo = items:Add(1, "combo")

-- A new combo box.
check.eq(combo.Kind, 1, "Kind of a combo box")
check.eq(combo.Index, 2, "Index")
check.eq(combo.Style, 2, "Style: drop-down")
check.eq(combo.Sorted, false, "Sorted")
check.eq(combo.TextCount, 0, "no texts")
check.eq(combo.Selection, -1, "nothing selected")
check.eq(combo.Width, 50 * 15, "Width: the 50 pixels it was made with")
check.eq(combo.Enabled, true, "Enabled")
check.eq(combo.Visible, true, "Visible")

-- AddText: omitted position appends through the box, a position inserts;
-- positions run from -1 to the count; LastAddedPosition is the box's answer.
combo:AddText("b")
combo:AddText("d")
combo:AddText("a", 0)
check.eq(combo.LastAddedPosition, 0, "inserted at 0")
combo:AddText("e", 3)
check.eq(combo.LastAddedPosition, 3, "position equal to the count appends")
combo:AddText("c", 2.0)
check.eq(combo:TextAt(2), "c", "a floating position converts")
combo:AddText("x", -1)
check.eq(combo.LastAddedPosition, 5, "-1 appends")
combo:RemoveText(5)
check.eq(host.ui.combo(combo).texts[5], "e", "the list as the box holds it")
check.cases({
  { name = "below -1", position = -2 },
  { name = "beyond the count", position = 6 },
  { name = "an object", position = ctl },
  { name = "a text that is no number", position = "two" },
}, function(case)
  check.hr(0x80070057, function() combo:AddText("z", case.position) end)
  check.eq(combo.TextCount, 5, "nothing added")
end)
combo:AddText("f", host.missing)
check.eq(combo.LastAddedPosition, 5, "an explicitly omitted position appends")
combo:RemoveText(5)

-- TextAt: 0 to count - 1 to read; a put at the count appends, below it replaces.
check.eq(combo:TextAt(0), "a", "TextAt(0)")
check.hr(0x80070057, function() return combo:TextAt(5) end)
check.hr(0x80070057, function() return combo:TextAt(-1) end)
host.put(combo, "TextAt", 1, "B")
check.eq(combo:TextAt(1), "B", "replaced")
check.eq(combo.TextCount, 5, "a replacement keeps the count")
host.put(combo, "TextAt", 5, "f")
check.eq(combo.TextCount, 6, "a put at the count appends")
check.hr(0x80070057, function() host.put(combo, "TextAt", 7, "g") end)
combo:RemoveText(5)

-- TextData is kept per text.
host.put(combo, "TextData", 2, 4711)
check.eq(combo:TextData(2), 4711, "TextData")

-- Selection: 0 to count - 1; -1 cannot clear it.
combo.Selection = 3
check.eq(combo.Selection, 3, "Selection")
check.eq(host.ui.combo(combo).selection, 3, "the box's selection")
check.hr(0x80070057, function() combo.Selection = -1 end)
check.hr(0x80070057, function() combo.Selection = 5 end)
check.eq(combo.Selection, 3, "Selection unchanged")

-- The edit text.
combo.Text = "typed"
check.eq(combo.Text, "typed", "Text")
check.eq(host.ui.combo(combo).text, "typed", "the box's edit text")

-- Enabled and Visible are the window's.
combo.Enabled = false
check.eq(combo.Enabled, false, "disabled")
combo.Enabled = true
combo.Visible = false
check.eq(combo.Visible, false, "hidden")
combo.Visible = true

-- Width: the placeholder and the window; 380 when the bar refuses.
combo.Width = 1200
check.eq(combo.Width, 1200, "Width")
check.eq(host.ui.bar(ctl).buttons[2].w, 80, "placeholder of 80 pixels")
host.ui.refuse("set_button_info", 1)
check.hr(0x800A017C, function() combo.Width = 300 end)
check.eq(combo.Width, 1200, "Width unchanged after a refusal")

-- Style: 2 or 3 only; the same style makes no new window.
local window = host.ui.combo(combo).window
combo.Style = 2
check.eq(host.ui.combo(combo).window, window, "the same style keeps the window")
check.hr(0x80070057, function() combo.Style = 1 end)
check.eq(combo.Style, 2, "Style unchanged")

-- A second object of the same box keeps working after the first made the
-- box again.
local other = items:Item("combo")
combo.Style = 3
local after = host.ui.combo(combo)
check.truthy(after.window ~= window, "a new window")
check.eq(after.style & 0x3, 3, "made as a drop-down list")
check.eq(other.TextCount, 5, "the other object sees the new box")
check.eq(other:TextAt(0), "a", "and its texts")
other.Style = 2

-- Re-creation keeps the texts in their order and the edit text, and the
-- box keeps the width, enabled and visible flags it had; the selection is
-- not kept.
combo.Text = "edit"
combo.Enabled = false
combo.Visible = false
combo.Sorted = true
local sorted = host.ui.combo(combo)
check.eq(combo.Sorted, true, "Sorted reads the window style")
check.eq(table.concat(sorted.texts, ","), "a,B,c,d,e", "texts again, sorted as they were added")
check.eq(sorted.text, "edit", "the edit text is kept")
check.eq(sorted.selection, -1, "the selection is not kept")
check.eq(combo.Width, 1200, "the width is kept")
check.eq(host.ui.bar(ctl).buttons[2].w, 0, "a hidden box takes no room on the bar")
check.eq(combo.Enabled, false, "still disabled")
check.eq(combo.Visible, false, "still hidden")
combo.Visible = true
check.eq(host.ui.bar(ctl).buttons[2].w, 80, "the placeholder keeps its width")
combo.Enabled = true

-- A sorted box sorts what is added without a position.
combo:AddText("bb")
check.eq(combo.LastAddedPosition, 2, "bb sorts after B")
check.eq(combo:TextAt(2), "bb", "at the position the box reports")

-- Clear empties the list.
combo:Clear()
check.eq(combo.TextCount, 0, "Clear")

-- A new window without a width set keeps the creation width.
local plain = items:Add(1)
plain.Sorted = true
check.eq(plain.Width, 50 * 15, "no width set: the creation width")

host.destroy(ctl)
