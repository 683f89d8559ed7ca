-- A serial terminal: shows what arrives on a port and sends what is typed.
--
--     build/bin/ctlhost examples/terminal.lua /dev/ttyUSB0 115200
--     build/bin/ctlhost examples/terminal.lua /dev/ttyUSB0 9600 e,7,1 --enter crlf --echo --log session.log
--
-- Arguments: the tty, the speed in bits per second (default 115200), the
-- frame as parity (n, e, o, m, s), data bits (5-8) and stop bits (1, 1.5,
-- 2) (default n,8,1), then options:
--
--     --enter cr|lf|crlf     what Enter sends (default cr, as a terminal's Enter key)
--     --echo                 show what is typed (local echo)
--     --hex                  show received bytes in hex
--     --log FILE             append every received byte to FILE
--     --flow none|xonxoff|rtscts   flow control (default none; rtscts keeps XON/XOFF as well)
--     --no-dtr, --no-rts     start with DTR or RTS off (both are on by default)
--
-- Every key goes to the device as its byte, Ctrl-C, Ctrl-S and Ctrl-Q too.
-- Ctrl-] ends the terminal. Ctrl-T starts a command: b break, d DTR on/off,
-- r RTS on/off, s speed (type it, then Enter), f flow control, e local
-- echo, h hex view, n what Enter sends, l the input lines, ? this list;
-- Ctrl-T again sends Ctrl-T itself. Changes of CTS, DSR and carrier, rings,
-- breaks and line errors are shown between brackets, and so is a hang-up
-- of the line (the far end closed, the adapter was pulled): the terminal
-- then ends with status 1. The keyboard's modes come back however the
-- terminal ends (host.console restores them at exit and on signals).
--
-- Bytes travel as they are in both directions (ReadFormat 1 and byte-array
-- writes), so UTF-8 and binary data pass unchanged. With a pipe instead of
-- a keyboard the terminal sends the piped bytes, waits a moment for answers
-- and ends.

local USAGE = "usage: ctlhost examples/terminal.lua TTY [BAUD] [PARITY,DATABITS,STOPBITS] " ..
  "[--enter cr|lf|crlf] [--echo] [--hex] [--log FILE] [--flow none|xonxoff|rtscts] [--no-dtr] [--no-rts]\n"

local function bad(message)
  io.stderr:write("terminal.lua: " .. message .. "\n" .. USAGE)
  os.exit(2)
end

local ENTER = { cr = "\r", lf = "\n", crlf = "\r\n" }
local ENTER_ORDER = { "cr", "lf", "crlf" }
local FLOW = { none = 0, xonxoff = 1, rtscts = 2 }
local FLOW_ORDER = { "none", "xonxoff", "rtscts" }

local function parse_speed(text)
  local n = text:match("^%d+$") and tonumber(text)
  if not n or n < 1 or n > 4000000 then return nil end
  return n
end

local function parse_frame(text)
  local parity, data, stop = text:lower():match("^([neoms]),(%d),([%d.]+)$")
  if not parity or tonumber(data) < 5 or tonumber(data) > 8 or not (stop == "1" or stop == "1.5" or stop == "2") then
    return nil
  end
  return parity .. "," .. data .. "," .. stop
end

