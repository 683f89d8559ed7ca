-- The serial control's properties: construction defaults, value domains,
-- result codes with their error information, and the settings that a
-- closed or open port accepts.

local SERIAL_E_BADVALUE = 0x8E2901F5
local SERIAL_E_OPEN = 0x8E291F45
local SERIAL_E_NOTOPEN = 0x8E291F52
local PROGID = "serialctl.SerialControl.1"

local function eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
  end
end

-- The error a call raised (a table with hresult, description, source), or nil.
local function raised(fn)
  local ok, err = pcall(fn)
  if ok then return nil end
  return err
end

local dev = host.serial.simulate("COM5:")
local s = host.create("serialctl.SerialControl")

-- Construction defaults.
local defaults = {
  PortNumber = 1, LineFormat = "9600,n,8,1", FlowControl = 0, AssertDtr = false, AssertRts = false,
  DropNulls = false, ParityErrorChar = "?", ReadLength = 0, ReadFormat = 0, ReceiveNotifyLevel = 0,
  SendNotifyLevel = 0, LastEventCode = 0, PortHandle = -1, Opened = false, BreakActive = false,
  ReceivedCount = 0, PendingSendCount = 0, CarrierLineOn = false, CtsLineOn = false, DsrLineOn = false,
}
for name, want in pairs(defaults) do
  eq(s[name], want, "default " .. name)
end

-- Values outside a domain give SERIAL_E_BADVALUE without error information and change nothing.
local domains = {
  { "PortNumber", { 0, 17, -1, 1000 }, { 1, 9, 10, 16 } },
  { "FlowControl", { -1, 4, 100 }, { 0, 1, 2, 3 } },
  { "ReadLength", { -1, -100 }, { 0, 1, 4096 } },
  { "ReadFormat", { -1, 2, 3 }, { 0, 1 } },
  { "ReceiveNotifyLevel", { -1 }, { 0, 1, 100000 } },
  { "SendNotifyLevel", { -1 }, { 0, 1, 100000 } },
}
for _, d in ipairs(domains) do
  local name, bad, good = d[1], d[2], d[3]
  for _, v in ipairs(good) do
    s[name] = v
    eq(s[name], v, name .. " accepts " .. v)
  end
  local kept = s[name]
  for _, v in ipairs(bad) do
    local err = raised(function() s[name] = v end)
    eq(err and err.hresult, SERIAL_E_BADVALUE, name .. " refuses " .. v)
    eq(err.description, "", name .. " refusal carries no description")
    eq(s[name], kept, name .. " unchanged after refusing " .. v)
  end
end
s.ReadLength = 0
s.ReadFormat = 0
s.ReceiveNotifyLevel = 0
s.SendNotifyLevel = 0

-- ReceivedCount accepts only 0; PendingSendCount accepts anything and changes nothing.
eq(host.hr(function() s.ReceivedCount = 5 end), SERIAL_E_BADVALUE, "ReceivedCount := 5")
eq(host.hr(function() s.ReceivedCount = 0 end), 0, "ReceivedCount := 0")
eq(host.hr(function() s.PendingSendCount = 7 end), 0, "PendingSendCount := 7")
eq(s.PendingSendCount, 0, "PendingSendCount after writing it")

-- Use of a closed port: SERIAL_E_NOTOPEN with the port-not-open text and the ProgID as source.
for _, call in ipairs({
  { "Opened := false", function() s.Opened = false end },
  { "WriteData", function() s.WriteData = "x" end },
}) do
  local err = raised(call[2])
  eq(err and err.hresult, SERIAL_E_NOTOPEN, call[1] .. " while closed")
  eq(err.source, PROGID, call[1] .. " error source")
  eq(err.description, "The port is not open.", call[1] .. " error text")
end

-- Opening twice, and an open that fails: SERIAL_E_OPEN with their own texts.
s.PortNumber = 5
s.Opened = true
eq(s.Opened, true, "Opened after opening")
local handle = s.PortHandle
assert(handle ~= -1 and handle ~= 0, "PortHandle names the open device")
local err = raised(function() s.Opened = true end)
eq(err and err.hresult, SERIAL_E_OPEN, "Opened := true twice")
eq(err.description, "The port is already open.", "already-open text")
eq(err.source, PROGID, "already-open source")
s.Opened = false
eq(s.PortHandle, -1, "PortHandle after closing")

