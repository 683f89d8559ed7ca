-- host.log_events decodes what it logs: an event without arguments with the
-- value of the object's code property and its name from the library's
-- enumeration (PortEvent LastEventCode=2 PE_RECEIVE_LEVEL), an item wrapper
-- by its Key, arguments by their names.
local check = require("check")

local dir, remove = check.tempdir("log_events_decoding")
local ok, err = pcall(function()
  local path = dir .. "/events.log"
  local function lines()
    local f = assert(io.open(path))
    local out = {}
    for line in f:lines() do out[#out + 1] = line end
    f:close()
    return out
  end
  local function logged(pattern)
    return host.wait(function()
      for _, line in ipairs(lines()) do
        if line:find(pattern) then return true end
      end
      return false
    end, 10000)
  end

  local s = host.create("serialctl.SerialControl")
  host.serial.simulate("COM3:", { loopback = true })
  s.PortNumber = 3
  s.ReceiveNotifyLevel = 1
  local conn = host.log_events(s, path)
  s.Opened = true
  s.WriteData = "hi"
  check.truthy(logged(" SerialControl PortEvent LastEventCode=2 PE_RECEIVE_LEVEL$"),
    "PortEvent with its code's name: " .. table.concat(lines(), " | "))
  conn:disconnect()
  s.Opened = false

  local bar = host.create("uictl.CommandBarControl", { y = 300 })
  local barLog = host.log_events(bar, path)
  local open = bar.Items:Add(0, "open")
  host.ui.press(open)
  check.truthy(logged(' ButtonPressed Button=<[%w_]+ Key="open">$'), "an item by its Key: " .. table.concat(lines(), " | "))
  host.ui.mouse(bar, "down", 5, 6)
  check.truthy(logged(" MouseDown Button=1 Shift=0 X=5%.0 Y=6%.0$"), "arguments by name: " .. table.concat(lines(), " | "))
  barLog:disconnect()
  host.destroy(bar)
  host.destroy(s)
end)
remove()
if not ok then error(err, 0) end
print("log_events_decoding ok")
