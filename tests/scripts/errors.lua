-- Failed calls raise structured errors: hresult, description and source
-- from the object's error information, the member called, and the
-- "member: 0x... description" text form.
local check = require("check")

local ctl = host.create("ctltest.TestControl")

-- A failure with error information carries its description and source.
local ok, err = pcall(function() ctl:Fail(0x800A8B12, "Port is busy") end)
check.eq(ok, false, "Fail raised")
check.eq(err.hresult, 0x800A8B12, "hresult is unsigned 32-bit")
check.eq(err.description, "Port is busy", "description from error information")
check.eq(err.source, "ctltest.TestControl", "source from error information")
check.eq(err.member, "Fail", "member")
check.eq(tostring(err), "Fail: 0x800A8B12 Port is busy", "text form")

-- Without error information the description and source are empty.
err = check.hr(0x8E2901F5, function() ctl:Fail(0x8E2901F5) end)
check.eq(err.description, "", "no description without error information")
check.eq(err.source, "", "no source without error information")
check.eq(tostring(err), "Fail: 0x8E2901F5 ", "text form without description")

-- Error information left from an earlier failure never describes a later one.
pcall(function() ctl:Fail(0x800A0001, "first") end)
err = check.hr(0x800A0002, function() ctl:Fail(0x800A0002) end)
check.eq(err.description, "", "stale description is not reported")

-- A parameterised property get that fails reports its own text.
err = check.hr(0x8002000B, function() return ctl:Item(99) end)
check.eq(err.description, "No item at that index", "indexed get error information")

-- host.hr returns 0 on success and the HRESULT of the failure otherwise.
check.eq(host.hr(function() ctl.Number = 1 end), 0, "host.hr on success")
check.eq(host.hr(function() ctl:Fail(0x80004005) end), 0x80004005, "host.hr on failure")
check.eq(host.hr(function(a, b) check.eq(a + b, 3, "arguments reach fn") end, 1, 2), 0, "host.hr passes arguments")
-- An error without an HRESULT is a script bug and goes on.
check.raises("plain script error", host.hr, function() error("plain script error") end)

-- Dispatch faults raise the same way with the DISP_E_ code.
check.cases({
  { name = "unknown property get", hr = 0x80020006, f = function() return ctl.NoSuchThing end, member = "NoSuchThing" },
  { name = "unknown property put", hr = 0x80020006, f = function() ctl.NoSuchThing = 1 end, member = "NoSuchThing" },
  { name = "unknown in host.getv", hr = 0x80020006, f = function() return host.getv(ctl, "Nope") end, member = "Nope" },
  { name = "wrong argument type", hr = 0x80020005, f = function() return ctl:Add("not a number") end, member = "Add" },
  { name = "wrong put type", hr = 0x80020005, f = function() ctl.Number = "twelve" end, member = "Number" },
  { name = "overflow", hr = 0x8002000A, f = function() ctl.Byte = 300 end, member = "Byte" },
  { name = "too many arguments", hr = 0x8002000E, f = function() return ctl:Add(1, 2, 3) end, member = "Add" },
  { name = "required argument left out", hr = 0x8002000E, f = function() return ctl:Add() end, member = "Add" },
  { name = "put of a method", hr = 0x80020003, f = function() ctl.Add = 1 end, member = "Add" },
  { name = "table that is no array", hr = 0x80020005, f = function() ctl.Value = { 1, 2 } end, member = "Value" },
  { name = "function value", hr = 0x80020005, f = function() ctl.Value = print end, member = "Value" },
}, function(case)
  local e = check.hr(case.hr, case.f)
  check.eq(e.member, case.member, case.name .. " member")
  check.truthy(#e.description > 0, case.name .. " has a description")
end)

-- Names resolve without regard to case.
ctl.number = 5
check.eq(ctl.NUMBER, 5, "case-insensitive names")
check.eq(ctl:add(1, 1), 2, "case-insensitive method names")

-- An error raised by a host function names the script line.
err = check.hr(0x80020006, function() return ctl.Missing end)
check.truthy(err.where:find("errors.lua:%d+:"), "error names the script line: " .. tostring(err.where))

-- A released object raises "released object" on every use, and never crashes.
local other = host.create("ctltest.TestControl")
host.release(other)
check.cases({
  { name = "get", f = function() return other.Number end },
  { name = "put", f = function() other.Number = 1 end },
  { name = "method", f = function() return other:Add(1) end },
  { name = "host.getv", f = function() return host.getv(other, "Number") end },
  { name = "host.save", f = function() return host.save(other, "stream") end },
  { name = "host.connect", f = function() return host.connect(other, function() end) end },
  { name = "passed as an argument", f = function() ctl.Object = other end },
}, function(case)
  local e = check.hr(0x800401FD, case.f)
  check.truthy(e.description:find("released object", 1, true), case.name .. ": " .. e.description)
end)
host.release(other) -- a second release does nothing
check.eq(tostring(other), "object (released)", "a released value says so")

host.destroy(ctl)
collectgarbage()
check.eq(host.can_unload("ctltest"), 0, "everything released")
