-- Persistence in the three forms: a control saves its properties, a new
-- control loads them, and the dirty flag follows saving and loading.
local check = require("check")

local source = host.create("ctltest.TestControl")
check.eq(host.dirty(source), false, "a new control is clean")
source.Number = 1234
source.Short = -7
source.Double = 2.5
source.Flag = true
source.Text = "saved \u{e9}"
source.Byte = 9 -- not persisted
check.eq(host.dirty(source), true, "a changed property makes it dirty")

local persisted = { Number = 1234, Short = -7, Double = 2.5, Flag = true, Text = "saved \u{e9}" }

check.cases({ { kind = "stream" }, { kind = "bag" }, { kind = "storage" } }, function(case)
  source.Number = 1234 -- dirty again
  local data = host.save(source, case.kind)
  check.eq(host.dirty(source), false, case.kind .. ": saving clears the dirty flag")
  if case.kind == "bag" then
    check.eq(type(data), "table", "a bag saves as a table")
    for name, value in pairs(persisted) do
      check.eq(data[name], value, "bag entry " .. name)
    end
  else
    check.eq(type(data), "string", case.kind .. " saves as a string")
    check.truthy(#data > 0, case.kind .. " is not empty")
  end

  local target = host.create("ctltest.TestControl")
  target.Byte = 1
  host.load(target, case.kind, data)
  for name, value in pairs(persisted) do
    check.eq(target[name], value, case.kind .. ": loaded " .. name)
  end
  check.eq(target.Byte, 1, case.kind .. ": properties the map does not hold stay")
  check.eq(host.dirty(target), false, case.kind .. ": loading leaves it clean")
  host.destroy(target)
end)

-- A bag may be written by the script; entries it lacks keep their values.
local target = host.create("ctltest.TestControl")
target.Text = "kept"
host.load(target, "bag", { Number = 5, Flag = true })
check.eq(target.Number, 5, "bag Number")
check.eq(target.Flag, true, "bag Flag")
check.eq(target.Text, "kept", "entry missing from the bag keeps its value")

-- Damaged data is refused and changes nothing.
target.Number = 77
local stream = host.save(source, "stream")
check.cases({
  { name = "truncated stream", kind = "stream", data = stream:sub(1, #stream - 3) },
  { name = "foreign bytes", kind = "stream", data = "not a property stream at all" },
  { name = "empty storage", kind = "storage", data = "" },
}, function(case)
  local err = check.raises("host.load: 0x", host.load, target, case.kind, case.data)
  check.truthy(err.hresult >= 0x80000000, case.name .. " fails")
  check.eq(target.Number, 77, case.name .. " changes nothing")
end)
check.raises("\"stream\", \"bag\" or \"storage\"", host.save, target, "file")

host.destroy(target)
host.destroy(source)
collectgarbage()
check.eq(host.can_unload("ctltest"), 0, "all released")
