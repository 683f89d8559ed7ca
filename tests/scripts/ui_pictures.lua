-- The bar as a picture: image lists of SVG and PNG files and the platform's
-- standard images, the flat buttons' states, grey captions, the two combo
-- box styles, a hidden combo box, the hooks of items and adornments, and
-- the same drawing for the same state.
local check = require("check")

local dir = os.getenv("TMPDIR") or "/tmp"
local stem = string.format("%s/ctlhost_ui_pictures_%d", dir, math.floor(host.time() * 1000) % 1000000000)
local made = {}

local function write(path, data)
  local file = assert(io.open(path, "wb"))
  file:write(data)
  file:close()
  made[#made + 1] = path
  return path
end

local function read(path)
  local file = assert(io.open(path, "rb"))
  local data = file:read("a")
  file:close()
  return data
end

local function base64(data)
  local digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
  local out = {}
  for i = 1, #data, 3 do
    local a, b, c = data:byte(i, i + 2)
    local v = (a << 16) | ((b or 0) << 8) | (c or 0)
    for k = 0, 3 do
      if k <= 1 or (k == 2 and b) or (k == 3 and c) then
        local d = (v >> (18 - 6 * k)) & 63
        out[#out + 1] = digits:sub(d + 1, d + 1)
      else
        out[#out + 1] = "="
      end
    end
  end
  return table.concat(out)
end
check.eq(base64("Man"), "TWFu", "base64 of three bytes")
check.eq(base64("Ma"), "TWE=", "base64 of two bytes")
check.eq(base64("M"), "TQ==", "base64 of one byte")

local function decode64(text)
  local digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
  local out, bits, n = {}, 0, 0
  for ch in text:gmatch("[%w+/]") do
    bits = (bits << 6) | (digits:find(ch, 1, true) - 1)
    n = n + 6
    if n >= 8 then
      n = n - 8
      out[#out + 1] = string.char((bits >> n) & 0xFF)
    end
  end
  return table.concat(out)
end

-- A picture of each kind: a small SVG and a real 1 x 1 PNG.
local svgPicture = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="2" y="2" width="12" height="12" fill="#0a0"/></svg>'
local pngPicture = decode64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=")
local svgFile = write(stem .. "_pic.svg", svgPicture)
local pngFile = write(stem .. "_pic.png", pngPicture)
local textFile = write(stem .. "_note.txt", "not a picture")

-- host.imagelist's forms: count (numbered images), one file, a list with
-- the standard images; what it refuses.
local function count(list)
  local ctl = host.create("uictl.CommandBarControl", { x = 0, y = 300, width = 100 })
  ctl.ImageList = list
  local b = ctl.Items:Add(0, "probe")
  b.ImageIndex = 0
  host.destroy(ctl)
end
check.truthy(host.imagelist(3) > 0, "count form")
check.truthy(host.imagelist(3, 24, 20) > 0, "count form with a size")
check.truthy(host.imagelist(svgFile) > 0, "one file")
check.raises("cannot read", host.imagelist, stem .. "_missing.svg")
check.raises("neither an SVG nor a PNG", host.imagelist, { "standard", textFile })
check.raises("picture 2 is not a file name", host.imagelist, { svgFile, 7 })
check.hr(0x80070057, host.imagelist, { textFile })
count(host.imagelist({}))

-- The sample: a bar with the standard pictures and the two files after them.
local ctl = host.create("uictl.CommandBarControl", { x = 0, y = 0, width = 640 })
local items = ctl.Items
ctl.ImageList = host.imagelist({ "standard", svgFile, pngFile })
local function button(key, image, set)
  local b = items:Add(0, key)
  b.ImageIndex = image
  if set then set(b) end
  return b
end
local menu = items:Add(2, "menu")
menu.Entries:Add(host.missing, "file", "&File")
local editEntry = menu.Entries:Add(host.missing, "edit", "&Edit")
editEntry.Enabled = false
button("new", 6)
button("open", 7)
button("save", 8)
items:Add(0, "gap").Style = 3
button("cut", 0, function(b) b.Enabled = false end)
button("copy", 1, function(b) b.Style = 1; b.PressedState = 1 end)
button("paste", 2, function(b) b.Indeterminate = true end)
button("mine", 15)
button("png", 16)
button("none", -1)
button("beyond", 40)
local edit = items:Add(1, "edit")
edit:AddText("100%")
edit.Text = "100%"
local list = items:Add(1, "list")
list.Style = 3
list:AddText("Page")
list.Selection = 0
host.pump()

local function svgOf(options)
  local path = stem .. ".svg"
  host.ui.render(ctl, path, options)
  local text = read(path)
  os.remove(path)
  return text
end

-- The group of a bar button by its 1-based item index, as the live page finds it.
local function group(svg, index)
  local from = svg:find(string.format("data%%-item%%-index=\"%d\"", index))
  check.truthy(from, "item " .. index .. " has its hook")
  local open = svg:sub(1, from):match(".*()<g ")
  local close = svg:find("</g>", from, true)
  local self = svg:sub(open, from + 40):match("^<g [^>]*/>")
  return self or svg:sub(open, close)
end

local svg = svgOf()
local bar = host.ui.bar(ctl)
local itemCount = items.Count
check.eq(itemCount, 14, "items on the bar")

-- Every item at its 1-based index, every adornment by name.
for i = 1, itemCount do
  check.truthy(group(svg, i):find(string.format("data-id=\"%d\"", bar.buttons[i].id), 1, true),
    "item " .. i .. " is the bar's button " .. i)
end
check.truthy(not svg:find(string.format("data%%-item%%-index=\"%d\"", itemCount + 1)), "no hook past the items")
for name, id in pairs({ ok = 1, help = 83, close = 16 }) do
  check.truthy(svg:find(string.format("data%%-id=\"%d\"[^>]*data%%-adornment=\"%s\"", id, name)), name .. " hook")
end

-- Pictures: the standard images under their indexes, the files after them,
-- each embedded as it was given.
local function href(g)
  return g:match("xlink:href=\"data:([^;]+);base64,([^\"]+)\"")
end
local std = {}
for i, key in ipairs({ "new", "open", "save" }) do
  local kind, data = href(group(svg, i + 1))
  check.eq(kind, "image/svg+xml", key .. " is an SVG picture")
  local text = decode64(data)
  check.truthy(text:find("viewBox=\"0 0 16 16\"", 1, true), key .. " is drawn on the 16 x 16 grid")
  std[#std + 1] = text
end
check.truthy(std[1] ~= std[2] and std[2] ~= std[3] and std[1] ~= std[3], "three different pictures")
local kind, data = href(group(svg, 9))
check.eq(kind, "image/svg+xml", "the SVG file")
check.eq(data, base64(svgPicture), "the SVG file as it was read")
kind, data = href(group(svg, 10))
check.eq(kind, "image/png", "the PNG file")
check.eq(data, base64(pngPicture), "the PNG file as it was read")
check.truthy(not group(svg, 11):find("<image", 1, true), "no picture for image -1")
check.truthy(not group(svg, 12):find("<image", 1, true), "no picture past the list's end")
check.truthy(not group(svg, 11):find("\u{2013}", 1, true), "no placeholder mark by default")
check.truthy(svgOf({ debug = true }):find("class=\"mark\"", 1, true), "placeholder marks on request")

-- States: disabled embossed from the picture, checked on the dithered face
-- and sunken, indeterminate faded; the others plain.
check.truthy(group(svg, 6):find("filter=\"url(#cebar-disabled)\"", 1, true), "disabled cut greyed from its picture")
check.truthy(group(svg, 7):find("fill=\"url(#cebar-checked)\"", 1, true), "checked copy on the dithered face")
check.truthy(group(svg, 8):find("filter=\"url(#cebar-mixed)\"", 1, true), "indeterminate paste faded")
check.truthy(not group(svg, 2):find("filter=", 1, true), "new drawn plain")
check.truthy(not group(svg, 2):find("<path", 1, true), "an enabled button at rest has no frame")
-- Moved down and right by one pixel when checked.
local function imageX(g) return tonumber(g:match("<image x=\"([%d.]+)\"")) end
check.eq(imageX(group(svg, 7)) - bar.buttons[7].x, imageX(group(svg, 2)) - bar.buttons[2].x + 1,
  "a checked picture moves one pixel")

-- Captions: a disabled menu entry's caption is grey.
local function caption(s, name) return s:match("<g class=\"caption\" data%-caption=\"" .. name .. "\"[^>]*>.-</g>") end
check.truthy(caption(svg, "File"):find("fill=\"#000000\"", 1, true), "File in black")
check.truthy(caption(svg, "Edit"):find("data-disabled=\"true\"", 1, true), "Edit disabled")
check.truthy(caption(svg, "Edit"):find("fill=\"#808080\"", 1, true), "Edit in grey")
check.truthy(not caption(svg, "Edit"):find("fill=\"#000000\"", 1, true), "Edit not in black")

-- The combo box styles look different: an edit field, a list button.
check.truthy(group(svg, 13):find("data-combo-style=\"edit\"", 1, true), "the drop-down is an edit field")
check.truthy(group(svg, 14):find("data-combo-style=\"list\"", 1, true), "the drop-down list is a button")
check.truthy(group(svg, 14):find(">Page</text>", 1, true), "the list shows its choice")

-- A hidden combo box leaves no gap: the next item moves into its place,
-- and comes back when the box shows again.
host.pump()
bar = host.ui.bar(ctl)
local listX = bar.buttons[14].x
local editX = bar.buttons[13].x
edit.Visible = false
host.pump()
local hidden = host.ui.bar(ctl)
check.eq(hidden.buttons[14].x, editX, "the list takes the hidden box's place")
local hiddenSvg = svgOf()
check.truthy(not group(hiddenSvg, 13):find("class=\"field\"", 1, true), "the hidden box is not drawn")
edit.Visible = true
host.pump()
check.eq(host.ui.bar(ctl).buttons[14].x, listX, "the list goes back when the box shows")

-- Rows made while a box is hidden end where they must: a row that fills up
-- just after the hidden box still wraps (the box has no place to end it).
local narrow = host.create("uictl.CommandBarControl", { x = 0, y = 200, width = 200 })
narrow.CloseAdornment = false
narrow.HelpOkAdornments = false
narrow.ExtraAdornments = false
for i = 1, 8 do narrow.Items:Add(0, "a" .. i) end
local box = narrow.Items:Add(1, "box")
box.Visible = false
for i = 1, 2 do narrow.Items:Add(0, "b" .. i) end
host.pump()
local nb = host.ui.bar(narrow)
check.eq(nb.rows, 2, "two rows with the box hidden")
for i, b in ipairs(nb.buttons) do
  check.truthy(b.x + b.w <= nb.width, "button " .. i .. " inside the bar")
end
host.destroy(narrow)

-- One state, one drawing: the same text twice, also with debugging marks;
-- a change to the state changes it.
local first = svgOf()
check.eq(svgOf(), first, "the same state draws the same SVG")
check.eq(svgOf({ debug = true }), svgOf({ debug = true }), "also with marks")
items:Item(2).Enabled = false
host.pump()
check.truthy(svgOf() ~= first, "a disabled button changes the drawing")

-- A PNG of it all (decoding the pictures through rsvg-convert).
local pngPath = arg[1] or (stem .. "_bar.png")
check.eq(host.ui.render(ctl, pngPath, { area = "control", scale = 2 }), pngPath, "PNG written")
check.eq(read(pngPath):sub(1, 8), "\137PNG\r\n\26\n", "PNG signature")
if not arg[1] then os.remove(pngPath) end

host.destroy(ctl)
for _, path in ipairs(made) do os.remove(path) end
