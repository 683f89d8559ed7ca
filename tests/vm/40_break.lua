-- A break from the far end on the 16550A (a Telnet BREAK on the chardev
-- socket, which QEMU turns into a break on the emulated line) reaches the control as
-- PortEvent PE_BREAK, with the bytes before and after it intact: in raw
-- mode (parity N) through the driver's counters, with parity checking (E)
-- through the driver's marks in the data.
local vm = require("vm")

local PE_BREAK = 1001

for _, port in ipairs({ vm.ports[1] }) do
  for _, format in ipairs({ "115200,n,8,1", "9600,e,8,1" }) do
    local what = string.format("%s: a break from the far end at %s", port.kind, format)
    vm.test(what, function()
      local s, events = vm.control(port, { LineFormat = format })
      s.Opened = true
      local before = vm.ttyinfo(port.path).brk
      vm.send(port, "ab")
      assert(vm.receive(s, 2, 20000) == "ab", "the bytes before the break did not come")
      vm.peer("break", port.name)
      local heard = host.wait(function() return events[PE_BREAK] end, 20000)
      local after = vm.ttyinfo(port.path).brk
      vm.send(port, "cd\255")
      local rest = vm.receive(s, 3, 20000)
      s.Opened = false
      host.destroy(s)
      if not heard then
        error(string.format("no PE_BREAK event (the driver counted %s breaks before, %s after)", tostring(before), tostring(after)))
      end
      if events[PE_BREAK] ~= 1 then error(events[PE_BREAK] .. " PE_BREAK events for one break") end
      -- The break itself is no data byte.
      if rest ~= "cd\255" then error("after the break: " .. vm.diff(rest, "cd\255")) end
      vm.ok(what)
    end)
  end
end

vm.skip("FTDI adapter: a break from the far end",
  "QEMU's FTDI device reports a break in a packet of status bytes alone, which the kernel's ftdi_sio ignores " ..
  "(it counts a break only with the NUL byte a real chip sends with it)")

vm.finish()
