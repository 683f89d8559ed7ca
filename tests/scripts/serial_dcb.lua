-- The device control block the control hands to SetCommState, read back from
-- the simulated device: line-format parsing, each setting's fields, settings
-- pushed to an open port, and a configuration the device refuses.

local E_FAIL = 0x80004005

local function eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
  end
end

local dev = host.serial.simulate("COM6:")
local s = host.create("serialctl.SerialControl")
s.PortNumber = 6

local function opened_dcb()
  s.Opened = true
  local dcb = dev:dcb()
  s.Opened = false
  return dcb
end

-- Fixed fields of every configuration.
local dcb = opened_dcb()
local fixed = {
  DCBlength = 28, fBinary = 1, fOutxDsrFlow = 0, fDsrSensitivity = 0, fTXContinueOnXoff = 0,
  fAbortOnError = 0, XonLim = 256, XoffLim = 256, XonChar = 0x11, XoffChar = 0x13, EofChar = 0x1A,
  EvtChar = 0, BaudRate = 9600, ByteSize = 8, Parity = 0, fParity = 0, StopBits = 0,
  fErrorChar = 0, ErrorChar = 0, fDtrControl = 0, fRtsControl = 0, fOutX = 0, fInX = 0, fNull = 0,
}
for field, want in pairs(fixed) do
  eq(dcb[field], want, "default " .. field)
end

-- Line formats, each applied after the previous one: fields that do not
-- convert leave the earlier values, except those converted before the failure.
local formats = {
  { "19200,e,7,2", { BaudRate = 19200, Parity = 2, fParity = 1, ByteSize = 7, StopBits = 2 } },
  { "38400,O,8,1", { BaudRate = 38400, Parity = 1, fParity = 1, ByteSize = 8, StopBits = 0 } },
  { "1200,m,5,1.5", { BaudRate = 1200, Parity = 3, fParity = 1, ByteSize = 5, StopBits = 1 } },
  { "2400,S,6,2", { BaudRate = 2400, Parity = 4, fParity = 1, ByteSize = 6, StopBits = 2 } },
  -- An unknown letter keeps the parity value but turns checking on; stop bits 3 keep the old value.
  { "4800,q,7,3", { BaudRate = 4800, Parity = 4, fParity = 1, ByteSize = 7, StopBits = 2 } },
  { "9600,n,8,1", { BaudRate = 9600, Parity = 0, fParity = 0, ByteSize = 8, StopBits = 0 } },
  -- Partial conversions.
  { "57600,e", { BaudRate = 57600, Parity = 0, fParity = 0, ByteSize = 8, StopBits = 0 } },
  { "300,e,7,x", { BaudRate = 300, Parity = 0, fParity = 0, ByteSize = 7, StopBits = 0 } },
  { "garbage", { BaudRate = 300, Parity = 0, fParity = 0, ByteSize = 7, StopBits = 0 } },
  { "99999999999,e,8,1", { BaudRate = 300, Parity = 0, fParity = 0, ByteSize = 7, StopBits = 0 } },
  { " 115200 , E , 8 , 1 ", { BaudRate = 115200, Parity = 2, fParity = 1, ByteSize = 8, StopBits = 0 } },
}
for _, f in ipairs(formats) do
  s.LineFormat = f[1]
  local got = opened_dcb()
  for field, want in pairs(f[2]) do
    eq(got[field], want, f[1] .. " " .. field)
  end
end

-- Parity replacement: on with parity checking and a nonzero byte only.
local replacement = {
  { "9600,e,8,1", "*", 1, 0x2A },
  { "9600,e,8,1", "", 0, 0 },
  { "9600,n,8,1", "*", 0, 0 },
}
for _, r in ipairs(replacement) do
  s.LineFormat = r[1]
  s.ParityErrorChar = r[2]
  local got = opened_dcb()
  eq(got.fErrorChar, r[3], r[1] .. " '" .. r[2] .. "' fErrorChar")
  eq(got.ErrorChar, r[4], r[1] .. " '" .. r[2] .. "' ErrorChar")
end
s.ParityErrorChar = "?"
s.LineFormat = "9600,n,8,1"

-- Flow control and RTS: XON/XOFF on either low bit, handshake on bit 1 alone.
local flows = {
  { 0, false, 0, 0, 0 }, { 0, true, 0, 0, 1 },
  { 1, false, 1, 0, 0 }, { 1, true, 1, 0, 1 },
  { 2, false, 1, 1, 2 }, { 2, true, 1, 1, 2 },
  { 3, false, 1, 1, 2 }, { 3, true, 1, 1, 2 },
}
for _, f in ipairs(flows) do
  s.FlowControl = f[1]
  s.AssertRts = f[2]
  local got = opened_dcb()
  local what = "FlowControl " .. f[1] .. " AssertRts " .. tostring(f[2])
  eq(got.fOutX, f[3], what .. " fOutX")
  eq(got.fInX, f[3], what .. " fInX")
  eq(got.fOutxCtsFlow, f[4], what .. " fOutxCtsFlow")
  eq(got.fRtsControl, f[5], what .. " fRtsControl")
end
s.FlowControl = 0
s.AssertRts = false

-- DTR and null discarding.
s.AssertDtr = true
s.DropNulls = true
dcb = opened_dcb()
eq(dcb.fDtrControl, 1, "AssertDtr fDtrControl")
eq(dcb.fNull, 1, "DropNulls fNull")
s.AssertDtr = false
s.DropNulls = false

-- A setting changed while open reaches the device at once.
s.Opened = true
local pushes = {
  { function() s.AssertDtr = true end, "fDtrControl", 1 },
  { function() s.AssertRts = true end, "fRtsControl", 1 },
  { function() s.FlowControl = 2 end, "fRtsControl", 2 },
  { function() s.DropNulls = true end, "fNull", 1 },
  { function() s.LineFormat = "4800,e,7,2" end, "BaudRate", 4800 },
  { function() s.ParityErrorChar = "#" end, "ErrorChar", 0x23 },
}
for i, p in ipairs(pushes) do
  p[1]()
  eq(dev:dcb()[p[2]], p[3], "pushed while open #" .. i)
end
eq(dev:state().dtr, true, "the DTR line follows AssertDtr")

-- The device refuses a change: E_FAIL, the port is closed, the value stays for the next open.
dev:fail("config")
eq(host.hr(function() s.LineFormat = "110,n,8,1" end), E_FAIL, "refused LineFormat")
eq(s.Opened, false, "port closed after the refusal")
eq(dev:state().open, false, "device closed after the refusal")
eq(s.LineFormat, "110,n,8,1", "refused value stays stored")
s.Opened = true
eq(dev:dcb().BaudRate, 110, "stored value used at the next open")
dev:fail("config")
eq(host.hr(function() s.FlowControl = 1 end), E_FAIL, "refused FlowControl")
eq(s.FlowControl, 1, "refused FlowControl stays stored")
eq(s.Opened, false, "closed after the second refusal")

-- The same settings while closed only store.
s.AssertDtr = false
eq(host.hr(function() s.AssertDtr = true end), 0, "AssertDtr while closed")

host.destroy(s)
print("serial_dcb: ok")
