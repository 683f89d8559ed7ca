-- The combo box takes the pen and the keys as the device delivers them:
-- host.ui.tap gives the pen to the window under the point (the box over its
-- placeholder, its dropped list below the bar), host.ui.key gives a key the
-- control does not take to the window with the focus. The arrow drops the
-- list, a tap on an entry selects it and closes the list, a tap elsewhere
-- only closes it; Up and Down move the selection; F4 drops and Escape and
-- Return close the list; typing edits the text of a box with an edit and
-- picks in a list without one. ComboSelected and ComboEdited follow, and
-- the selection reads back; host.ui.select and host.ui.type take the same
-- path.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl", { width = 400 })
local button = ctl.Items:Add(0, "button")
local heard = {}
host.connect(ctl, {
  ComboSelected = function(c) heard[#heard + 1] = string.format("selected %s %d", c.Key, c.Selection) end,
  ComboEdited = function(c) heard[#heard + 1] = string.format("edited %s %s", c.Key, c.Text) end,
  ButtonPressed = function(b) heard[#heard + 1] = "pressed " .. b.Key end,
})
local function take()
  host.pump()
  local list = table.concat(heard, "; ")
  for i = #heard, 1, -1 do
    heard[i] = nil
  end
  return list
end

local function press(key)
  check.eq(host.ui.key(ctl, key, "down"), 1, key .. ": not an accelerator (S_FALSE)")
  host.ui.key(ctl, key, "up")
end

check.cases({
  { name = "drop-down box", style = 2, key = "edit" },
  { name = "drop-down list", style = 3, key = "list" },
}, function(case)
  local combo = ctl.Items:Add(1, case.key)
  combo.Style = case.style
  for _, text in ipairs({ "alpha", "beta", "gamma" }) do
    combo:AddText(text)
  end
  take()
  local place = host.ui.bar(ctl).buttons[combo.Index]
  local arrow_x, arrow_y = place.x + place.w - 4, place.y + place.h // 2

  -- The arrow drops the list below the box, as wide as it, every entry shown.
  check.eq(host.ui.tap(ctl, arrow_x, arrow_y), true, "the arrow takes the tap")
  local view = host.ui.combo(combo)
  check.eq(view.dropped, true, "dropped")
  local list = view.list
  check.eq(list.x, place.x, "the list's left")
  check.eq(list.y, place.y + place.h, "the list lies below the box")
  check.eq(list.w, place.w, "as wide as the box")
  check.eq(list.h, 3 * list.item_height, "one row per entry")
  check.eq(take(), "", "dropping fires nothing")

  -- A tap on the third entry picks it and closes the list.
  check.eq(host.ui.tap(ctl, list.x + 5, list.y + 2 * list.item_height + 3), true, "the entry takes the tap")
  check.eq(take(), "selected " .. case.key .. " 2", "ComboSelected")
  check.eq(combo.Selection, 2, "Selection")
  check.eq(combo.Text, "gamma", "Text")
  check.eq(host.ui.combo(combo).dropped, false, "closed")
  check.eq(host.ui.combo(combo).list, nil, "no list while closed")

  -- Dropped, a tap on the button only closes the list.
  host.ui.tap(ctl, arrow_x, arrow_y)
  check.eq(host.ui.press(button), true, "the tap is delivered")
  check.eq(take(), "", "the list took it: no ButtonPressed, no selection")
  check.eq(host.ui.combo(combo).dropped, false, "closed by the tap")
  check.eq(host.ui.press(button), true, "the next tap")
  check.eq(take(), "pressed button", "reaches the button again")

  -- The keys go to the box that has the focus (a tap gave it).
  host.ui.tap(ctl, place.x + 2, arrow_y)
  if case.style == 3 then
    -- A tap on a list without an edit drops it; Return closes it.
    check.eq(host.ui.combo(combo).dropped, true, "a list drops wherever it is tapped")
    press("return")
    check.eq(host.ui.combo(combo).dropped, false, "Return closes it")
  end
  press("up")
  press("up")
  press("up")
  check.eq(take(), string.format("selected %s 1; selected %s 0", case.key, case.key), "Up twice, then the top")
  press("down")
  check.eq(combo.Selection, 1, "Down")
  take()
  press("f4")
  check.eq(host.ui.combo(combo).dropped, true, "F4 drops")
  press("down")
  press("escape")
  check.eq(host.ui.combo(combo).dropped, false, "Escape closes")
  check.eq(take(), "selected " .. case.key .. " 2", "Down in the dropped list")

  -- Typing.
  if case.style == 2 then
    press("end")
    press("x")
    check.eq(take(), "edited edit gammax", "a character edits the text")
    press("back")
    check.eq(take(), "edited edit gamma", "Backspace")
    check.eq(host.ui.type(combo, "typed"), true, "host.ui.type")
    check.eq(take(), "edited edit typed", "one edit")
  else
    press("b")
    check.eq(take(), "selected list 1", "a letter picks the first text it begins")
    check.eq(host.ui.type(combo, "al"), true, "host.ui.type picks too")
    check.eq(take(), "selected list 0", "typed characters pick")
  end
  check.eq(host.ui.select(combo, 1), true, "host.ui.select")
  check.eq(take(), "selected " .. case.key .. " 1", "through the list")
  check.eq(host.ui.combo(combo).dropped, false, "and closes it")

  -- A disabled box takes neither pen nor keys.
  combo.Enabled = false
  check.eq(host.ui.tap(ctl, arrow_x, arrow_y), false, "no tap on a disabled box")
  check.eq(host.ui.select(combo, 0), false, "no pick")
  press("up")
  check.eq(take(), "", "nothing")
  check.eq(combo.Selection, 1, "the selection stays")
  combo.Enabled = true
end)

host.destroy(ctl)
