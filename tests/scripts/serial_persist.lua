-- Persistence of the serial control's settings through its property map:
-- stream, property bag and storage round trips, the dirty flag, and the
-- properties that are not persisted.

local function eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
  end
end

local persisted = {
  PortNumber = 11, LineFormat = "57600,e,7,2", FlowControl = 3, AssertDtr = true, AssertRts = true,
  DropNulls = true, ParityErrorChar = "#", ReadLength = 12, ReadFormat = 1, ReceiveNotifyLevel = 4,
  SendNotifyLevel = 9,
}
local defaults = {
  PortNumber = 1, LineFormat = "9600,n,8,1", FlowControl = 0, AssertDtr = false, AssertRts = false,
  DropNulls = false, ParityErrorChar = "?", ReadLength = 0, ReadFormat = 0, ReceiveNotifyLevel = 0,
  SendNotifyLevel = 0,
}

local source = host.create("serialctl.SerialControl")
eq(host.dirty(source), false, "a new control is clean")
for name, value in pairs(persisted) do
  source[name] = value
end
eq(host.dirty(source), true, "changed settings make it dirty")
-- Not persisted: the break flag.
source.BreakActive = true

for _, kind in ipairs({ "stream", "bag", "storage" }) do
  local data = host.save(source, kind)
  eq(host.dirty(source), false, kind .. ": saving clears the dirty flag")
  source.ReadLength = 13
  eq(host.dirty(source), true, kind .. ": dirty again")
  source.ReadLength = persisted.ReadLength

  local target = host.create("serialctl.SerialControl")
  for name, want in pairs(defaults) do
    eq(target[name], want, kind .. ": default " .. name)
  end
  target.SendNotifyLevel = 77
  host.load(target, kind, data)
  eq(host.dirty(target), false, kind .. ": loading leaves the control clean")
  for name, want in pairs(persisted) do
    eq(target[name], want, kind .. ": " .. name .. " after loading")
  end
  eq(target.BreakActive, false, kind .. ": BreakActive is not persisted")
  eq(target.Opened, false, kind .. ": loading opens nothing")
  host.destroy(target)

  if kind == "bag" then
    for name, want in pairs(persisted) do
      assert(data[name] ~= nil, "bag holds " .. name)
    end
    eq(data.BreakActive, nil, "bag holds no BreakActive")
  end
end

-- A bag value outside its domain is refused and the load changes nothing.
local bag = host.save(source, "bag")
bag.FlowControl = 9
local target = host.create("serialctl.SerialControl")
local hr = host.hr(function() host.load(target, "bag", bag) end)
assert(hr ~= 0, "a bag with a bad value does not load")
for name, want in pairs(defaults) do
  eq(target[name], want, "after the refused load: " .. name)
end
host.destroy(target)

-- Loaded settings drive the device at the next open.
local dev = host.serial.simulate("COM11:")
target = host.create("serialctl.SerialControl")
host.load(target, "stream", host.save(source, "stream"))
target.Opened = true
local dcb = dev:dcb()
eq(dcb.BaudRate, 57600, "loaded line format")
eq(dcb.Parity, 2, "loaded parity")
eq(dcb.fRtsControl, 2, "loaded flow control")
eq(dcb.fDtrControl, 1, "loaded DTR")
eq(dcb.ErrorChar, 0x23, "loaded parity replacement")
target.Opened = false
host.destroy(target)
host.destroy(source)
print("serial_persist: ok")
