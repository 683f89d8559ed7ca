-- A port that someone else holds: the open fails at once with SERIAL_E_OPEN
-- (no waiting for the holder), and succeeds once the holder let go. The
-- holders: flock(1) on the device, a program that set exclusive mode
-- (TIOCEXCL), another control in this container, a UUCP lock file with a
-- live pid (as terminal programs leave), another container.
local vm = require("vm")

local function exists(path)
  local f = io.open(path)
  if f then f:close() end
  return f ~= nil
end

-- Starts a holder that creates `ready` once it holds the port and lets go
-- when its input ends (or after a minute, so that a retrying open would
-- show as a slow success instead of a hang).
local function holder(command, ready)
  os.remove(ready)
  local p = assert(io.popen("exec timeout 60 " .. command, "w"))
  if not host.wait(function() return exists(ready) end, 60000) then
    p:close()
    error("the holder never took the port: " .. command)
  end
  os.remove(ready)
  return p
end

-- The open fails at once while `hold` holds the port, and works once it let go.
local function refused(port, what, hold, release)
  local s = vm.control(port)
  local started = host.time()
  local hr = host.hr(function() s.Opened = true end)
  local elapsed = host.time() - started
  release()
  if hr ~= vm.SERIAL_E_OPEN then error(string.format("the open answered 0x%08X", hr)) end
  if elapsed > 5000 then error(string.format("the open took %.0f ms to fail", elapsed)) end
  assert(s.Opened == false, "Opened reads true")
  local ok = host.wait(function() return host.hr(function() s.Opened = true end) == 0 end, 20000)
  assert(ok, "the open still fails after the holder let go")
  s.Opened = false
  host.destroy(s)
  vm.ok(string.format("%s: %s: the open fails at once (%.0f ms) and works once it let go", port.kind, what, elapsed))
end

local ready = "/tmp/vmtest.ready"
local ctlhost = os.getenv("VMTEST_BUILD") .. "/bin/ctlhost"

for _, port in ipairs(vm.ports) do
  vm.test(port.kind .. ": held by flock", function()
    local p = holder("flock -n " .. port.path .. " sh -c 'touch " .. ready .. "; read x'", ready)
    refused(port, "held by flock", p, function() p:close() end)
  end)
  vm.test(port.kind .. ": in exclusive mode", function()
    local p = holder(vm.TTYINFO .. " excl " .. port.path .. " " .. ready, ready)
    refused(port, "in exclusive mode (TIOCEXCL)", p, function() p:close() end)
  end)
  vm.test(port.kind .. ": held by another control", function()
    local other = vm.control(port)
    other.Opened = true
    refused(port, "held by another control of this container", other, function()
      other.Opened = false
      host.destroy(other)
    end)
  end)
  -- A terminal program's claim: a UUCP lock file with its live pid. The
  -- control keeps one of its own while it holds the port.
  local lockfile = "/run/lock/LCK.." .. port.path:match("[^/]+$")
  vm.test(port.kind .. ": held by a UUCP lock file", function()
    local p = holder("sh -c 'printf \"%10d\\n\" $$ > " .. lockfile .. "; touch " .. ready .. "; read x; rm -f " .. lockfile .. "'", ready)
    refused(port, "held by a UUCP lock file with a live pid", p, function() p:close() end)
  end)
  vm.test(port.kind .. ": the control's own lock file", function()
    local s = vm.control(port)
    s.Opened = true
    local f = io.open(lockfile)
    local text = f and f:read("a")
    if f then f:close() end
    local mine = io.open("/proc/self/stat"):read("l"):match("^(%d+)")
    s.Opened = false
    local gone = io.open(lockfile) == nil
    host.destroy(s)
    if not text then error("no " .. lockfile .. " while the port is open") end
    if tonumber(text:match("%d+")) ~= tonumber(mine) then error(lockfile .. " holds " .. text .. ", not our pid " .. mine) end
    if not gone then error(lockfile .. " is still there after the close") end
    vm.ok(port.kind .. ": the control keeps " .. lockfile .. " with its pid while open, and removes it at the close")
  end)
  vm.test(port.kind .. ": held by another container", function()
    local p = holder(ctlhost .. " " .. vm.ROOT .. "/tests/vm/hold.lua " .. port.number .. " " .. ready, ready)
    refused(port, "held by another container", p, function() p:close() end)
  end)
end

vm.finish()
