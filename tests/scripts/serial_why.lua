-- Why an open failed, the first time: the control keeps its own error and
-- text, and the error value's `why` (also at the end of tostring) and
-- host.serial.why give the device and the cause. A setting the open device
-- refuses says which part; a mapping that is neither a device path nor a
-- network serial port is refused when it is made.
local check = require("check")

local SERIAL_E_OPEN = 0x8E291F45
local E_FAIL = 0x80004005
local E_INVALIDARG = 0x80070057
local PYTHON = "/usr/bin/python3"

local dir, cleanup = check.tempdir("serial_why")
local s = host.create("serialctl.SerialControl")
s.PortNumber = 9

-- Opened := true fails with the control's error; the reason comes with it.
local function open_fails(why)
  local err = check.hr(SERIAL_E_OPEN, function() s.Opened = true end)
  check.eq(err.description, "The port could not be opened.", "the control's own text")
  check.eq(err.why, why, "why")
  check.truthy(tostring(err):sub(-#why - 2) == "(" .. why .. ")", "tostring ends with the reason: " .. tostring(err))
  check.eq(host.serial.why("COM9:"), why, "host.serial.why")
  check.eq(host.serial.why("com9:"), why, "host.serial.why, any letter case")
end

local ok, failure = pcall(function()
  -- Nothing there, and things that are no serial device.
  local file = dir .. "/file"
  check.truthy(io.open(file, "w")):close()
  check.cases({
    { path = dir .. "/ttyUSB7", cause = "no such device" },
    { path = file, cause = "not a serial device (a regular file)" },
    { path = dir, cause = "not a serial device (a directory)" },
  }, function(case)
    host.serial.map("COM9:", case.path)
    open_fails(case.path .. ": " .. case.cause)
  end)

  -- A good open clears the reason.
  local pty = host.serial.pty()
  host.serial.map("COM9:", pty.path)
  s.Opened = true
  check.eq(host.serial.why("COM9:"), nil, "no reason after a good open")

  -- A line format the device refuses while open says which part, and the
  -- next open says the same.
  check.cases({
    { format = "9600,n,9,1", part = "9 data bits (5 to 8 are possible)" },
    { format = "9600,n,5,2", part = "2 stop bits with 5 data bits (a UART sends 1.5 with 5)" },
    { format = "0,n,8,1", part = "baud rate 0" },
  }, function(case)
    if not s.Opened then
      s.LineFormat = "9600,n,8,1"
      s.Opened = true
    end
    local why = "COM9: the line settings were refused: " .. case.part
    local err = check.hr(E_FAIL, function() s.LineFormat = case.format end)
    check.eq(err.why, why, case.format .. ": why of the setter")
    check.eq(s.Opened, false, case.format .. ": the refusal closed the port")
    check.eq(host.serial.why("COM9:"), why, case.format .. ": host.serial.why")
    open_fails(why)
  end)
  s.LineFormat = "9600,n,8,1"

  -- Held by another process: its pid and command.
  local ready = dir .. "/ready"
  local holder = io.popen("exec flock -n " .. pty.path .. " sh -c 'touch " .. ready .. "; read x'", "w")
  check.truthy(host.wait(function() return check.exists(ready) end, 5000), "the holder took the port")
  local err = check.hr(SERIAL_E_OPEN, function() s.Opened = true end)
  check.truthy(err.why and err.why:match("^" .. pty.path:gsub("%p", "%%%0") .. ": held by process %d+ %((%a+)%)$"),
    "held: " .. tostring(err.why))
  local command = err.why:match("%((%a+)%)$")
  check.truthy(command == "flock" or command == "sh", "the holder's command: " .. command)
  holder:close()
  s.Opened = true
  s.Opened = false

  -- A connection refused names the address: a port that was free a moment ago.
  local p = io.popen(PYTHON .. [[ -c "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"]])
  local port = tonumber(p:read("a"))
  p:close()
  local url = "tcp://127.0.0.1:" .. port
  host.serial.map("COM9:", url)
  open_fails(url .. ": connection refused by 127.0.0.1:" .. port)

  -- A mistyped scheme or a relative path is refused where it is mapped.
  for _, bad in ipairs({ "rfcc2217://127.0.0.1:2217", "ttyUSB0" }) do
    local e = check.hr(E_INVALIDARG, function() host.serial.map("COM9:", bad) end)
    check.truthy(e.description:find("neither a device path", 1, true), bad .. ": " .. e.description)
  end

  -- The simulated device.
  local dev = host.serial.simulate("COM9:")
  dev:fail("open", 31)
  open_fails("COM9: the simulated device refused the open with error 31")
  check.hr(E_INVALIDARG, function() host.serial.why("LPT1:") end)
  pty.close()
end)
cleanup()
if not ok then error(failure, 0) end
print("serial_why ok")