-- The command line.
local opts = { enter = "cr", echo = false, hex = false, flow = "none", dtr = true, rts = true }
local positional = {}
do
  local i = 1
  while arg[i] do
    local a = arg[i]
    local function value()
      i = i + 1
      if not arg[i] then bad(a .. " needs a value") end
      return arg[i]
    end
    if a == "--enter" then
      opts.enter = value():lower()
      if not ENTER[opts.enter] then bad("--enter takes cr, lf or crlf, not '" .. arg[i] .. "'") end
    elseif a == "--echo" then opts.echo = true
    elseif a == "--hex" then opts.hex = true
    elseif a == "--log" then opts.log = value()
    elseif a == "--flow" then
      opts.flow = value():lower()
      if not FLOW[opts.flow] then bad("--flow takes none, xonxoff or rtscts, not '" .. arg[i] .. "'") end
    elseif a == "--no-dtr" then opts.dtr = false
    elseif a == "--no-rts" then opts.rts = false
    elseif a == "--help" or a == "-h" then
      io.stdout:write(USAGE)
      os.exit(0)
    elseif a:sub(1, 2) == "--" then bad("unknown option " .. a)
    else positional[#positional + 1] = a end
    i = i + 1
  end
end
local path = positional[1]
if not path then bad("no tty given") end
if #positional > 3 then bad("too many arguments: '" .. positional[4] .. "'") end
local baud = parse_speed(positional[2] or "115200")
if not baud then
  bad("bad speed '" .. positional[2] .. "': a whole number of bits per second, such as 9600 or 115200")
end
local frame = parse_frame(positional[3] or "n,8,1")
if not frame then
  bad("bad frame '" .. positional[3] .. "': parity (n, e, o, m, s), data bits (5-8), stop bits (1, 1.5, 2), " ..
    "such as n,8,1")
end
local logFile
if opts.log then
  local err
  logFile, err = io.open(opts.log, "ab")
  if not logFile then bad("cannot open the log file: " .. tostring(err)) end
end

-- The tty goes behind a COM name; the control opens it by port number.
host.serial.map("COM16:", path)
local s = host.create("serialctl.SerialControl")
s.PortNumber = 16
s.LineFormat = baud .. "," .. frame
s.ReadFormat = 1
s.ReceiveNotifyLevel = 1
s.AssertDtr = opts.dtr
s.AssertRts = opts.rts
s.FlowControl = FLOW[opts.flow]

local function note(text)
  io.stdout:write("\r\n[" .. text .. "]\r\n")
  io.stdout:flush()
end

local lineNames = { [6] = "ring", [1001] = "break received", [1004] = "framing error", [1006] = "overrun",
  [1008] = "receive overflow", [1009] = "parity error", [1010] = "transmit queue full" }
local PE_DEVICE_LOST = 1011
-- The control closed the port because its device went away.
local lost = false
local lineState = { [3] = { "CTS", "CtsLineOn" }, [4] = { "DSR", "DsrLineOn" }, [5] = { "carrier", "CarrierLineOn" } }

local function show_received()
  local bytes = s.ReadData
  if not bytes or bytes.n == 0 then return end
  local chars = {}
  for i = 1, bytes.n do chars[i] = string.char(bytes[i]) end
  local data = table.concat(chars)
  if logFile then
    logFile:write(data)
    logFile:flush()
  end
  if opts.hex then
    io.stdout:write((data:gsub(".", function(c) return string.format("%02x ", c:byte()) end)))
  else
    io.stdout:write(data)
  end
  io.stdout:flush()
end

host.connect(s, { PortEvent = function()
  local code = s.LastEventCode
  if code == 2 or code == 7 then
    show_received()
  elseif lineState[code] then
    note(lineState[code][1] .. (s[lineState[code][2]] and " on" or " off"))
  elseif lineNames[code] then
    note(lineNames[code])
  elseif code == PE_DEVICE_LOST then
    lost = true
  end
end })

local ok, err = pcall(function() s.Opened = true end)
if not ok then
  -- The error ends with the platform's reason (missing, permission denied,
  -- held by which process, not a serial device, connection refused).
  io.stderr:write("cannot open " .. path .. ": " .. tostring(err) .. "\n")
  os.exit(1)
end

local interactive = host.console.raw()
if interactive then
  io.stdout:write("connected to " .. path .. " at " .. s.LineFormat .. "; Ctrl-] ends, Ctrl-T ? lists the keys\r\n")
  io.stdout:flush()
end

local function send(bytes)
  -- The port may have closed with its device before the event is handled.
  if lost or not s.Opened then
    lost = true
    return
  end
  s.WriteData = host.bytes(bytes)
end

local function setting(name, value)
  local okSet, failure = pcall(function() s[name] = value end)
  if not okSet then note("the device refused " .. name .. ": " .. tostring(failure)) end
  return okSet
end

-- Reads a line of text at the keyboard for a command (echoed, Backspace
-- edits, Escape cancels), keeping the port served meanwhile.
-- Keys read from the keyboard but not handled yet: what was typed after a
-- command key in the same read belongs to the command (a speed typed ahead
-- or pasted), then to the device, in that order.
local pending = ""

local function read_keys(ms)
  if pending ~= "" then
    local keys = pending
    pending = ""
    return keys
  end
  return host.console.read(ms)
end

