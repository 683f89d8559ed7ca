-- A bar whose buttons misbehave on purpose, for the live page's hostile
-- client tests (hostile_clients.py): pressing "spin" never returns (a busy
-- loop), "nap" sleeps for an hour without pumping, "quit" calls os.exit(3)
-- while the page's tap waits for its answer. With the argument "raw" the
-- script first puts its terminal in raw mode; with "raw-sleep" it then
-- sleeps before it serves.
local mode = arg and arg[1]
if mode == "raw" or mode == "raw-sleep" then assert(host.console.raw(), "standard input is no terminal") end
if mode == "raw-sleep" then
  io.stdout:write("sleeping\n")
  io.stdout:flush()
  host.sleep(3600 * 1000)
end
local bar = host.create("uictl.CommandBarControl", { x = 0, y = 0, width = 320 })
local items = bar.Items
for _, key in ipairs({ "spin", "nap", "quit" }) do items:Add(0, key) end

host.connect(bar, { ButtonPressed = function(button)
  local key = button.Key
  -- The test waits for this line before it interrupts.
  io.stdout:write("pressed ", key, "\n")
  io.stdout:flush()
  if key == "spin" then
    while true do end
  elseif key == "nap" then
    host.sleep(3600 * 1000)
  elseif key == "quit" then
    os.exit(3)
  end
end })
