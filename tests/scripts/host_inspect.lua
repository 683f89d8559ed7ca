-- host.members, host.dump and host.log_events on the test control (whose
-- interface has a parameterised property, optional arguments and events
-- with arguments), and host.connect refusing handler names that name no
-- event.
local check = require("check")

local ctl = host.create("ctltest.TestControl")

-- members: one entry per member, a property's get and put merged, the
-- arguments of a parameterised property, optional parameters, the events.
local members = host.members(ctl)
check.eq(members.interface, "ITestControl", "interface name")
check.eq(members.events, "ITestControlEvents", "events name")
check.eq(members.class, "TestControl", "class name")
local byName = {}
for _, m in ipairs(members) do
  check.eq(byName[m.name], nil, m.name .. " listed once")
  byName[m.name] = m
end
check.cases({
  { name = "Number", kind = "property", type = "long", get = true, put = true, params = 0 },
  { name = "Window", kind = "property", type = "long", get = true, put = false, params = 0 },
  { name = "Item", kind = "property", type = "BSTR", get = true, put = true, params = 1 },
  { name = "Add", kind = "method", type = "long", params = 2 },
  { name = "Post", kind = "method", params = 0 },
  { name = "Changed", kind = "event", params = 3 },
}, function(case)
  local m = check.truthy(byName[case.name], "listed")
  check.eq(m.kind, case.kind, "kind")
  check.eq(m.type, case.type, "type")
  check.eq(m.get, case.get, "get")
  check.eq(m.put, case.put, "put")
  check.eq(#m.params, case.params, "parameter count")
end)
check.eq(byName.Add.params[2].optional, true, "Add's B is optional")
check.eq(byName.Add.params[1].optional, false, "Add's A is not")
check.eq(byName.Changed.params[3].type, "IDispatch*", "Changed's Sender type")
local text = tostring(members)
check.truthy(text:find("  property Item(long Index) : BSTR  (get, put)\n", 1, true), "Item printed: " .. text)
check.truthy(text:find("  method Add(long A, [optional] VARIANT B) : long\n", 1, true), "Add printed")
check.truthy(text:find("events ITestControlEvents\n  event Ping()\n", 1, true), "events printed")

-- dump: the properties that need no argument, with their values; Item
-- (which needs one) is left out.
ctl.Number = 42
ctl.Text = "a\tb"
local dump = host.dump(ctl)
check.eq(dump.Number, 42, "dump by name")
check.eq(dump.Text, "a\tb", "dump of a text")
check.eq(dump.Item, nil, "a property that takes arguments is not read")
local names = {}
for _, entry in ipairs(dump) do names[#names + 1] = entry.name end
check.eq(table.concat(names, " "), "Number Short Byte Single Double Flag Text Value Object Window", "dumped in order")
local shown = tostring(dump)
check.truthy(shown:find("\nText   = \"a\\tb\"\n", 1, true), "text quoted with escapes: " .. shown)
check.truthy(shown:find("\nValue  = nil\n", 1, true), "an empty value")

-- log_events: one line per event with a time stamp, the object's class,
-- the event and its arguments by their names (an object by its type);
-- disconnecting stops it.
local dir, remove = check.tempdir("host_inspect")
local ok, err = pcall(function()
  local path = dir .. "/events.log"
  local before = os.time()
  local conn = host.log_events(ctl, path)
  ctl:Fire(2)
  ctl:Post()
  host.pump(50)
  local after = os.time()
  conn:disconnect()
  ctl:Fire(1)
  local f = assert(io.open(path))
  local lines = {}
  for line in f:lines() do lines[#lines + 1] = line end
  f:close()
  check.eq(#lines, 4, "Ping, Ping, Changed, Ping (posted); none after disconnect")
  local shape = "^(%d%d):(%d%d):(%d%d)%.%d%d%d TestControl "
  for i, expected in ipairs({ "Ping$", "Ping$", 'Changed Name="Fire" Value=2 Sender=<ITestControl>$', "Ping$" }) do
    check.truthy(lines[i]:find(shape .. expected), "line " .. i .. ": " .. lines[i])
    local h, m, s = lines[i]:match(shape)
    local stamp = tonumber(h) * 3600 + tonumber(m) * 60 + tonumber(s)
    local lo = os.date("*t", before)
    local hi = os.date("*t", after)
    local loS, hiS = lo.hour * 3600 + lo.min * 60 + lo.sec, hi.hour * 3600 + hi.min * 60 + hi.sec
    check.truthy((stamp >= loS and stamp <= hiS) or hiS < loS, "line " .. i .. " stamped with the local time")
  end
  -- To an open file handle, which stays open.
  local f2 = assert(io.open(dir .. "/second.log", "w"))
  local conn2 = host.log_events(ctl, f2)
  ctl:Fire(0)
  conn2:disconnect()
  f2:write("end\n")
  f2:close()
  local second = assert(io.open(dir .. "/second.log")):read("a")
  check.truthy(second:find('Changed Name="Fire" Value=0 Sender=<ITestControl>', 1, true) and second:find("end\n", 1, true), second)
  check.raises("cannot open", host.log_events, ctl, dir .. "/no/such/folder/x.log")
end)
remove()
if not ok then error(err, 0) end

-- connect: a misspelt handler name is refused, naming the events there are;
-- names match in any letter case, as delivery does; a function handler
-- takes every event.
local refused = check.hr(0x80020006, host.connect, ctl, { Pnig = function() end })
check.truthy(refused.description:find('no event named "Pnig"', 1, true), refused.description)
check.truthy(refused.description:find("Ping, Changed", 1, true), "the events are named: " .. refused.description)
check.hr(0x80020006, host.connect, ctl, { Ping = function() end, [1] = function() end })
local pings = 0
local c = host.connect(ctl, { ping = function() pings = pings + 1 end, CHANGED = function() end })
ctl:Fire(3)
check.eq(pings, 3, "a handler named in another letter case")
c:disconnect()
local all = 0
c = host.connect(ctl, function() all = all + 1 end)
ctl:Fire(1)
check.eq(all, 2, "a function handler hears Ping and Changed")
c:disconnect()
host.destroy(ctl)
