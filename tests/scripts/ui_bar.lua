-- host.ui.bar: the command bar as the platform holds it, its adornments,
-- their layout and what follows the control's flags and size; image lists
-- from host.imagelist; bad arguments.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl")
local _, _, width = host.rect(ctl)

-- A new control's bar: one row of the three adornments, help, OK, close, at
-- its right end after the spacer that fills the row.
local bar = host.ui.bar(ctl)
check.eq(bar.rows, 1, "rows")
check.eq(bar.height, 23, "height: one row of 22 plus 1")
check.eq(bar.width, width, "the bar is as wide as the control")
check.eq(bar.button_width, 23, "button width")
check.eq(bar.button_height, 22, "button height")
check.eq(bar.visible, true, "visible")
check.truthy(bar.own_imagelist ~= 0, "the bar made its own image list for the adornments")
check.eq(bar.imagelist, bar.own_imagelist, "the own list is the current one")
check.eq(#bar.buttons, 4, "the spacer and three adornments")
check.eq(bar.buttons[1].kind, "spacer", "the spacer")
check.eq(bar.buttons[1].x, 0, "the spacer starts the row")
check.eq(bar.buttons[1].w, width - 73, "the spacer fills the row up to the adornments")
check.eq(bar.buttons[1].tooltip, nil, "the spacer has no tooltip slot")
check.cases({
  { name = "help", id = 83, x = width - 73, w = 23 },
  { name = "OK", id = 1, x = width - 50, w = 27 },
  { name = "close", id = 16, x = width - 23, w = 23 },
}, function(case)
  local index = ({ help = 2, OK = 3, close = 4 })[case.name]
  local b = bar.buttons[index]
  check.eq(b.kind, "adornment", "kind")
  check.eq(b.id, case.id, "id")
  check.eq(b.x, case.x, "x")
  check.eq(b.y, 0, "y")
  check.eq(b.w, case.w, "w")
  check.eq(b.h, 22, "h")
  check.eq(b.hidden, false, "hidden")
  check.eq(b.wrap, false, "wrap")
  check.eq(b.state & 0x04, 0x04, "enabled")
  check.eq(b.tooltip, nil, "adornments have no tooltip slot")
  check.eq(math.type(b.drawn_with), "integer", "drawn_with is a handle number")
end)

-- The view follows the control's adornment flags.
check.cases({
  { name = "no help and OK", flags = { HelpOkAdornments = false }, ids = { 0, 16 } },
  { name = "none", flags = { HelpOkAdornments = false, CloseAdornment = false, ExtraAdornments = false }, ids = {} },
  { name = "close alone again", flags = { CloseAdornment = true }, ids = { 0, 16 } },
  { name = "all", flags = { HelpOkAdornments = true, ExtraAdornments = true }, ids = { 0, 83, 1, 16 } },
}, function(case)
  for name, value in pairs(case.flags) do
    ctl[name] = value
  end
  local ids = {}
  for i, b in ipairs(host.ui.bar(ctl).buttons) do
    ids[i] = b.id
  end
  check.eq(table.concat(ids, ","), table.concat(case.ids, ","), "adornment ids")
end)

-- The bar follows the container's width for the control.
host.set_rect(ctl, 0, 0, 200, 23)
check.eq(host.ui.bar(ctl).width, 200, "width after set_rect")

-- Drawing records the image list in use for each button.
host.pump()
for _, b in ipairs(host.ui.bar(ctl).buttons) do
  if b.kind == "adornment" then
    check.eq(b.drawn_with, bar.own_imagelist, "adornment " .. b.id .. " drawn with the bar's own list")
  else
    check.eq(b.drawn_with, 0, "the spacer is never drawn")
  end
end

-- host.imagelist: distinct live handles that the control keeps as given.
local a = host.imagelist(4)
local b = host.imagelist(2, 24, 16)
check.eq(math.type(a), "integer", "a handle number")
check.truthy(a ~= 0 and b ~= 0 and a ~= b, "two distinct handles")
check.truthy(a <= 0xFFFFFFFF and b <= 0xFFFFFFFF, "handles fit 32 bits")
ctl.ImageList = a
check.eq(ctl.ImageList, a, "ImageList keeps the list")
check.eq(host.destroy_imagelist(b), true, "a live list is destroyed")
check.eq(host.destroy_imagelist(b), false, "a destroyed list is refused")
check.eq(host.imagelist(0) ~= 0, true, "an empty list")
check.cases({
  { name = "negative count", args = { -1 } },
  { name = "zero width", args = { 1, 0 } },
  { name = "negative height", args = { 1, 16, -2 } },
}, function(case)
  check.hr(0x80070057, host.imagelist, table.unpack(case.args))
end)

-- Bad arguments: a control without a bar, a released control, no control.
local other = host.create("ctltest.TestControl", { y = 100 })
check.raises("has no command bar", host.ui.bar, other)
local released = host.create("uictl.CommandBarControl", { y = 300 })
host.release(released)
check.hr(0x800401FD, host.ui.bar, released)
check.raises("object expected", host.ui.bar, 5)
local items = host.ui.bar(ctl) -- the first control is untouched by the others
check.eq(#items.buttons, 4, "still the spacer and three adornments")

-- A separator item and the spacer are told apart: the items are the first
-- Items.Count buttons, then the spacer, then the adornments; a walk that
-- counts the buttons before the spacer and the adornments meets every item
-- and nothing else.
do
  local bar_ctl = host.create("uictl.CommandBarControl", { y = 400, width = 400 })
  local kinds = { 0, 0, 1, 0, 2 }
  for i, kind in ipairs(kinds) do
    local item = bar_ctl.Items:Add(kind)
    if i == 2 then
      item.Style = 3 -- a separator item
    end
  end
  local seen = {}
  for _, button in ipairs(host.ui.bar(bar_ctl).buttons) do
    seen[#seen + 1] = button.kind
  end
  check.eq(table.concat(seen, ","), "button,separator,combo,button,menubar,spacer,adornment,adornment,adornment",
    "the kinds in bar order")
  local items = 0
  for _, button in ipairs(host.ui.bar(bar_ctl).buttons) do
    if button.kind ~= "spacer" and button.kind ~= "adornment" then
      items = items + 1
    end
  end
  check.eq(items, bar_ctl.Items.Count, "one button per item")
  host.destroy(bar_ctl)
end
