-- A serial port in a few lines: open it, send text, hear it come back.
-- (A simulated loopback plug stands in for the device; on a real port,
-- map it instead: host.serial.map("COM3:", "/dev/ttyUSB0").)
host.serial.simulate("COM3:", { loopback = true })
local s = host.create("serialctl.SerialControl")
s.PortNumber = 3                      -- COM3:, 1 to 16
s.LineFormat = "115200,n,8,1"         -- baud, parity, data bits, stop bits
s.ReceiveNotifyLevel = 5              -- PortEvent with code 2 once 5 bytes wait
local got = ""
host.connect(s, { PortEvent = function()
  if s.LastEventCode == 2 then got = got .. s.ReadData end
end })
s.Opened = true
s.WriteData = "hello"
host.wait(function() return got == "hello" end, 2000)
print("received:", got)
-- A value out of range raises an error carrying its code.
local hr = host.hr(function() s.PortNumber = 17 end)
print(string.format("PortNumber = 17: 0x%08X", hr))   -- 0x8E2901F5, SERIAL_E_BADVALUE
s.Opened = false
