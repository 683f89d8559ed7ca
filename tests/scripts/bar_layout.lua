-- The bar's rows: they depend only on the items and the current width,
-- never on the widths the bar had before.
local check = require("check")

local function item_rows(ctl)
  local bar = host.ui.bar(ctl)
  local wraps, ys = {}, {}
  for i = 1, ctl.Items.Count do
    local b = bar.buttons[i]
    wraps[#wraps + 1] = b.wrap and "w" or "-"
    ys[#ys + 1] = tostring(b.y)
  end
  return bar.rows, table.concat(wraps), table.concat(ys, ",")
end

local function bar_of(buttons, width, y, helpok)
  local ctl = host.create("uictl.CommandBarControl", { y = y or 0, width = width })
  ctl.HelpOkAdornments = helpok
  for _ = 1, buttons do
    ctl.Items:Add(0)
  end
  return ctl
end

-- A bar laid out straight at a width, and the same bar brought there from
-- other widths, narrower and wider: the same rows, wrap bits and row tops.
local cases = {
  { name = "9 at 80, close only, from 100 and 4000", buttons = 9, width = 80, helpok = false,
    before = { 100, 4000 }, rows = 3 },
  { name = "9 at 80, all adornments", buttons = 9, width = 80, helpok = true, before = { 100, 4000 }, rows = 5 },
}
for _, helpok in ipairs({ true, false }) do
  for _, c in ipairs({
    { buttons = 9, width = 100, before = { 60, 80, 4000 } },
    { buttons = 9, width = 150, before = { 50, 100, 240, 4000 } },
    { buttons = 12, width = 240, before = { 100, 4000, 120 } },
    { buttons = 5, width = 60, before = { 4000, 23, 80 } },
  }) do
    c.helpok = helpok
    c.name = string.format("%d at %d, help and OK %s", c.buttons, c.width, tostring(helpok))
    cases[#cases + 1] = c
  end
end
check.cases(cases, function(case)
  local fresh = bar_of(case.buttons, case.width, 0, case.helpok)
  local rows, wraps, ys = item_rows(fresh)
  if case.rows then
    check.eq(rows, case.rows, "rows of the straight layout")
  end
  check.truthy(rows > 1, "the case wraps")
  for _, before in ipairs(case.before) do
    local moved = bar_of(case.buttons, before, 300, case.helpok)
    host.set_rect(moved, 0, 300, before, 23)
    host.set_rect(moved, 0, 300, case.width, 23)
    local r, w, y = item_rows(moved)
    check.eq(r, rows, "rows coming from " .. before)
    check.eq(w, wraps, "wrap bits coming from " .. before)
    check.eq(y, ys, "row tops coming from " .. before)
    host.destroy(moved)
  end
  -- A round trip through every width lands on the same layout again.
  for _, before in ipairs(case.before) do
    host.set_rect(fresh, 0, 0, before, 23)
  end
  host.set_rect(fresh, 0, 0, case.width, 23)
  local r, w, y = item_rows(fresh)
  check.eq(r, rows, "rows after the round trip")
  check.eq(w, wraps, "wrap bits after the round trip")
  check.eq(y, ys, "row tops after the round trip")
  host.destroy(fresh)
end)
