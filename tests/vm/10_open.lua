-- Opening and closing, over and over, on the 16550A and on the FTDI adapter:
-- each open gives a handle and a working line, each close gives the port
-- back (a held port would fail the next open), and the driver's settings
-- follow the control's each time.
local vm = require("vm")

local CYCLES = 25

for _, port in ipairs(vm.ports) do
  vm.test(port.kind .. ": " .. CYCLES .. " open/close cycles", function()
    local s = vm.control(port)
    for i = 1, CYCLES do
      -- A different speed each time: the open sets the line afresh.
      local baud = (i % 2 == 0) and 9600 or 115200
      s.LineFormat = baud .. ",n,8,1"
      s.Opened = true
      assert(s.Opened == true, "cycle " .. i .. ": Opened reads false after the open")
      assert(s.PortHandle ~= -1, "cycle " .. i .. ": no handle while open")
      if i % 5 == 1 then
        local info = vm.ttyinfo(port.path)
        assert(info.speed == baud, string.format("cycle %d: the driver runs at %s, not %d", i, tostring(info.speed), baud))
        local byte = string.char(i)
        s.WriteData = host.bytes(byte)
        local back, came = vm.recv(port, 1, 20000)
        assert(back == byte, string.format("cycle %d: the far end got %q", i, back or came))
        vm.send(port, byte)
        local got = vm.receive(s, 1, 20000)
        assert(got == byte, string.format("cycle %d: received %q", i, got))
      end
      s.Opened = false
      assert(s.Opened == false and s.PortHandle == -1, "cycle " .. i .. ": still open after the close")
    end
    assert(host.hr(function() s.Opened = false end) == vm.SERIAL_E_NOTOPEN, "closing a closed port")
    host.destroy(s)
    vm.ok(port.kind .. ": " .. CYCLES .. " open/close cycles")
  end)
end

vm.finish()
