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
--     --imap MAPS, --omap MAPS   CR/LF maps for what arrives / what is sent, comma-separated:
--                            crlf (CR to LF), crcrlf (CR to CR LF), igncr (drop CR),
--                            lfcr (LF to CR), lfcrlf (LF to CR LF), ignlf (drop LF)
--
--     build/bin/ctlhost examples/terminal.lua --list   the serial ports of this machine
--
-- Every key goes to the device as its byte, Ctrl-C, Ctrl-S and Ctrl-Q too.
-- Ctrl-] ends the terminal. Ctrl-T starts a command: b break, d DTR on/off,
-- r RTS on/off, s speed (type it, then Enter), N E O M S parity, 5 6 7 8
-- data bits, 1 2 3 stop bits (3 is 1.5), u send a file, x type bytes in
-- hex, f flow control, e local echo, h hex view, n what Enter sends, l the
-- input lines, ? this list; Ctrl-T Ctrl-<key> is the same as Ctrl-T <key>,
-- and Ctrl-T again sends Ctrl-T itself. Changes of CTS, DSR and carrier, rings,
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
  "[--enter cr|lf|crlf] [--echo] [--hex] [--log FILE] [--flow none|xonxoff|rtscts] [--no-dtr] [--no-rts] " ..
  "[--imap MAPS] [--omap MAPS]\n" ..
  "       ctlhost examples/terminal.lua --list\n"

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

-- CR/LF maps, as picocom names them.
local MAPS = { crlf = true, crcrlf = true, igncr = true, lfcr = true, lfcrlf = true, ignlf = true }

local function parse_maps(text)
  local set = {}
  for name in (text .. ","):gmatch("([^,]*),") do
    if name ~= "" then
      if not MAPS[name:lower()] then return nil, name end
      set[name:lower()] = true
    end
  end
  return set
end

local function apply_map(set, data)
  if not next(set) then return data end
  return (data:gsub("[\r\n]", function(c)
    if c == "\r" then
      if set.igncr then return "" elseif set.crlf then return "\n" elseif set.crcrlf then return "\r\n" end
    else
      if set.ignlf then return "" elseif set.lfcr then return "\r" elseif set.lfcrlf then return "\r\n" end
    end
    return c
  end))
end

