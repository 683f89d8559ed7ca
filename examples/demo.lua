-- ctlhost demo: what a container does with the two controls, step by step.
-- Run it with: build/bin/ctlhost --demo (from the project folder)
--
-- Every call below goes through COM: the ProgID is looked up in the registry,
-- the control is made by its class factory, placed on the form window with
-- in-place activation and driven through IDispatch; events come back through
-- connection points. Errors are Lua errors holding a table with hresult,
-- description, source and member; host.hr(fn) gives just the code.

-- ===========================================================================
-- Serial line (serialctl.SerialControl) on a simulated loopback port
-- ===========================================================================
-- A loopback plug sends every written byte straight back, so what the control
-- writes it also receives.

-- 1. A simulated device behind COM2:, then the control with its settings.
local port = host.serial.simulate("COM2:", { loopback = true })
local serial = host.create("serialctl.SerialControl", { x = 220, y = 10, width = 60, height = 40 })
serial.PortNumber = 2
serial.LineFormat = "115200,n,8,1"   -- baud, parity letter, data bits, stop bits
serial.ReceiveNotifyLevel = 5         -- PortEvent with code 2 once 5 bytes wait

-- 2. PortEvent says only "something happened": the handler reads the code.
local names = { [1] = "send level", [2] = "receive level", [7] = "end of file", [1001] = "break" }
local codes = {}
host.connect(serial, { PortEvent = function()
  local code = serial.LastEventCode
  codes[#codes + 1] = code .. " (" .. (names[code] or "line") .. ")"
end })

-- 3. Open, write text, wait until it has come back.
serial.Opened = true
serial.WriteData = "hello, serial"
host.wait(function() return serial.ReceivedCount == 13 end, 2000)
host.pump(50)
print("PortEvent codes:", table.concat(codes, ", "))

-- 4. Read it back as text, then as a byte array.
serial.ReadLength = 7
print("first 7 bytes as text:", serial.ReadData)
serial.ReadLength = 0
serial.ReadFormat = 1
local bytes = serial.ReadData
local shown = {}
for i = 1, bytes.n do shown[i] = string.format("%02X", bytes[i]) end
print("the rest as a byte array:", table.concat(shown, " "))

serial.Opened = false
host.destroy(serial)

-- ===========================================================================
-- Command bar (uictl.CommandBarControl)
-- ===========================================================================
-- The command bar control shows one bar of buttons, combo boxes and menu
-- bars, followed by the help, OK and close adornments. Its items are reached
-- through ctl.Items; host.ui plays the user on the bar.

-- 5. A bar across the top of the form, with the platform's standard toolbar
-- pictures ("standard"; files of your own go in the same list:
-- host.imagelist({"standard", "icons/zoom.svg"})).
local bar = host.create("uictl.CommandBarControl", { x = 0, y = 0, width = 560 })
local items = bar.Items
local STD = { cut = 0, copy = 1, paste = 2, undo = 3, redo = 4, new = 6, open = 7, save = 8, print = 14 }
bar.ImageList = host.imagelist("standard")

-- 6. A menu bar with a two-level File menu, first on the bar.
local menu = items:Add(2, "menu")
local file = menu.Entries:Add(nil, "file", "&File")
file.Entries:Add(nil, "open", "&Open")
local recent = file.Entries:Add(nil, "recent", "&Recent")
recent.Entries:Add(nil, "report", "report.txt")
file.Entries:Add(nil, "exit", "E&xit")
local edit = menu.Entries:Add(nil, "edit", "&Edit")
edit.Entries:Add(nil, "undo", "&Undo")
menu.Entries:Add(nil, "view", "&View")

-- 7. Buttons with pictures and tooltips; separators take no tooltip.
local function button(key, image, tip)
  local b = items:Add(0, key)
  b.ImageIndex = image
  b.TipText = tip
  return b
end
local new = button("new", STD.new, "New document")
button("open", STD.open, "Open")
button("save", STD.save, "Save")
items:Add(0, "gap1").Style = 3
local cut = button("cut", STD.cut, "Cut")
button("copy", STD.copy, "Copy")
local paste = button("paste", STD.paste, "Paste")
paste.Enabled = false                -- nothing to paste yet
items:Add(0, "gap2").Style = 3
button("undo", STD.undo, "Undo")
local redo = button("redo", STD.redo, "Redo")
redo.Enabled = false
button("print", STD.print, "Print")
items:Add(0, "gap3").Style = 3

-- 8. A zoom combo box, filled, then sorted (the box is made again, texts kept).
local zoom = items:Add(1, "zoom")
for _, text in ipairs({ "150%", "100%", "200%", "50%" }) do zoom:AddText(text) end
zoom.Sorted = true
zoom.Width = 1050                 -- twips: 70 pixels
zoom.Text = "100%"

-- 9. Every event, printed with the Key of its object when it has one.
host.connect(bar, function(name, object)
  local key = type(object) == "userdata" and object.Key or nil
  print("event", name, key and ("Key=" .. key) or "")
end)

-- 10. The user taps, picks, types and chooses. Cutting leaves something to paste.
host.ui.press(new)
host.ui.press(cut)
paste.Enabled = true
host.ui.select(zoom, 0)
host.ui.type(zoom, "75%")
host.ui.choose(menu, "File", "Recent", "report.txt")
host.ui.adornment(bar, "ok")
print("zoom text:", zoom.Text, "first text:", zoom:TextAt(0), "paste enabled:", paste.Enabled)

-- 11. The bar as a picture, at twice its size: build/commandbar.png in the
-- project folder (the one that holds examples/).
local root = (arg and arg[0] or ""):match("^(.*)/examples/[^/]*$") or "."
local ok, path = pcall(host.ui.render, bar, root .. "/build/commandbar.png", { area = "control", scale = 2 })
print("bar rendered:", ok and path or tostring(path))
host.destroy(bar)
