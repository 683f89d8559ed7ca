-- UUCP lock files on a pty: the control marks the tty it holds with
-- LCK..NAME holding its pid (in CEPLATFORM_LOCKDIR, which the tests point
-- into the build) and removes it at the close; a lock file of a live process
-- makes the open fail with who holds it; a stale one is replaced.
local check = require("check")

local SERIAL_E_OPEN = 0x8E291F45

local folder = check.truthy(os.getenv("CEPLATFORM_LOCKDIR"), "CEPLATFORM_LOCKDIR is set for the tests")
local pid = check.slurp("/proc/self/stat"):match("^(%d+)")
local pty = host.serial.pty()
host.serial.map("COM6:", pty.path)
local file = folder .. "/LCK.." .. pty.path:gsub("^/dev/", ""):gsub("/", "_")

local s = host.create("serialctl.SerialControl")
s.PortNumber = 6
s.Opened = true
check.eq(check.slurp(file), string.format("%10d\n", tonumber(pid)), "our lock file while open")
s.Opened = false
check.eq(check.slurp(file), nil, "no lock file after the close")

local function spit(text)
  local f = assert(io.open(file, "wb"))
  f:write(text)
  f:close()
end

-- Process 1 lives as long as the machine does.
spit(string.format("%10d\n", 1))
local err = check.hr(SERIAL_E_OPEN, function() s.Opened = true end)
check.truthy(err.why and err.why:find(pty.path .. ": held by process 1", 1, true), "why: " .. tostring(err.why))
check.truthy(err.why:find("as its lock file " .. file .. " says", 1, true), "why names the file: " .. err.why)
check.eq(check.slurp(file), string.format("%10d\n", 1), "a live holder's file is left alone")

-- A lock file with no pid is stale.
spit("\n")
s.Opened = true
check.eq(check.slurp(file), string.format("%10d\n", tonumber(pid)), "a stale lock file is replaced by ours")
s.Opened = false
check.eq(check.slurp(file), nil, "and removed at the close")
pty.close()
print("serial_lockfile ok")
