-- The rest benchmark's big page (bench/host/rest.py): one command bar of
-- 1,000 button items, served and then left alone.
local bar = host.create("uictl.CommandBarControl", { x = 0, y = 0, width = 800, height = 600 })
for i = 1, 1000 do bar.Items:Add(0, "b" .. i) end
