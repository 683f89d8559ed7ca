-- The live page benchmark's script: one command bar with a few buttons, for
-- bench/web/page_updates.mjs to tap a thousand times in a row.
local bar = host.create("uictl.CommandBarControl", { x = 0, y = 0, width = 320 })
for i = 1, 4 do bar.Items:Add(0, "b" .. i) end
