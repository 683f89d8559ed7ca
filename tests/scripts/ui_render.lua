-- host.ui.render: the form and its bars drawn as SVG, and as PNG through
-- rsvg-convert; the drawing carries what the bar holds, its pictures and
-- states, the stable hooks of items and adornments, layout marks only on
-- request; one state draws the same text twice; bad paths fail.
-- With an argument, the PNG of the sample bar is left at that path.
local check = require("check")

local dir = os.getenv("TMPDIR") or "/tmp"
local stem = string.format("%s/ctlhost_ui_render_%d", dir, math.floor(host.time() * 1000) % 1000000000)

local function read(path)
  local file = assert(io.open(path, "rb"))
  local data = file:read("a")
  file:close()
  return data
end

local ctl = host.create("uictl.CommandBarControl", { x = 10, y = 20, width = 300, height = 100 })
local testctl = host.create("ctltest.TestControl", { x = 40, y = 200, width = 120, height = 60 })
host.pump()

-- The SVG: the whole form, every control at its place, every button of
-- the bar as a group carrying what the platform holds for it.
local svgPath = stem .. ".svg"
check.eq(host.ui.render(ctl, svgPath), svgPath, "render returns the path")
local svg = read(svgPath)
check.truthy(svg:find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"600\"", 1, true),
  "the form's size")
local x, y = host.rect(ctl)
check.truthy(svg:find(string.format("data%%-name=\"uictl.CommandBarControl[^\"]*\" transform=\"translate%%(%d %d%%)\"", x, y)),
  "the command bar control at its place")
check.truthy(svg:find("data%-name=\"ctltest.TestControl[^\"]*\" transform=\"translate%(40 200%)\""),
  "the other control at its place")
