-- The simulated device's :dcb() names every field of the DCB the driver was
-- given, the reserved ones too, so a script can check all 28 bytes.
local check = require("check")

local dev = host.serial.simulate("COM7:")
local s = host.create("serialctl.SerialControl")
s.PortNumber = 7
s.Opened = true
local dcb = dev:dcb()
s.Opened = false
host.destroy(s)

check.truthy(dcb, "SetCommState was called")
local fields = {
  "DCBlength", "BaudRate", "fBinary", "fParity", "fOutxCtsFlow", "fOutxDsrFlow", "fDtrControl",
  "fDsrSensitivity", "fTXContinueOnXoff", "fOutX", "fInX", "fErrorChar", "fNull", "fRtsControl",
  "fAbortOnError", "fDummy2", "wReserved", "XonLim", "XoffLim", "ByteSize", "Parity", "StopBits",
  "XonChar", "XoffChar", "ErrorChar", "EofChar", "EvtChar", "wReserved1",
}
check.cases(fields, function(field)
  check.eq(math.type(dcb[field]), "integer", field)
end)
-- The control leaves what it does not use at zero.
check.eq(dcb.fDummy2, 0, "fDummy2")
check.eq(dcb.wReserved, 0, "wReserved")
check.eq(dcb.wReserved1, 0, "wReserved1")

-- Nothing but the DCB's fields is listed.
local known = {}
for _, field in ipairs(fields) do known[field] = true end
for name in pairs(dcb) do
  check.truthy(known[name], "a DCB field: " .. tostring(name))
end
