-- host.ui.render: the form and its bars drawn as SVG, and as PNG through
-- rsvg-convert; the drawing carries what the bar holds; bad paths fail.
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
check.truthy(svg:find(">OK</text>", 1, true), "the OK adornment's caption")
check.truthy(svg:find(">?</text>", 1, true), "the help adornment's caption")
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

-- Paths that cannot be written fail with the reason; a control that is
-- not on the form is refused.
check.raises("cannot write", host.ui.render, ctl, dir .. "/no/such/dir/x.svg")
check.raises("cannot write", host.ui.render, ctl, dir .. "/no/such/dir/x.png")
host.destroy(testctl)
check.hr(0x800401FD, host.ui.render, testctl, svgPath)
