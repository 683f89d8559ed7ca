-- Every byte value both ways, at 9600 and 115200 baud, on both ports: the
-- control's bytes reach the far end whole and in order, and the far end's
-- bytes reach the control's ReadData, both directions at once.
local vm = require("vm")

for _, port in ipairs(vm.ports) do
  local s = vm.control(port)
  s.Opened = true
  for _, baud in ipairs({ 9600, 115200 }) do
    local what = string.format("%s: bytes 0-255 both ways at %d baud", port.kind, baud)
    vm.test(what, function()
      s.LineFormat = baud .. ",n,8,1"
      s.ReceivedCount = 0
      vm.peer("discard", port.name)
      -- Twice over, the second time reversed, so a byte lost or doubled shows.
      local out = vm.ALL_BYTES .. vm.ALL_BYTES:reverse()
      local incoming = vm.ALL_BYTES:reverse() .. vm.ALL_BYTES
      s.WriteData = host.bytes(out)
      vm.send(port, incoming)
      local got = vm.receive(s, #incoming, 60000)
      local far, came = vm.recv(port, #out, 60000)
      far = far or came
      if got ~= incoming then error("to the control: " .. vm.diff(got, incoming)) end
      if far ~= out then error("to the far end: " .. vm.diff(far, out)) end
      local info = vm.ttyinfo(port.path)
      if info.speed ~= baud or info.bits ~= 8 or info.parity ~= "n" then
        error(string.format("the driver runs at %s %s%s", tostring(info.speed), tostring(info.bits), tostring(info.parity)))
      end
      vm.ok(what)
    end)
  end
  s.Opened = false
  host.destroy(s)
end
vm.skip("bytes paced at the line rate",
  "QEMU's 16550 and USB serial device pass bytes at the host's speed, whatever the baud rate")

vm.finish()
