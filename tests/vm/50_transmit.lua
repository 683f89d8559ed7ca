-- The transmitter-empty wait after each write, and the pump that rests on
-- it (WriteData sends one byte per transmitter-empty): a lone byte written
-- after the last one left goes out too, many bytes go out whole and in
-- order, and when the send queue runs dry the driver holds nothing more.
local vm = require("vm")

local PE_SEND_LEVEL = 1

for _, port in ipairs(vm.ports) do
  vm.test(port.kind .. ": each lone write is sent", function()
    local s = vm.control(port, { LineFormat = "115200,n,8,1" })
    s.Opened = true
    vm.peer("discard", port.name)
    -- A pump that missed one transmitter-empty would keep the next byte.
    for i = 1, 12 do
      local byte = string.char(0x40 + i)
      s.WriteData = host.bytes(byte)
      local far, came = vm.recv(port, 1, 20000)
      if far ~= byte then error(string.format("write %d: the far end got %q", i, far or came)) end
    end
    assert(s.PendingSendCount == 0, "PendingSendCount " .. s.PendingSendCount)
    s.Opened = false
    host.destroy(s)
    vm.ok(port.kind .. ": each lone write is sent")
  end)

  vm.test(port.kind .. ": the pump to the far end", function()
    local s, events = vm.control(port, { LineFormat = "115200,n,8,1", SendNotifyLevel = 1 })
    s.Opened = true
    vm.peer("discard", port.name)
    local n = 2000
    local t = {}
    for i = 0, n - 1 do t[#t + 1] = string.char((i * 7) % 256) end
    local block = table.concat(t)
    local started = host.time()
    s.WriteData = host.bytes(block)
    local far, came = vm.recv(port, n, 120000)
    local elapsed = host.time() - started
    far = far or came
    if far ~= block then error("at the far end: " .. vm.diff(far, block)) end
    if not host.wait(function() return events[PE_SEND_LEVEL] end, 20000) then
      error("no PE_SEND_LEVEL once the queue ran dry")
    end
    assert(s.PendingSendCount == 0, "PendingSendCount " .. s.PendingSendCount)
    local info = vm.ttyinfo(port.path)
    if info.outq ~= 0 then error("the driver still holds " .. tostring(info.outq) .. " bytes") end
    if port.name == "uart" and info.temt ~= 1 then error("the UART's transmitter is not empty") end
    s.Opened = false
    host.destroy(s)
    vm.ok(string.format("%s: the pump to the far end, %d bytes in order (%.0f bytes/s)", port.kind, n, n * 1000 / elapsed))
  end)
end
vm.skip("FTDI adapter: the transmitter-empty register",
  "QEMU's FTDI device never sets the transmitter-empty bit in its status bytes, so ftdi_sio's TIOCSERGETLSR always reads busy " ..
  "and the wait ends in tcdrain")
vm.skip("the pump's rate against the line rate",
  "QEMU's 16550 and FTDI device do not pace bytes at the baud rate")

vm.finish()
