-- A modem-status change from a real interrupt: the far end switches the
-- UART's chardev (QMP chardev-change) to a host serial device without
-- modem lines (a pseudo-terminal); the emulated 16550 then sees CTS, DSR
-- and carrier drop, sets its delta bits and raises the modem-status
-- interrupt, and the kernel's 8250 driver wakes the control's TIOCMIWAIT.
-- Bytes go on flowing through the new chardev. Last of the tests: QEMU
-- leaves the lines down.
local vm = require("vm")

local PE_CTS, PE_DSR, PE_CARRIER = 3, 4, 5
local port = vm.ports[1]

vm.test("16550A: CTS, DSR and carrier drop", function()
  local s = vm.control(port, { LineFormat = "115200,n,8,1" })
  local heard = {}
  host.connect(s, { PortEvent = function() heard[#heard + 1] = s.LastEventCode end })
  s.Opened = true
  -- QEMU's 16550 starts with the three lines up.
  assert(s.CtsLineOn and s.DsrLineOn and s.CarrierLineOn,
    string.format("before: CTS %s, DSR %s, carrier %s", tostring(s.CtsLineOn), tostring(s.DsrLineOn), tostring(s.CarrierLineOn)))
  -- No line changed yet: no line event either.
  host.pump(300)
  local early = table.concat(heard, " ")
  local counted = vm.ttyinfo(port.path)
  heard = {}
  vm.peer("lines-drop")
  -- One interrupt changes three lines: three PortEvents, posted in quick
  -- succession, each handler reading the latest code.
  local function lineEvents()
    local n = 0
    for _, c in ipairs(heard) do if c == PE_CTS or c == PE_DSR or c == PE_CARRIER then n = n + 1 end end
    return n
  end
  assert(host.wait(function() return lineEvents() >= 3 end, 30000),
    string.format("%d line events after the drop (codes heard: %s)", lineEvents(), table.concat(heard, " ")))
  host.pump(500)
  local after = vm.ttyinfo(port.path)
  assert(lineEvents() == 3, string.format("%d line events for three changes (codes heard: %s; the driver counted " ..
    "%d CTS, %d DSR, %d carrier changes)", lineEvents(), table.concat(heard, " "), after.ncts - counted.ncts,
    after.ndsr - counted.ndsr, after.ndcd - counted.ndcd))
  assert(not s.CtsLineOn and not s.DsrLineOn and not s.CarrierLineOn,
    string.format("after: CTS %s, DSR %s, carrier %s", tostring(s.CtsLineOn), tostring(s.DsrLineOn), tostring(s.CarrierLineOn)))
  assert(early == "", "events before any line changed: " .. early)
  local info = vm.ttyinfo(port.path)
  assert(info.cts == 0 and info.dsr == 0 and info.cd == 0, "the driver reads the lines up")
  vm.ok("16550A: CTS, DSR and carrier drop: three line events (codes read: " .. table.concat(heard, " ") .. "), the levels follow")

  -- The line still carries bytes, both ways, through the pseudo-terminal.
  vm.peer("discard", port.name)
  s.WriteData = host.bytes(vm.ALL_BYTES)
  local far, came = vm.recv(port, 256, 30000)
  vm.send(port, vm.ALL_BYTES)
  local got = vm.receive(s, 256, 30000)
  if (far or came) ~= vm.ALL_BYTES then error("to the far end: " .. vm.diff(far or came, vm.ALL_BYTES)) end
  if got ~= vm.ALL_BYTES then error("to the control: " .. vm.diff(got, vm.ALL_BYTES)) end
  s.Opened = false
  host.destroy(s)
  vm.ok("16550A: bytes 0-255 both ways after the chardev switch")
end)
vm.skip("16550A: CTS, DSR and carrier rise",
  "QEMU's 16550 reads its modem lines only from a host serial device, and a pseudo-terminal has none up; no chardev raises them again")
vm.skip("16550A: RTS and DTR to CTS and DSR in the UART's loopback mode",
  "QEMU's 16550 sets no modem-status change bits in loopback")
vm.skip("FTDI adapter: modem-status changes",
  "QEMU's FTDI device reports fixed lines and cannot switch its chardev")

vm.finish()
