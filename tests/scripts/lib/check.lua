-- check: the assertions of the host's script tests.
--
--     local check = require("check")
--     check.eq(ctl.Number, 5, "Number after put")
--     check.hr(0x80020006, function() return ctl.NoSuchName end)
--     check.cases({ { 1, 2 }, { 3, 4 } }, function(case) ... end)
--
-- A failing check raises an error naming the caller's line and both values,
-- so ctlhost exits with 1 and prints them.
local check = {}

local function show(v)
  if type(v) == "string" then
    return string.format("%q", v)
  end
  if math.type(v) == "integer" and v > 0xFFFF then
    return string.format("%d (0x%X)", v, v)
  end
  return tostring(v)
end

local function fail(message, level)
  error(message, level + 1)
end

-- actual == expected (numbers compare by value, so 1 == 1.0).
function check.eq(actual, expected, message)
  if actual ~= expected then
    fail(string.format("%s: expected %s, got %s", message or "values differ", show(expected), show(actual)), 2)
  end
  return actual
end

-- |actual - expected| <= tolerance.
function check.near(actual, expected, tolerance, message)
  if type(actual) ~= "number" or math.abs(actual - expected) > tolerance then
    fail(string.format("%s: expected %s (within %s), got %s", message or "values differ", show(expected),
      show(tolerance), show(actual)), 2)
  end
  return actual
end

-- A true value.
function check.truthy(value, message)
  if not value then
    fail(string.format("%s: expected a true value, got %s", message or "check failed", show(value)), 2)
  end
  return value
end

-- fn(...) fails with exactly this HRESULT; returns the error value.
function check.hr(expected, fn, ...)
  local ok, err = pcall(fn, ...)
  if ok then
    fail(string.format("expected HRESULT %s, but the call succeeded", show(expected)), 2)
  end
  local got = type(err) == "table" and err.hresult or nil
  if got ~= expected then
    fail(string.format("expected HRESULT %s, got %s", show(expected), show(got or tostring(err))), 2)
  end
  return err
end

-- fn(...) raises an error whose text contains pattern (plain text).
function check.raises(pattern, fn, ...)
  local ok, err = pcall(fn, ...)
  if ok then
    fail(string.format("expected an error containing %s, but the call succeeded", show(pattern)), 2)
  end
  local text = tostring(err)
  if not text:find(pattern, 1, true) then
    fail(string.format("expected an error containing %s, got %s", show(pattern), show(text)), 2)
  end
  return err
end

-- Runs fn(case) for every case of the table; a failure names the case.
function check.cases(cases, fn)
  for i, case in ipairs(cases) do
    local ok, err = pcall(fn, case)
    if not ok then
      local name = type(case) == "table" and case.name or nil
      error(string.format("case %d%s: %s", i, name and (" (" .. name .. ")") or "", tostring(err)), 2)
    end
  end
end

-- The build folder: the one holding lib/ with the test control the script
-- tests name (CTLHOST_EXTRA_SERVERS), else nil.
function check.build_dir()
  local extra = os.getenv("CTLHOST_EXTRA_SERVERS")
  return extra and extra:match("^(.-)/lib/[^/:]+$")
end

-- bin/ctlhost of that build, else the running program as /proc knows it
-- (under valgrind, valgrind's own).
function check.program()
  local build = check.build_dir()
  local program = build and build .. "/bin/ctlhost"
  local found = program and io.open(program, "rb")
  if found then
    found:close()
    return program
  end
  local p = io.popen("readlink /proc/$PPID/exe")
  program = p:read("l")
  p:close()
  return program
end

-- Runs a shell command; true when it exited with 0.
function check.sh(command)
  local ok = os.execute(command)
  return ok == true or ok == 0
end

-- The whole of a file, or nil when it cannot be opened.
function check.slurp(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local text = f:read("a")
  f:close()
  return text
end

-- Whether anything (a file, a folder, a link's target) is at path. The path
-- reaches the shell as one quoted word, whatever it holds.
function check.exists(path)
  return check.sh("test -e '" .. path:gsub("'", "'\\''") .. "'")
end

-- A new empty folder for the test's files, inside the build (tmp/NAME.N),
-- and a function that removes it. Nothing is left outside the build.
function check.tempdir(name)
  local base = (check.build_dir() or ".") .. "/tmp"
  local dir = string.format("%s/%s.%d", base, name, math.floor(host.time() * 1000) % 1000000000)
  assert(os.execute("rm -rf '" .. dir .. "' && mkdir -p '" .. dir .. "'"), "cannot make " .. dir)
  return dir, function() os.execute("rm -rf '" .. dir .. "'") end
end

return check