-- The serial ports of this machine, without opening any: USB adapters and
-- modems (ttyUSB*, ttyACM*) with what their USB device says of itself, the
-- ttyS* ports whose driver found a UART there, and the stable names of
-- /dev/serial/by-id. TERMINAL_SYSFS and TERMINAL_DEV name other roots than
-- /sys and /dev (for tests).
local function list_ports()
  local sys = os.getenv("TERMINAL_SYSFS") or "/sys"
  local dev = os.getenv("TERMINAL_DEV") or "/dev"
  local function quote(p) return "'" .. p:gsub("'", "'\\''") .. "'" end
  local function lines(command)
    local out = {}
    local pipe = io.popen(command .. " 2>/dev/null")
    if pipe then
      for line in pipe:lines() do out[#out + 1] = line end
      pipe:close()
    end
    return out
  end
  local function first_line(path)
    local f = io.open(path)
    if not f then return nil end
    local line = f:read("l")
    f:close()
    return line and line:match("^%s*(.-)%s*$") or nil
  end
  local UART = { [1] = "8250", [2] = "16450", [3] = "16550", [4] = "16550A", [5] = "Cirrus", [6] = "16650",
    [7] = "16650V2", [8] = "16750", [9] = "Startech", [10] = "16C950/954", [11] = "16654", [12] = "16850",
    [13] = "RSA" }
  local byId = {}
  for _, name in ipairs(lines("ls -1 " .. quote(dev .. "/serial/by-id"))) do
    local target = lines("readlink " .. quote(dev .. "/serial/by-id/" .. name))[1]
    if target then byId[target:match("([^/]+)$")] = dev .. "/serial/by-id/" .. name end
  end
  local found = {}
  for _, name in ipairs(lines("ls -1 " .. quote(dev))) do
    local kind = name:match("^tty(USB)%d+$") or name:match("^tty(ACM)%d+$") or name:match("^tty(S)%d+$")
    if kind then
      local base = sys .. "/class/tty/" .. name .. "/device"
      local what
      if kind == "S" then
        local uart = tonumber(first_line(sys .. "/class/tty/" .. name .. "/type") or "0") or 0
        if uart ~= 0 then what = (UART[uart] or ("type " .. uart)) .. " UART" end
      else
        -- The USB device is the interface's parent (ttyACM) or the port's grandparent (ttyUSB).
        for _, up in ipairs({ "/..", "/../.." }) do
          local product = first_line(base .. up .. "/product")
          if product then
            local maker = first_line(base .. up .. "/manufacturer")
            local serial = first_line(base .. up .. "/serial")
            what = (maker and (maker .. " ") or "") .. product .. (serial and (" (" .. serial .. ")") or "")
            break
          end
        end
        what = what or ("USB " .. (kind == "ACM" and "modem" or "serial adapter"))
      end
      if what then found[#found + 1] = { path = dev .. "/" .. name, what = what, id = byId[name] } end
    end
  end
  table.sort(found, function(a, b) return a.path < b.path end)
  if #found == 0 then
    io.stdout:write("no serial ports found\n")
  end
  for _, port in ipairs(found) do
    io.stdout:write(string.format("%-16s %s%s\n", port.path, port.what, port.id and ("  " .. port.id) or ""))
  end
end

local function parse_frame(text)
  local parity, data, stop = text:lower():match("^([neoms]),(%d),([%d.]+)$")
  if not parity or tonumber(data) < 5 or tonumber(data) > 8 or not (stop == "1" or stop == "1.5" or stop == "2") then
    return nil
  end
  return parity .. "," .. data .. "," .. stop
end

-- The command line.
local opts = { enter = "cr", echo = false, hex = false, flow = "none", dtr = true, rts = true, imap = {}, omap = {} }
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
    elseif a == "--imap" or a == "--omap" then
      local set, wrong = parse_maps(value())
      if not set then bad(a .. " takes crlf, crcrlf, igncr, lfcr, lfcrlf or ignlf, not '" .. wrong .. "'") end
      opts[a:sub(3)] = set
    elseif a == "--list" then
      list_ports()
      os.exit(0)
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
    io.stdout:write(apply_map(opts.imap, data))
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

-- Sends bytes as they are (raw) or through the output map.
local function send(bytes, raw)
  -- The port may have closed with its device before the event is handled.
  if lost or not s.Opened then
    lost = true
    return
  end
  s.WriteData = host.bytes(raw and bytes or apply_map(opts.omap, bytes))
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

-- The keys typed, "" when a message came first (the caller pumps), nil at
-- the end of input. The keyboard and the port's messages are waited for
-- together, so the terminal sleeps while nothing happens.
local function read_keys()
  if pending ~= "" then
    local keys = pending
    pending = ""
    return keys
  end
  host.console.wait()
  return host.console.read(0)
end

local function ask(prompt)
  io.stdout:write("\r\n[" .. prompt)
  io.stdout:flush()
  local text = ""
  while true do
    local c = read_keys()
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

local HELP = "keys after Ctrl-T: b break, d DTR, r RTS, s speed, N E O M S parity, 5-8 data bits, " ..
  "1 2 3 stop bits (3: 1.5), u send a file, x bytes in hex, f flow control, e local echo, h hex view, " ..
  "n Enter sends, l input lines, Ctrl-T sends Ctrl-T (Ctrl-T Ctrl-<key> works as Ctrl-T <key>); Ctrl-] ends"

-- A new frame: one of parity, data bits and stop bits changed.
local function set_frame(part, value)
  local parity, data, stop = frame:match("^(%a),(%d),([%d.]+)$")
  if part == "parity" then parity = value elseif part == "data" then data = value else stop = value end
  local wanted = parity .. "," .. data .. "," .. stop
  if setting("LineFormat", s.LineFormat:match("^(%d+)") .. "," .. wanted) then
    frame = wanted
    note("line " .. s.LineFormat)
  end
end

-- Sends a file, showing how far it got; Escape stops it.
local function send_file()
  local name = ask("send file: ")
  if not name or name == "" then return end
  local f, why = io.open(name, "rb")
  if not f then note("cannot read " .. name .. ": " .. tostring(why)) return end
  local data = f:read("a")
  f:close()
  local total, done, chunk = #data, 0, 1024
  local function progress(final)
    io.stdout:write(string.format("\r[%s %s: %d of %d bytes, %d%%]%s", final or "sending", name, done, total,
      total > 0 and done * 100 // total or 100, final and "\r\n" or ""))
    io.stdout:flush()
  end
  io.stdout:write("\r\n")
  while done < total and not lost do
    -- A chunk at a time, once the last has nearly left, so that the
    -- progress is what the line took.
    host.wait(function() return lost or not s.Opened or s.PendingSendCount < chunk end, 60000, { poll = 50 })
    if host.console.read(0) == "\27" then progress("stopped") return end
    local piece = data:sub(done + 1, done + chunk)
    send(piece, true)
    done = done + #piece
    progress()
  end
  host.wait(function() return lost or not s.Opened or s.PendingSendCount == 0 end, 60000, { poll = 50 })
  progress(lost and "stopped" or "sent")
end

-- Bytes typed in hex ("01 02 ff" or "0102ff") go out as they are.
local function send_hex()
  local text = ask("hex bytes: ")
  if not text or text == "" then return end
  local digits = text:gsub("[%s,:]", "")
  if #digits % 2 ~= 0 or digits:find("[^%x]") then
    note("not hex bytes: " .. text)
    return
  end
  local bytes = digits:gsub("%x%x", function(h) return string.char(tonumber(h, 16)) end)
  send(bytes, true)
  note(string.format("sent %d byte%s", #bytes, #bytes == 1 and "" or "s"))
end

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
  u = send_file,
  x = send_hex,
}
for _, p in ipairs({ "N", "E", "O", "M", "S" }) do
  commands[p] = function() set_frame("parity", p:lower()) end
end
for _, d in ipairs({ "5", "6", "7", "8" }) do
  commands[d] = function() set_frame("data", d) end
end
for key, stop in pairs({ ["1"] = "1", ["2"] = "2", ["3"] = "1.5" }) do
  commands[key] = function() set_frame("stop", stop) end
end

local function run()
  local command = false
  while true do
    local input = read_keys()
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
          -- Ctrl-T Ctrl-<key> is Ctrl-T <key>.
          local key = ch
          if ch:byte() >= 1 and ch:byte() <= 26 and ch ~= "\20" then key = string.char(ch:byte() + 96) end
          local command_fn = commands[key] or commands[key:lower()]
          if ch == "\20" then
            out[#out + 1] = ch
          elseif command_fn then
            if #out > 0 then send(table.concat(out)) out = {} end
            -- The rest of this read comes after what the command takes.
            pending = input:sub(i + 1) .. pending
            command_fn()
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
if interactive then
  -- The cursor on a line of its own, and a word of what happened.
  io.stdout:write("\r\n[disconnected from " .. path .. "]\r\n")
  io.stdout:flush()
end
host.console.restore()
if s.Opened then s.Opened = false end
host.destroy(s)
if logFile then logFile:close() end
if not fine then error(result, 0) end
if result ~= 0 then os.exit(result) end