s.PortNumber = 14 -- nothing simulated or mapped there
err = raised(function() s.Opened = true end)
eq(err and err.hresult, SERIAL_E_OPEN, "open of a missing device")
eq(err.description, "The port could not be opened.", "open-failed text")
eq(s.Opened, false, "still closed after a failed open")

-- PortNumber changes while open touch nothing until the next open.
s.PortNumber = 5
s.Opened = true
handle = s.PortHandle
s.PortNumber = 16
eq(s.PortNumber, 16, "PortNumber 16 while open")
eq(s.PortHandle, handle, "the open device stays in use")
eq(dev:state().open, true, "COM5: still open")
s.Opened = false
local dev16 = host.serial.simulate("COM16:")
s.Opened = true
eq(dev16:state().open, true, "the next open uses COM16:")
eq(dev:opens(), 2, "COM5: was not opened again")
s.Opened = false
s.PortNumber = 5

-- Booleans: any nonzero VARIANT_BOOL is true, getters give -1/0 (true/false).
for _, name in ipairs({ "AssertDtr", "AssertRts", "DropNulls", "BreakActive" }) do
  s[name] = host.bool(2)
  eq(s[name], true, name .. " := 2")
  local _, vt = host.getv(s, name)
  eq(vt, 11, name .. " reads as VT_BOOL")
  s[name] = host.bool(0)
  eq(s[name], false, name .. " := 0")
  s[name] = host.bool(0x100)
  eq(s[name], true, name .. " := 0x100")
  s[name] = false
end

-- ParityErrorChar: the first character through the ANSI code page; empty or null text is byte 0.
local chars = {
  { "*", "*" }, { "AB", "A" }, { "", "" }, { "\u{E9}", "\u{E9}" }, { "\u{20AC}", "\u{20AC}" },
  { "\u{3A9}", "?" }, { "\u{81}", "\u{81}" },
}
for _, c in ipairs(chars) do
  s.ParityErrorChar = c[1]
  eq(s.ParityErrorChar, c[2], "ParityErrorChar := " .. c[1])
end
s.ParityErrorChar = host.nullbstr
eq(s.ParityErrorChar, "", "ParityErrorChar := null text")

-- LineFormat reads back exactly as written, also text that does not parse.
for _, text in ipairs({ "19200,e,7,2", "nonsense", "", "115200 , O , 8 , 1.5 trailing" }) do
  s.LineFormat = text
  eq(s.LineFormat, text, "LineFormat := " .. text)
end
s.LineFormat = host.nullbstr
eq(s.LineFormat, "", "LineFormat := null text")

-- Modem lines read the device while open, and false when closed.
s.LineFormat = "9600,n,8,1"
s.Opened = true
dev:lines({ cts = true, dsr = true, carrier = true })
host.pump(50)
eq(s.CtsLineOn, true, "CtsLineOn")
eq(s.DsrLineOn, true, "DsrLineOn")
eq(s.CarrierLineOn, true, "CarrierLineOn")
dev:lines({ cts = false, dsr = true, carrier = false })
host.pump(50)
eq(s.CtsLineOn, false, "CtsLineOn after the line dropped")
eq(s.CarrierLineOn, false, "CarrierLineOn after the line dropped")
s.Opened = false
eq(s.DsrLineOn, false, "DsrLineOn while closed")

-- WriteData with a type that carries no bytes queues nothing and is no error.
s.Opened = true
dev:take()
local noBytes = { { "integer", 42 }, { "real", 1.5 }, { "empty", host.empty }, { "null", host.null },
  { "boolean", true }, { "2-byte integer", host.i2(7) } }
for _, v in ipairs(noBytes) do
  eq(host.hr(function() s.WriteData = v[2] end), 0, "WriteData with " .. v[1])
end
host.pump(50)
eq(dev:written(), "", "nothing was sent")
s.Opened = false

-- BreakActive while closed: accepted, kept, and the line carries no break after opening.
s.BreakActive = true
eq(s.BreakActive, true, "BreakActive while closed")
s.Opened = true
eq(dev:state().breaking, false, "no break on the line after opening")
s.BreakActive = false
s.Opened = false

eq(host.can_unload("serialctl"), 1, "a live control keeps the server loaded")
host.destroy(s)
collectgarbage()
eq(host.can_unload("serialctl"), 0, "no control left: DllCanUnloadNow answers S_OK")
print("serial_properties: ok")