local bar = host.ui.bar(ctl)
check.truthy(svg:find(string.format("class=\"bar\" data-rows=\"%d\" data-height=\"%d\" data-buttons=\"%d\"", bar.rows,
  bar.height, #bar.buttons), 1, true), "the bar's rows, height and buttons")
for _, b in ipairs(bar.buttons) do
  local group = string.format("data-id=\"%d\" data-kind=\"%s\" data-state=\"%d\" data-style=\"%d\" data-image=\"%d\"",
    b.id, b.kind, b.state, b.style, b.image)
  check.truthy(svg:find(group, 1, true), "button " .. b.id .. " drawn as it is held")
end
-- The adornments carry their hooks and are drawn from the bar's own pictures.
for name, id in pairs({ ok = 1, help = 83, close = 16 }) do
  check.truthy(svg:find(string.format("data%%-id=\"%d\" data%%-kind=\"adornment\"[^>]*data%%-adornment=\"%s\"", id, name)),
    "the " .. name .. " adornment's hook")
end
check.eq(select(2, svg:gsub("<image ", "")), 3, "three adornment pictures")
-- No layout marks unless asked for.
for _, mark in ipairs({ "class=\"mark\"", "class=\"row\"", "class=\"label\"", "stroke-dasharray", "\u{21b5}" }) do
  check.truthy(not svg:find(mark, 1, true), "no " .. mark .. " by default")
end
os.remove(svgPath)

-- Options: a scale and the control's area alone.
local scaled = stem .. "_scaled.svg"
host.ui.render(ctl, scaled, { scale = 2, area = "control" })
local _, _, w, h = host.rect(ctl)
local s = read(scaled)
check.truthy(s:find(string.format("width=\"%d\" height=\"%d\" viewBox=\"%d %d %d %d\"", 2 * w, 2 * h, x, y, w, h), 1,
  true), "scaled to twice the control's area")
os.remove(scaled)
check.raises("scale", host.ui.render, ctl, scaled, { scale = 0 })
check.raises("invalid option 'screen'", host.ui.render, ctl, scaled, { area = "screen" })

-- A change to the bar shows in the next drawing.
ctl.HelpOkAdornments = false
host.ui.render(ctl, svgPath)
s = read(svgPath)
check.truthy(not s:find("data-id=\"83\"", 1, true), "help is gone")
check.truthy(s:find("data-id=\"16\" data-kind=\"adornment\"", 1, true), "close stays")
os.remove(svgPath)
ctl.HelpOkAdornments = true

-- A sample bar: buttons by image number, a check button held down, a
-- separator, a disabled and an indeterminate button, a combo box with its
-- text and a menu bar, wrapped into two rows by the control's width.
local items = ctl.Items
local list = host.imagelist(8)
ctl.ImageList = list
for i, case in ipairs({
  { key = "new", image = 0 }, { key = "open", image = 1 }, { key = "bold", image = 2, style = 1, pressed = 1 },
  { key = "sep", style = 3 }, { key = "cut", image = 3, enabled = false }, { key = "mixed", image = 4, mixed = true },
}) do
  local b = items:Add(0, case.key)
  b.ImageIndex = case.image or 0
  if case.style then b.Style = case.style end
  if case.pressed then b.PressedState = case.pressed end
  if case.enabled ~= nil then b.Enabled = case.enabled end
  if case.mixed then b.Indeterminate = true end
  b.TipText = case.key
end
local find = items:Add(1, "find")
find:AddText("alpha & <beta>")
find.Text = "alpha & <beta>"
local menu = items:Add(2, "menu")
menu.Entries:Add(host.missing, "file", "&File")
menu.Entries:Add(host.missing, "edit", "Edit")
host.set_rect(ctl, 10, 20, 230, 100)
host.pump()
bar = host.ui.bar(ctl)
check.eq(bar.rows, 2, "the sample wraps into two rows")
host.ui.render(ctl, svgPath)
s = read(svgPath)
check.truthy(s:find("data-rows=\"2\"", 1, true), "two rows drawn")
check.truthy(not s:find("class=\"row\"", 1, true), "no row line by default")
check.truthy(not s:find("\u{21b5}", 1, true), "no wrap mark by default")
-- An image list made by count holds blank numbered images: drawn blank,
-- their numbers only in the debugging view.
check.truthy(not s:find("class=\"numbered", 1, true), "blank images by default")
check.truthy(s:find("data-kind=\"separator\"", 1, true), "the separator")
check.truthy(s:find("data-kind=\"combo\"", 1, true), "the combo box")
check.truthy(s:find(">alpha &amp; &lt;beta&gt;</text>", 1, true), "the combo box text, escaped")
check.truthy(s:find("data-caption=\"File\"", 1, true), "the File caption without its marker")
check.truthy(s:find("data-caption=\"Edit\"", 1, true), "the Edit caption")
check.truthy(s:find("<title>bold</title>", 1, true), "a tooltip")
check.truthy(s:find("data-states=\"enabled checked\"", 1, true), "the check button held down")
check.truthy(s:find("data-states=\"enabled indeterminate\"", 1, true), "the indeterminate button")
check.truthy(s:find("data-states=\"disabled\"", 1, true), "the disabled button")
local debugPath = stem .. "_debug.svg"
host.ui.render(ctl, debugPath, { debug = true })
local d = read(debugPath)
os.remove(debugPath)
check.truthy(d:find("class=\"row\"", 1, true), "the row line on request")
check.truthy(d:find("\u{21b5}", 1, true), "the end of the first row marked on request")
check.truthy(d:find("class=\"label\"", 1, true), "the control's name on request")
check.eq(select(2, d:gsub("class=\"numbered mark\"", "")), 5, "five numbered images on request")
for _, b in ipairs(bar.buttons) do
  if b.kind == "button" then
    check.truthy(s:find(string.format("data%%-id=\"%d\" data%%-kind=\"button\"[^>]*data%%-image=\"%d\"", b.id, b.image)),
      "button " .. b.id .. " with its image number")
  end
end
os.remove(svgPath)
_, _, w, h = host.rect(ctl)

-- PNG through rsvg-convert; the intermediate SVG does not stay.
local pngPath = arg[1] or (stem .. ".png")
check.eq(host.ui.render(ctl, pngPath, { scale = 2, area = "control" }), pngPath, "a PNG when the converter exists")
local png = read(pngPath)
check.eq(png:sub(1, 8), "\137PNG\r\n\26\n", "PNG signature")
-- The IHDR chunk gives the picture's size: twice the control's.
local pw = string.unpack(">I4", png, 17)
local ph = string.unpack(">I4", png, 21)
check.eq(pw, 2 * w, "PNG width")
check.eq(ph, 2 * h, "PNG height")
check.eq(io.open(pngPath .. ".tmp.svg", "rb"), nil, "no intermediate file left")
if not arg[1] then
  os.remove(pngPath)
end

-- A dropped combo box list is drawn below its box, above the bar, one row
-- per entry with the selection marked; closed, it is not drawn.
do
  local listed = host.create("uictl.CommandBarControl", { y = 400, width = 300 })
  local combo = listed.Items:Add(1, "listed")
  combo:AddText("one")
  combo:AddText("two & three")
  combo.Selection = 1
  local place = host.ui.bar(listed).buttons[1]
  local droppedPath = stem .. "_dropped.svg"
  host.ui.render(listed, droppedPath)
  check.truthy(not read(droppedPath):find("dropped-list", 1, true), "a closed list is not drawn")
  host.ui.tap(listed, place.x + place.w - 3, 5)
  local view = host.ui.combo(combo)
  check.eq(view.dropped, true, "dropped")
  host.ui.render(listed, droppedPath)
  local drawn = read(droppedPath)
  check.truthy(drawn:find("class=\"dropped-list\" data-combo-list=\"true\" data-entries=\"2\"", 1, true),
    "the dropped list with its two entries")
  check.truthy(drawn:find(string.format("<rect x=\"%s\" y=\"%s\" width=\"%d\" height=\"%d\"", view.list.x + 0.5,
    view.list.y + 0.5, view.list.w - 1, view.list.h - 1), 1, true), "where host.ui.combo says")
  check.truthy(drawn:find("data-entry=\"1\" data-selected=\"true\"", 1, true), "the selection marked")
  check.truthy(drawn:find(">two &amp; three</text>", 1, true), "the entries' texts, escaped")
  os.remove(droppedPath)
  host.destroy(listed)
end

-- Paths that cannot be written fail with the reason; a control that is
-- not on the form is refused.
check.raises("cannot write", host.ui.render, ctl, dir .. "/no/such/dir/x.svg")
check.raises("cannot write", host.ui.render, ctl, dir .. "/no/such/dir/x.png")
host.destroy(testctl)
check.hr(0x800401FD, host.ui.render, testctl, svgPath)
