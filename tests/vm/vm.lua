-- What the guest tests share: the peer on the machine (tests/vm/peer.py),
-- the report lines, and helpers for the serial control on the guest's ports.
--
-- COM1: is the guest's 16550A (/dev/ttyS1), COM2: its FTDI adapter
-- (/dev/ttyUSB0); tests/vm/guest.sh maps them. The peer names them "uart"
-- and "usb".

local vm = {}

vm.PYTHON = "/usr/bin/python3"
vm.ROOT = assert(os.getenv("VMTEST_ROOT"), "run through scripts/vmtest.sh")
vm.SHARE = assert(os.getenv("VMTEST_SHARE"))
vm.TTYINFO = assert(os.getenv("VMTEST_TTYINFO"))

vm.ports = {
  { name = "uart", number = 1, path = "/dev/ttyS1", kind = "16550A" },
  { name = "usb", number = 2, path = "/dev/ttyUSB0", kind = "FTDI adapter" },
}

vm.SERIAL_E_OPEN = 0x8E291F45
vm.SERIAL_E_NOTOPEN = 0x8E291F52

-- --- Report -----------------------------------------------------------------

local failures = 0

function vm.ok(what) print("ok    " .. what) end
function vm.skip(what, why) print("skip  " .. what .. ": " .. why) end
function vm.fail(what, detail)
  failures = failures + 1
  print("FAIL  " .. what .. ": " .. tostring(detail))
end
function vm.check(cond, what, detail)
  if cond then vm.ok(what) else vm.fail(what, detail) end
  return cond
end

-- Runs fn as one test: an error in it is that test's failure; the script
-- goes on with the next.
function vm.test(what, fn, ...)
  local ok, err = pcall(fn, ...)
  if not ok then vm.fail(what, err) end
end

-- Ends the script: status 1 when a test failed.
function vm.finish()
  io.stdout:flush()
  os.exit(failures == 0 and 0 or 1)
end

-- --- The peer ---------------------------------------------------------------

local seqFile = "/tmp/vmtest.peer-seq"

local function slurp(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local data = f:read("a")
  f:close()
  return data
end

-- Asks the peer; returns the answer's words after "ok", or raises its error.
-- The message loop runs while the peer works, so the control keeps going.
function vm.peer(...)
  local n = tonumber(slurp(seqFile) or "0")
  local f = assert(io.open(seqFile, "w"))
  f:write(tostring(n + 1))
  f:close()
  local request = string.format("%s/%d.req", vm.SHARE, n)
  f = assert(io.open(request .. ".part", "w"))
  f:write(table.concat({ ... }, " "), "\n")
  f:close()
  assert(os.rename(request .. ".part", request))
  local answerPath = string.format("%s/%d.ans", vm.SHARE, n)
  local answer
  local came = host.wait(function()
    answer = slurp(answerPath)
    return answer ~= nil
  end, 120000)
  if not came then error("the peer did not answer " .. table.concat({ ... }, " "), 2) end
  os.remove(answerPath)
  answer = answer:gsub("\n$", "")
  local status, rest = answer:match("^(%S+)%s*(.*)$")
  if status ~= "ok" then error("peer: " .. answer, 2) end
  return rest
end

function vm.hex(s) return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
function vm.unhex(h) return (h:gsub("%x%x", function(x) return string.char(tonumber(x, 16)) end)) end

-- Sends bytes from the far end of the port.
function vm.send(port, bytes) vm.peer("send", port.name, vm.hex(bytes)) end

-- The bytes the far end received: count of them within ms, or nil and
-- what came.
function vm.recv(port, count, ms)
  local ok, answer = pcall(vm.peer, "recv", port.name, count, ms)
  if ok then return vm.unhex(answer) end
  local got = tostring(answer):match("timeout (%x*)")
  if not got then error(answer, 2) end
  return nil, vm.unhex(got)
end

-- --- The control ------------------------------------------------------------

-- A serial control on the port, not open; events counted by code.
function vm.control(port, settings)
  local s = host.create("serialctl.SerialControl")
  s.PortNumber = port.number
  s.ReadFormat = 1
  for k, v in pairs(settings or {}) do s[k] = v end
  local events = {}
  host.connect(s, { PortEvent = function()
    local code = s.LastEventCode
    events[code] = (events[code] or 0) + 1
  end })
  return s, events
end

-- Takes received bytes off the control until count came or ms passed.
function vm.receive(s, count, ms)
  local got = {}
  host.wait(function()
    local data = s.ReadData
    if type(data) == "table" then
      for i = 1, data.n do got[#got + 1] = string.char(data[i]) end
    end
    return #got >= count
  end, ms)
  return table.concat(got)
end

-- Where two byte strings first differ, for a failure's text.
function vm.diff(got, want)
  for i = 1, math.max(#got, #want) do
    if got:byte(i) ~= want:byte(i) then
      return string.format("%d of %d bytes, first difference at byte %d (got %s, want %s)",
        #got, #want, i - 1, got:byte(i) and string.format("%02X", got:byte(i)) or "nothing",
        want:byte(i) and string.format("%02X", want:byte(i)) or "nothing")
    end
  end
  return "equal"
end

vm.ALL_BYTES = (function()
  local t = {}
  for i = 0, 255 do t[#t + 1] = string.char(i) end
  return table.concat(t)
end)()

-- A shell command's output (stdout and stderr), and whether it succeeded.
function vm.sh(command)
  local p = io.popen(command .. " 2>&1", "r")
  local out = p:read("a")
  local ok = p:close()
  return out, ok == true
end

-- What the guest's driver holds for the tty: tests/vm/ttyinfo.c's fields.
function vm.ttyinfo(path)
  local out, ok = vm.sh(vm.TTYINFO .. " info " .. path)
  if not ok then error("ttyinfo " .. path .. ": " .. out, 2) end
  local info = {}
  for k, v in out:gmatch("(%S+)=(%S+)") do info[k] = tonumber(v) or v end
  return info
end

-- The 16550's lines as the serial driver's table shows them, without
-- opening the port (an open raises DTR and RTS): a set of names.
function vm.uartLines(line)
  local f = assert(io.open("/proc/tty/driver/serial"))
  local text = f:read("a")
  f:close()
  local entry = text:match("\n" .. line .. ": ([^\n]*)")
  assert(entry, "no line " .. line .. " in /proc/tty/driver/serial")
  local set = {}
  for name in (entry:match("(%S+)$") or ""):gmatch("[^|]+") do set[name] = true end
  return set
end

return vm
