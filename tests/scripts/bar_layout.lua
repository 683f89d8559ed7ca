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
    before = { 100, 4000 }, rows = 4 },
  { name = "9 at 80, all adornments", buttons = 9, width = 80, helpok = true, before = { 100, 4000 }, rows = 10 },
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

-- The adornments sit at the right end of the bar's last row, fully inside
-- the control, after a spacer that fills the row; the rows keep room for
-- exactly the adornments the flags ask for.
local WIDTHS = { [83] = 23, [1] = 27, [16] = 23 }

local function check_adornments(ctl, want)
  local bar = host.ui.bar(ctl)
  local count = ctl.Items.Count
  local width = bar.width
  local _, _, _, h = host.rect(ctl)
  check.eq(h, bar.height, "the control is as high as the bar")
  check.eq(bar.height, bar.rows * 23, "height follows the rows")
  if #want == 0 then
    check.eq(#bar.buttons, count, "no adornments, no spacer")
    return bar
  end
  check.eq(#bar.buttons, count + 1 + #want, "items, the spacer and the adornments")
  local spacer = bar.buttons[count + 1]
  check.eq(spacer.kind, "spacer", "the spacer opens the adornments")
  check.eq(spacer.id, 0, "the spacer's identifier")
  local last_row = (bar.rows - 1) * 23
  local x = width
  for i = #want, 1, -1 do
    local b = bar.buttons[count + 1 + i]
    check.eq(b.kind, "adornment", "kind of adornment " .. i)
    check.eq(b.id, want[i], "adornment " .. i)
    check.eq(b.w, WIDTHS[want[i]], "width of adornment " .. want[i])
    check.eq(b.x + b.w, x, "adornment " .. want[i] .. " ends where the next begins (or at the right edge)")
    check.eq(b.y, last_row, "adornment " .. want[i] .. " on the last row")
    check.truthy(b.x >= 0 and b.x + b.w <= width, "adornment " .. want[i] .. " inside the bar")
    x = b.x
  end
  check.eq(spacer.y, last_row, "the spacer on the last row")
  check.eq(spacer.x + spacer.w, x, "the spacer reaches the adornments")
  -- Items on the last row end before the spacer: nothing overlaps.
  for i = 1, count do
    local b = bar.buttons[i]
    if not b.hidden then
      if b.w <= width then
        check.truthy(b.x + b.w <= width, "item " .. i .. " inside the bar")
      end
      if b.y == last_row then
        check.truthy(b.x + b.w <= spacer.x, "item " .. i .. " before the spacer")
      end
    end
  end
  return bar
end

local FLAGS = {
  { name = "close, help and OK", close = true, helpok = true, extra = true, ids = { 83, 1, 16 } },
  { name = "help and OK without extra", close = true, helpok = true, extra = false, ids = { 83, 1, 16 } },
  { name = "close alone", close = true, helpok = false, extra = false, ids = { 16 } },
  { name = "close with extra", close = true, helpok = false, extra = true, ids = { 16 } },
  { name = "help and OK, close flag off", close = false, helpok = true, extra = false, ids = { 83, 1, 16 } },
  { name = "extra alone", close = false, helpok = false, extra = true, ids = { 16 } },
  { name = "none", close = false, helpok = false, extra = false, ids = {} },
}
local SHAPES = {
  { buttons = 0, width = 200 },
  { buttons = 4, width = 150 },  -- close sat at 142-165
  { buttons = 10, width = 240 }, -- close alone sat at 230-253
  { buttons = 3, width = 92 },
  { buttons = 9, width = 80 },
  { buttons = 20, width = 320 },
  { buttons = 6, width = 161 },
}
local cases = {}
for _, f in ipairs(FLAGS) do
  for _, shape in ipairs(SHAPES) do
    cases[#cases + 1] = { name = string.format("%s, %d buttons in %d", f.name, shape.buttons, shape.width),
      flags = f, buttons = shape.buttons, width = shape.width }
  end
end
check.cases(cases, function(case)
  local ctl = host.create("uictl.CommandBarControl", { width = case.width })
  ctl.CloseAdornment = case.flags.close
  ctl.HelpOkAdornments = case.flags.helpok
  ctl.ExtraAdornments = case.flags.extra
  for _ = 1, case.buttons do
    ctl.Items:Add(0)
  end
  local bar = check_adornments(ctl, case.flags.ids)
  -- The room kept is that of these adornments: the last item's row leaves
  -- less than their width only when they have a row of their own.
  local room = 0
  for _, id in ipairs(case.flags.ids) do
    room = room + WIDTHS[id]
  end
  if case.buttons > 0 and #case.flags.ids > 0 then
    local last = bar.buttons[case.buttons]
    local spacer = bar.buttons[case.buttons + 1]
    if spacer.y == last.y then
      check.truthy(last.x + last.w + room < case.width, "the last row kept room for the adornments")
    end
  end
  -- Changing the flags afterwards gives the same bar as setting them first.
  local other = host.create("uictl.CommandBarControl", { y = 300, width = case.width })
  for _ = 1, case.buttons do
    other.Items:Add(0)
  end
  other.CloseAdornment = case.flags.close
  other.HelpOkAdornments = case.flags.helpok
  other.ExtraAdornments = case.flags.extra
  local again = check_adornments(other, case.flags.ids)
  check.eq(again.rows, bar.rows, "rows when the flags change after the items")
  host.destroy(other)
  host.destroy(ctl)
end)

-- A button that starts a row and is too wide to leave room after it: the
-- adornments open a row of their own, still inside.
check.cases({
  { name = "wide last button", widths = { 25, 25, 80 }, width = 100, close_only = true },
  { name = "wide last button, all adornments", widths = { 10, 10, 90 }, width = 120, close_only = false },
  { name = "one button wider than the bar", widths = { 300 }, width = 200, close_only = true },
}, function(case)
  local ctl = host.create("uictl.CommandBarControl", { width = case.width })
  ctl.HelpOkAdornments = not case.close_only
  for _, w in ipairs(case.widths) do
    ctl.Items:Add(0).Width = w * 15
  end
  local ids = case.close_only and { 16 } or { 83, 1, 16 }
  check_adornments(ctl, ids)
  local bar = host.ui.bar(ctl)
  check.truthy(bar.buttons[#case.widths + 1].y > bar.buttons[#case.widths].y, "the adornments have a row of their own")
  host.destroy(ctl)
end)

-- One rule ends a row before the adornments, wherever the row begins: the
-- adornments share the last row only when it and they stay narrower than
-- the bar. At 148 pixels the three adornments (73) leave 74 for items.
check.cases({
  { name = "one 74-pixel button", widths = { 74 }, shared = true, rows = 1 },
  { name = "one 75-pixel button", widths = { 75 }, shared = false, rows = 2 },
  { name = "74 then 74 on a row of its own", widths = { 74, 74 }, shared = true, rows = 2 },
  { name = "74 then 75 on a row of its own", widths = { 74, 75 }, shared = false, rows = 3 },
  { name = "75 then 74 on a row of its own", widths = { 75, 74 }, shared = true, rows = 2 },
}, function(case)
  local ctl = host.create("uictl.CommandBarControl", { width = 148 })
  for _, w in ipairs(case.widths) do
    ctl.Items:Add(0).Width = w * 15
  end
  local bar = check_adornments(ctl, { 83, 1, 16 })
  check.eq(bar.rows, case.rows, "rows")
  local last = bar.buttons[#case.widths]
  local close = bar.buttons[#bar.buttons]
  check.eq(close.y == last.y, case.shared, "the adornments share the last item's row")
  host.destroy(ctl)
end)

-- A bar that wraps into three rows with every adornment.
do
  local ctl = host.create("uictl.CommandBarControl", { width = 160 })
  for _ = 1, 9 do
    ctl.Items:Add(0)
  end
  local bar = check_adornments(ctl, { 83, 1, 16 })
  check.eq(bar.rows, 3, "three rows")
  host.destroy(ctl)
end

-- A hidden combo box takes no room and ends no row: the rows around it are
-- made from the items that show, so every one stays inside.
do
  local ctl = host.create("uictl.CommandBarControl", { width = 150 })
  for i = 1, 8 do
    local item = ctl.Items:Add(i % 3 == 0 and 1 or 0)
    if i % 3 == 0 then
      item.Visible = false
    end
  end
  local bar = check_adornments(ctl, { 83, 1, 16 })
  for i = 1, ctl.Items.Count do
    local b = bar.buttons[i]
    check.truthy(b.x + b.w <= bar.width, "item " .. i .. " inside")
  end
  host.destroy(ctl)
end
