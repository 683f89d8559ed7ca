-- Exit statuses of ctlhost, run again from this script: 0 for a script that
-- ends, 1 for one that raises, 2 for bad command-line use (a script path
-- that cannot be read, a directory among them).
local check = require("check")

-- The program: bin/ctlhost beside the lib/ of the test control that the
-- script tests name, else the running program (which under valgrind is
-- valgrind's own).
local program
local extra = os.getenv("CTLHOST_EXTRA_SERVERS")
if extra then
  program = extra:match("^(.*)/lib/[^/:]+$")
  program = program and program .. "/bin/ctlhost"
end
local found = program and io.open(program, "rb")
if found then
  found:close()
else
  program = io.popen("readlink /proc/$PPID/exe"):read("l")
end
check.truthy(program and program:find("ctlhost", 1, true), "the program: " .. tostring(program))

local dir = os.tmpname()
os.remove(dir)
assert(os.execute("mkdir " .. dir))
local function script(name, text)
  local path = dir .. "/" .. name
  local f = assert(io.open(path, "w"))
  f:write(text)
  f:close()
  return path
end

check.cases({
  { name = "a script that ends", args = script("ends.lua", "local x = 1\n"), status = 0 },
  { name = "a script that raises", args = script("raises.lua", "error('no')\n"), status = 1 },
  { name = "a missing script", args = dir .. "/missing.lua", status = 2 },
  { name = "a directory as the script", args = dir, status = 2 },
  { name = "an unknown option", args = "--frobnicate", status = 2 },
}, function(case)
  local ok, how, status = os.execute(string.format("'%s' %s >/dev/null 2>&1", program, case.args))
  check.eq(how, "exit", case.name .. " exited")
  check.eq(status, case.status, case.name .. " status")
end)

os.execute("rm -rf " .. dir)
