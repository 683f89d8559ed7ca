-- The line settings as the guest's drivers hold them (TCGETS2, through
-- tests/vm/ttyinfo.c) after the control set them: speed (a rate without a
-- termios constant as BOTHER), data bits, parity, stop bits, RTS/CTS
-- handshake and CLOCAL, set while the port is open and before an open; and
-- the 16550's DTR and RTS outputs.
local vm = require("vm")

local common = {
  { "9600,n,8,1", 9600, 8, "n", 1 },
  { "19200,e,7,1", 19200, 7, "e", 1 },
  { "38400,o,7,2", 38400, 7, "o", 2 },
  { "57600,m,8,1", 57600, 8, "m", 1 },
  { "115200,s,8,2", 115200, 8, "s", 2 },
  -- 1.5 stop bits exist with 5 data bits only; Linux sends them for CSTOPB.
  { "1200,n,5,1.5", 1200, 5, "n", 2 },
  -- MIDI's rate has no termios constant.
  { "31250,n,8,1", 31250, 8, "n", 1 },
}
local only = {
  uart = { { "2400,e,6,1", 2400, 6, "e", 1 } },
  -- The adapter's clock makes rates above the 16550's 115200, exactly.
  usb = { { "250000,n,8,1", 250000, 8, "n", 1 }, { "230400,o,8,1", 230400, 8, "o", 1 },
          { "3000000,n,8,1", 3000000, 8, "n", 1 } },
}

local function expect(port, what, want)
  local info = vm.ttyinfo(port.path)
  local wrong = {}
  for k, v in pairs(want) do
    if info[k] ~= v then wrong[#wrong + 1] = string.format("%s=%s (want %s)", k, tostring(info[k]), tostring(v)) end
  end
  table.sort(wrong)
  if #wrong > 0 then error(what .. ": the driver has " .. table.concat(wrong, " "), 2) end
end

-- The output lines first, before any other opener has raised them.
vm.test("16550A: DTR and RTS follow the control", function()
  local port = vm.ports[1]
  local s = vm.control(port)
  s.Opened = true
  local steps = {
    { "AssertDtr", false, "DTR", false }, { "AssertRts", false, "RTS", false },
    { "AssertDtr", true, "DTR", true }, { "AssertDtr", false, "DTR", false },
    { "AssertRts", true, "RTS", true }, { "AssertRts", false, "RTS", false },
  }
  for _, step in ipairs(steps) do
    s[step[1]] = step[2]
    local lines = vm.uartLines(1)
    if (lines[step[3]] or false) ~= step[4] then
      error(string.format("%s = %s: the driver has %s %s", step[1], tostring(step[2]), step[3], lines[step[3]] and "on" or "off"))
    end
  end
  s.Opened = false
  host.destroy(s)
  vm.ok("16550A: DTR and RTS follow the control")
end)
vm.skip("FTDI adapter: DTR and RTS",
  "QEMU's FTDI device passes its output lines nowhere, and the guest shows them only to another opener of the tty, whose open raises both")

for _, port in ipairs(vm.ports) do
  local cases = {}
  for _, c in ipairs(common) do cases[#cases + 1] = c end
  for _, c in ipairs(only[port.name]) do cases[#cases + 1] = c end

  vm.test(port.kind .. ": line formats while open", function()
    local s = vm.control(port)
    s.Opened = true
    for _, c in ipairs(cases) do
      s.LineFormat = c[1]
      assert(s.Opened, c[1] .. ": the port closed")
      expect(port, c[1], { speed = c[2], bits = c[3], parity = c[4], stop = c[5], clocal = 1 })
    end
    s.Opened = false
    host.destroy(s)
    vm.ok(port.kind .. ": line formats while open (" .. #cases .. " formats)")
  end)

  vm.test(port.kind .. ": settings made before the open", function()
    for _, c in ipairs({ cases[3], cases[#cases] }) do
      local s = vm.control(port, { LineFormat = c[1], FlowControl = 2 })
      s.Opened = true
      expect(port, c[1] .. " opened", { speed = c[2], bits = c[3], parity = c[4], stop = c[5], crtscts = 1 })
      s.Opened = false
      host.destroy(s)
    end
    vm.ok(port.kind .. ": settings made before the open")
  end)

  vm.test(port.kind .. ": RTS/CTS handshake while open", function()
    local s = vm.control(port)
    s.Opened = true
    for _, flow in ipairs({ 2, 0, 3, 1 }) do
      s.FlowControl = flow
      expect(port, "FlowControl = " .. flow, { crtscts = flow >= 2 and 1 or 0 })
    end
    s.Opened = false
    host.destroy(s)
    vm.ok(port.kind .. ": RTS/CTS handshake while open")
  end)
end

-- A line the driver takes without making it (the 16550's clock gives no
-- 250000; ftdi_sio has no 6 data bits and keeps the old ones, both
-- answering the call with success) is refused: the put fails, the port
-- closes as after any refused setting, and the driver keeps the line it had.
local cannot = {
  uart = { "250000,n,8,1", "921600,n,8,1" },
  usb = { "9600,n,6,1", "9600,e,6,2" },
}
for _, port in ipairs(vm.ports) do
  vm.test(port.kind .. ": a line the driver cannot make is refused", function()
    for _, format in ipairs(cannot[port.name]) do
      local s = vm.control(port, { LineFormat = "19200,n,8,1" })
      s.Opened = true
      local ok = pcall(function() s.LineFormat = format end)
      assert(not ok, format .. ": the put succeeded")
      assert(not s.Opened, format .. ": the port stayed open on a line it does not have")
      expect(port, format .. " refused", { speed = 19200, bits = 8, parity = "n" })
      host.destroy(s)
    end
    vm.ok(port.kind .. ": a line the driver cannot make is refused (" .. #cannot[port.name] .. " formats)")
  end)
end

vm.finish()
