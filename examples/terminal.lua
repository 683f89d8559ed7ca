-- A small serial terminal: prints what arrives on a port and sends what is
-- typed. Ctrl-] ends it.
--
--     build/bin/ctlhost examples/terminal.lua /dev/ttyUSB0 115200
--     build/bin/ctlhost examples/terminal.lua /dev/ttyUSB0 9600 e,7,1
--
-- The first argument is the tty, the second the baud rate (default 115200),
-- the third parity, data bits and stop bits (default n,8,1). Bytes travel as
-- they are in both directions (ReadFormat 1 and byte-array writes), so UTF-8
-- and binary data pass unchanged. With a pipe instead of a keyboard the
-- terminal sends the piped bytes, waits a moment for answers and ends.

local path = arg[1]
if not path then
  io.stderr:write("usage: ctlhost examples/terminal.lua TTY [BAUD] [PARITY,DATABITS,STOPBITS]\n")
  os.exit(2)
end
local baud = tonumber(arg[2] or "115200")
local frame = arg[3] or "n,8,1"

-- The tty goes behind a COM name; the control opens it by port number.
host.serial.map("COM16:", path)
local s = host.create("serialctl.SerialControl")
s.PortNumber = 16
s.LineFormat = baud .. "," .. frame
s.ReadFormat = 1
s.ReceiveNotifyLevel = 1
s.AssertDtr = true
s.AssertRts = true

local lineNames = { [3] = "CTS changed", [4] = "DSR changed", [5] = "carrier changed", [6] = "ring",
  [1001] = "break", [1004] = "framing error", [1006] = "overrun", [1008] = "receive overflow",
  [1009] = "parity error", [1010] = "transmit queue full" }

local function show_received()
  local bytes = s.ReadData
  if bytes and bytes.n > 0 then
    local chars = {}
    for i = 1, bytes.n do chars[i] = string.char(bytes[i]) end
    io.write(table.concat(chars))
    io.flush()
  end
end

host.connect(s, { PortEvent = function()
  local code = s.LastEventCode
  if code == 2 or code == 7 then
    show_received()
  elseif lineNames[code] then
    io.stderr:write("\n[" .. lineNames[code] .. "]\n")
  end
end })

local ok, err = pcall(function() s.Opened = true end)
if not ok then
  io.stderr:write("cannot open " .. path .. ": " .. tostring(err) .. "\n")
  os.exit(1)
end

-- At a keyboard, read without waiting for Enter and time out every 0.1 s, so
-- the message loop keeps running while nothing is typed.
local interactive = os.execute("test -t 0") == true
local saved
if interactive then
  local p = io.popen("stty -g < /dev/tty")
  saved = p:read("l")
  p:close()
  os.execute("stty -icanon -echo min 0 time 1 < /dev/tty")
  io.stderr:write("connected to " .. path .. " at " .. s.LineFormat .. "; Ctrl-] ends\n")
end

local function run()
  while true do
    local c = io.read(1)
    if c == "\29" then break end
    if c then
      s.WriteData = host.bytes(c)
    elseif not interactive then
      -- End of the piped input: give the far end a moment to answer.
      host.pump(500)
      break
    end
    host.pump(0)
  end
end

local fine, failure = pcall(run)
if saved then os.execute("stty " .. saved .. " < /dev/tty") end
s.Opened = false
host.destroy(s)
if not fine then error(failure, 0) end
