-- Error tables carry the result's name (from the object's type library, else
-- the platform's table) and the library's help string; an unknown member
-- says which one was meant; host.traceback keeps its setting; host.wait
-- with poll = false still sees what handlers do.
local check = require("check")

local s = host.create("serialctl.SerialControl")
local bar = host.create("uictl.CommandBarControl", { y = 250 })
local ctl = host.create("ctltest.TestControl")

check.cases({
  { name = "the serial library's own result", fn = function() s.PortNumber = 0 end,
    hr = 0x8E2901F5, wanted = "SERIAL_E_BADVALUE", help = "A value outside the property's range" },
  { name = "the bar library's own result", fn = function() bar.Items:Add(1, "k"); bar.Items:Add(1, "k") end,
    hr = 0x800A8B12, wanted = "UICTL_E_KEYNOTUNIQUE", help = "already used" },
  { name = "a platform result", fn = function() return s.NoSuchMember end, hr = 0x80020006,
    wanted = "DISP_E_UNKNOWNNAME" },
  { name = "a result nobody names", fn = function() ctl:Fail(0x80041234) end, hr = 0x80041234 },
  { name = "the host's own result", hr = 0x800401FD, wanted = "CO_E_OBJNOTCONNECTED",
    fn = function() local t = host.create("ctltest.TestControl"); host.release(t); return t.Number end },
}, function(case)
  local name, hr, wanted, help = case.name, case.hr, case.wanted, case.help
  local err = check.hr(hr, case.fn)
  check.eq(err.name, wanted, name .. ": name")
  if help then
    check.truthy(err.help and err.help:find(help, 1, true), name .. ": help " .. tostring(err.help))
  else
    check.eq(err.help, nil, name .. ": no help")
  end
  -- tostring stays as it was: member, number, description
  check.truthy(not tostring(err):find(wanted or "\0", 1, true), name .. ": tostring without the name")
end)

-- Did you mean: the closest member by name, in any case; none when nothing is close.
check.cases({
  { name = "PortNumbr", hint = "did you mean PortNumber?" },
  { name = "portnumbr", hint = "did you mean PortNumber?" },
  { name = "ReadDat", hint = "did you mean ReadData?" },
  { name = "Zzzzzzzzzz" },
}, function(case)
  local name, hint = case.name, case.hint
  local err = check.hr(0x80020006, function() return s[name] end)
  if hint then
    check.truthy(err.description:find(hint, 1, true), name .. ": " .. err.description)
  else
    check.eq(err.description, "unknown name", name .. ": no suggestion")
  end
end)

-- host.traceback gives the setting before.
check.eq(host.traceback(true), nil, "unset at first")
check.eq(host.traceback(false), true, "true before")
check.eq(host.traceback(nil), false, "false before")
check.eq(host.traceback(), nil, "back to unset")

-- host.wait with poll = false: fn checked after messages; a posted event ends it.
host.serial.simulate("COM6:", { loopback = true })
s.PortNumber = 6
s.ReceiveNotifyLevel = 1
local heard = 0
host.connect(s, { PortEvent = function() heard = heard + 1 end })
s.Opened = true
s.WriteData = "x"
check.truthy(host.wait(function() return heard > 0 end, 10000, { poll = false }), "poll = false sees the event")
check.eq(host.wait(function() return false end, 50, { poll = false }), false, "poll = false times out")
check.raises("poll must be", host.wait, function() return true end, 10, { poll = -1 })
s.Opened = false
print("error_names ok")
