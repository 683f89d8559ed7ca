-- The serial control against an independent peer on a real pseudo-terminal
-- pair: socat links two ptys, the control opens one end through a COM name,
-- a python3-serial program on the other end sends and receives, and stty on
-- the control's end shows the line settings the control made. A pty keeps 8
-- data bits and no parity enable whatever is asked, so only speed, parodd /
-- cmspar, cstopb, crtscts and ixon / ixoff are checked.

local function eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
  end
end

local check = require("check")
local sh, slurp, exists = check.sh, check.slurp, check.exists

-- Debian's python3 carries the serial module; another python3 earlier on PATH may not.
local PYTHON = "/usr/bin/python3"
assert(sh("command -v socat >/dev/null"), "socat is needed (apt-get install socat)")
assert(sh(PYTHON .. " -c 'import serial' 2>/dev/null"), "python3-serial is needed (apt-get install python3-serial)")

local dir = os.tmpname()
os.remove(dir)
assert(sh("mkdir -p '" .. dir .. "'"), "temporary folder")
local mine, theirs = dir .. "/control", dir .. "/peer"

-- The pty pair, alive for the whole test.
assert(sh("socat pty,raw,echo=0,link=" .. mine .. " pty,raw,echo=0,link=" .. theirs ..
  " >/dev/null 2>&1 & echo $! > " .. dir .. "/socat.pid"), "socat started")
local socatPid = slurp(dir .. "/socat.pid"):match("%d+")
-- Whatever happened, the helpers this test started go away with it.
local function cleanup()
  sh("touch " .. dir .. "/quit")
  sh("kill " .. socatPid .. " 2>/dev/null")
  local peerPid = slurp(dir .. "/peer.pid")
  if peerPid and peerPid:match("%d+") then sh("kill " .. peerPid:match("%d+") .. " 2>/dev/null") end
  host.sleep(100)
  sh("rm -rf '" .. dir .. "'")
end

local ok, err = pcall(function()
local deadline = host.time() + 5000
while not (exists(mine) and exists(theirs)) and host.time() < deadline do host.sleep(20) end
assert(exists(mine) and exists(theirs), "socat made the pty links")

-- The port is opened exclusively, so stty reads it through a descriptor a
-- helper shell opened first. Each request file names one reading.
local stty = io.open(dir .. "/stty.sh", "w")
stty:write([[
exec 3<>"$1"
n=1
while [ ! -e "$2/quit" ]; do
  if [ -e "$2/ask$n" ]; then stty -a <&3 > "$2/stty$n.tmp"; mv "$2/stty$n.tmp" "$2/stty$n"; n=$((n+1)); fi
  sleep 0.02
done
]])
stty:close()
assert(sh("sh " .. dir .. "/stty.sh " .. mine .. " " .. dir .. " >/dev/null 2>&1 &"), "stty helper started")
host.sleep(200)
local readings = 0
local function stty_now()
  readings = readings + 1
  sh("touch " .. dir .. "/ask" .. readings)
  local out = dir .. "/stty" .. readings
  local limit = host.time() + 5000
  while not exists(out) and host.time() < limit do host.sleep(20) end
  return assert(slurp(out), "stty answered")
end
local function has(text, flag)
  -- stty prints a flag as a word, "-flag" when it is off.
  return (" " .. text:gsub("\n", " ") .. " "):find(" " .. flag:gsub("%-", "%%-") .. "[ ;]") ~= nil
end

local s = host.create("serialctl.SerialControl")
host.serial.map("COM8:", mine)
s.PortNumber = 8

-- Line settings as the tty driver holds them.
local settings = {
  { "19200,o,8,2", 1, { "speed 19200 baud", "parodd", "cstopb", "ixon", "ixoff", "-crtscts" } },
  { "38400,e,8,1", 0, { "speed 38400 baud", "-parodd", "-cstopb", "-ixon", "-ixoff", "-crtscts" } },
  { "57600,m,8,1", 2, { "speed 57600 baud", "cmspar", "parodd", "crtscts", "ixon", "ixoff" } },
  { "115200,s,8,2", 3, { "speed 115200 baud", "cmspar", "-parodd", "cstopb", "crtscts" } },
}
for _, c in ipairs(settings) do
  s.LineFormat = c[1]
  s.FlowControl = c[2]
  s.Opened = true
  local text = stty_now()
  for _, flag in ipairs(c[3]) do
    local found
    if flag:find("^speed") then found = text:find(flag, 1, true) ~= nil else found = has(text, flag) end
    assert(found, c[1] .. " flow " .. c[2] .. ": stty shows " .. flag .. "\n" .. text)
  end
  s.Opened = false
end

-- Traffic both ways with the peer at 9600 8N1 without flow control.
s.LineFormat = "9600,n,8,1"
s.FlowControl = 0
s.ReceiveNotifyLevel = 1
local received = ""
host.connect(s, { PortEvent = function()
  if s.LastEventCode == 2 then received = received .. s.ReadData end
end })
s.Opened = true

local peer = io.open(dir .. "/peer.py", "w")
peer:write([[
import serial, sys
port = serial.Serial(sys.argv[1], 9600, timeout=5)
port.write(b"hello from the peer\n")
port.flush()
got = b""
while not got.endswith(b"\n"):
    chunk = port.read(1)
    if not chunk:
        break
    got += chunk
open(sys.argv[2], "wb").write(got)
]])
peer:close()
assert(sh(PYTHON .. " " .. dir .. "/peer.py " .. theirs .. " " .. dir .. "/peer.out >" .. dir ..
  "/peer.log 2>&1 & echo $! > " .. dir .. "/peer.pid"), "peer started")

assert(host.wait(function() return received:find("\n", 1, true) ~= nil end, 8000),
  "the peer's line arrived, got " .. string.format("%q", received))
eq(received, "hello from the peer\n", "what the peer sent")
s.WriteData = "hello from the control\n"
local limit = host.time() + 8000
while not exists(dir .. "/peer.out") and host.time() < limit do host.pump(20) end
eq(slurp(dir .. "/peer.out"), "hello from the control\n", "what the peer received")
s.Opened = false

  host.destroy(s)
end)
cleanup()
if not ok then error(err, 0) end
print("serial_realpeer: ok")
