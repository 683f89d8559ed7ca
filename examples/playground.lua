-- The playground: both controls set up to be tried by hand in a browser.
--
--     build/bin/ctlhost --serve examples/playground.lua [--port N]
--
-- then open the address it prints. Tap the bar's buttons, open its menus,
-- pick or type in the combo box, edit the members, type in the serial
-- control's send field: what you type goes out on a simulated loopback line
-- and comes back as received data. Every event appears in the log.
--
-- Run without --serve, the script sets everything up and ends.

-- A serial control on COM3:, a simulated line with a loopback plug: every
-- byte written is received again.
host.serial.simulate("COM3:", { loopback = true })
local serial = host.create("serialctl.SerialControl", { x = 500, y = 10, width = 60, height = 40 })
serial.PortNumber = 3
serial.LineFormat = "115200,n,8,1"
serial.ReceiveNotifyLevel = 1   -- a PortEvent for every byte that arrives
serial.Opened = true

-- A command bar across the top, with pictures from an image list.
local bar = host.create("uictl.CommandBarControl", { x = 0, y = 0, width = 480 })
-- The platform's standard toolbar images (new 6, open 7, save 8, ...) and
-- two pictures of our own from files after them (15 and 16).
local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
bar.ImageList = host.imagelist({ "standard", here .. "/icons/align_left.svg", here .. "/icons/align_right.svg" })
local items = bar.Items

local function button(key, image, tip, style)
  local b = items:Add(0, key)
  b.ImageIndex = image
  b.TipText = tip
  if style then b.Style = style end
  return b
end
button("new", 6, "New")
button("open", 7, "Open")
button("save", 8, "Save")
items:Add(0, "gap1").Style = 3          -- a separator
button("left", 15, "Align left", 2)      -- a check group of two
button("right", 16, "Align right", 2)
items:Add(0, "gap2").Style = 3

-- A combo box with a few sizes.
local zoom = items:Add(1, "zoom")
for _, text in ipairs({ "50%", "75%", "100%", "150%", "200%" }) do zoom:AddText(text) end
zoom.Width = 1200                        -- twips: 80 pixels
zoom.Selection = 2

-- A menu bar with two levels.
local menu = items:Add(2, "menu")
local file = menu.Entries:Add(nil, "file", "File")
file.Entries:Add(nil, "open", "Open")
file.Entries:Add(nil, "save", "Save")
local recent = file.Entries:Add(nil, "recent", "Recent")
recent.Entries:Add(nil, "report", "report.txt")
recent.Entries:Add(nil, "notes", "notes.txt")
local help = menu.Entries:Add(nil, "help", "Help")
help.Entries:Add(nil, "about", "About")

bar.HelpOkAdornments = true

-- The script keeps listening too: what it hears it prints.
host.connect(serial, { PortEvent = function()
  if serial.LastEventCode ~= 2 then print("serial event", serial.LastEventCode) end
end })

print("playground ready: the serial control on COM3: (loopback), the command bar with "
  .. items.Count .. " items")