local function ask(prompt)
  io.stdout:write("\r\n[" .. prompt)
  io.stdout:flush()
  local text = ""
  while true do
    local c = read_keys(20)
    if c == nil or c == "\27" then io.stdout:write("]\r\n") return nil end
    for i = 1, #c do
      local ch = c:sub(i, i)
      if ch == "\r" or ch == "\n" then
        io.stdout:write("]\r\n")
        io.stdout:flush()
        pending = c:sub(i + 1) .. pending
        return text
      elseif ch == "\127" or ch == "\8" then
        if #text > 0 then
          text = text:sub(1, -2)
          io.stdout:write("\8 \8")
        end
      elseif ch:byte() >= 32 then
        text = text .. ch
        io.stdout:write(ch)
      end
    end
    io.stdout:flush()
    host.pump(0)
  end
end

local function cycle(order, current)
  for i, name in ipairs(order) do
    if name == current then return order[i % #order + 1] end
  end
  return order[1]
end

local HELP = "keys after Ctrl-T: b break, d DTR, r RTS, s speed, f flow control, e local echo, h hex view, " ..
  "n Enter sends, l input lines, Ctrl-T sends Ctrl-T; Ctrl-] ends"

local commands = {
  b = function()
    s.BreakActive = true
    host.pump(250)
    s.BreakActive = false
    note("break sent")
  end,
  d = function()
    if setting("AssertDtr", not s.AssertDtr) then note("DTR " .. (s.AssertDtr and "on" or "off")) end
  end,
  r = function()
    if setting("AssertRts", not s.AssertRts) then note("RTS " .. (s.AssertRts and "on" or "off")) end
  end,
  s = function()
    local text = ask("speed: ")
    if not text or text == "" then return end
    local speed = parse_speed(text)
    if not speed then
      note("not a speed: " .. text)
    elseif setting("LineFormat", speed .. "," .. frame) then
      note("speed " .. s.LineFormat)
    end
  end,
  f = function()
    local next = cycle(FLOW_ORDER, opts.flow)
    if setting("FlowControl", FLOW[next]) then
      opts.flow = next
      note("flow control " .. next)
    end
  end,
  e = function()
    opts.echo = not opts.echo
    note("local echo " .. (opts.echo and "on" or "off"))
  end,
  h = function()
    opts.hex = not opts.hex
    note("hex view " .. (opts.hex and "on" or "off"))
  end,
  n = function()
    opts.enter = cycle(ENTER_ORDER, opts.enter)
    note("Enter sends " .. opts.enter:upper())
  end,
  l = function()
    note(string.format("CTS %s, DSR %s, carrier %s; DTR %s, RTS %s; %s, flow control %s",
      s.CtsLineOn and "on" or "off", s.DsrLineOn and "on" or "off", s.CarrierLineOn and "on" or "off",
      s.AssertDtr and "on" or "off", s.AssertRts and "on" or "off", s.LineFormat, opts.flow))
  end,
  ["?"] = function() note(HELP) end,
}

local function run()
  local command = false
  while true do
    local input = read_keys(20)
    if input == nil then
      if not interactive then
        -- End of the piped input: give the far end a moment to answer.
        host.pump(500)
      end
      return 0
    end
    if input ~= "" then
      local out = {}
      for i = 1, #input do
        local ch = input:sub(i, i)
        if command then
          command = false
          if ch == "\20" then
            out[#out + 1] = ch
          elseif commands[ch:lower()] then
            if #out > 0 then send(table.concat(out)) out = {} end
            -- The rest of this read comes after what the command takes.
            pending = input:sub(i + 1) .. pending
            commands[ch:lower()]()
            break
          else
            note("no command '" .. (ch:byte() < 32 and string.format("^%c", ch:byte() + 64) or ch) .. "'; " .. HELP)
          end
        elseif ch == "\29" and interactive then
          if #out > 0 then send(table.concat(out)) end
          return 0
        elseif ch == "\20" and interactive then
          command = true
        elseif ch == "\r" and interactive then
          out[#out + 1] = ENTER[opts.enter]
        else
          out[#out + 1] = ch
        end
      end
      if #out > 0 then
        local bytes = table.concat(out)
        send(bytes)
        if opts.echo then
          io.stdout:write((bytes:gsub("\r\n", "\n"):gsub("\r", "\n"):gsub("\n", "\r\n")))
          io.stdout:flush()
        end
      end
    end
    host.pump(0)
    if lost then
      note("the line hung up")
      return 1
    end
  end
end

local fine, result = pcall(run)
host.console.restore()
if s.Opened then s.Opened = false end
host.destroy(s)
if logFile then logFile:close() end
if not fine then error(result, 0) end
if result ~= 0 then os.exit(result) end
