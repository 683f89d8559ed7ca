-- One pass through what a container does with a control: create it by
-- ProgID, set and get properties of every type, call a method with a
-- missing optional argument, catch an error with its HRESULT and
-- description, hear events on two connections, save and load it in all
-- three persistence forms, release it, and see its server unloadable.
local check = require("check")

local ctl = host.create("ctltest.TestControl")
ctl.Number, ctl.Short, ctl.Byte = 100000, -5, 200
ctl.Single, ctl.Double, ctl.Flag, ctl.Text = 0.25, -1.5, true, "hello"
ctl.Value = host.bytes("\1\2")
host.put(ctl, "Item", 3, "third")
check.eq(ctl.Number, 100000, "long")
check.eq(ctl.Short, -5, "short")
check.eq(ctl.Byte, 200, "byte")
check.eq(ctl.Single, 0.25, "float")
check.eq(ctl.Double, -1.5, "double")
check.eq(ctl.Flag, true, "boolean")
check.eq(ctl.Text, "hello", "text")
check.eq(ctl.Value.n, 2, "array")
check.eq(ctl:Item(3), "third", "parameterised property")

check.eq(ctl:Add(1), 101, "missing optional argument")
check.eq(ctl:Add(1, 2), 3, "optional argument given")

local ok, err = pcall(function() ctl:Fail(0x800A8B12, "Port is busy") end)
check.eq(ok, false, "error raised")
check.eq(err.hresult, 0x800A8B12, "its HRESULT")
check.eq(err.description, "Port is busy", "its description")

local a, b = 0, 0
local one = host.connect(ctl, { Ping = function() a = a + 1 end })
local two = host.connect(ctl, function(name) if name == "Ping" then b = b + 1 end end)
ctl:Fire(2)
check.eq(a, 2, "first connection")
check.eq(b, 2, "second connection")
one:disconnect()
two:disconnect()

for _, kind in ipairs { "stream", "bag", "storage" } do
  local saved = host.save(ctl, kind)
  local copy = host.create("ctltest.TestControl")
  host.load(copy, kind, saved)
  check.eq(copy.Number, 100000, kind .. " round trip")
  check.eq(copy.Text, "hello", kind .. " round trip")
  host.destroy(copy)
end

host.release(ctl)
collectgarbage()
check.eq(host.can_unload("ctltest"), 0, "server can unload")
