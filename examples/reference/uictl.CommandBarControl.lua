-- A command bar with a picture button, a combo box and a menu.
local bar = host.create("uictl.CommandBarControl", { x = 0, y = 0, width = 480 })
bar.ImageList = host.imagelist(4)       -- pictures for ImageIndex
local items = bar.Items
local save = items:Add(0, "save")       -- kind 0: a button, key "save"
save.ImageIndex = 0
save.TipText = "Save"
local zoom = items:Add(1, "zoom")       -- kind 1: a combo box
zoom.Style = 3                          -- a drop-down list without an edit field
zoom:AddText("100%")
zoom:AddText("200%")
zoom.Selection = 0
local menu = items:Add(2, "file")       -- kind 2: a menu bar
local file = menu.Entries:Add(1, "file", "File")
file.Entries:Add(1, "open", "Open")
file.Entries:Add(2, "", "", 1)          -- style 1: a separator
file.Entries:Add(3, "quit", "Quit")
host.connect(bar, {
  ButtonPressed = function(button) print("pressed", button.Key) end,
  MenuEntryChosen = function(entry) print("chose", entry.Caption) end,
})
host.ui.press(save)
host.ui.choose(menu, "File", "Quit")
print("items:", items.Count, "height (twips):", bar.Height)
