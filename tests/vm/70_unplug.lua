-- The FTDI adapter unplugged (QMP device_del) while bytes flow both ways:
-- the control reports PE_DEVICE_LOST (the handlers of receive events
-- posted just before it read it too, as LastEventCode is the latest code),
-- the port is closed as Opened := false would close it, the bytes not sent are still counted, what arrived
-- before is intact, and calls answer as on a closed port. Re-plugged
-- (device_add), the adapter comes back under its old name — the control
-- let the dead node go — and the port opens and works again.
local vm = require("vm")

local PE_DEVICE_LOST = 1011
local port = vm.ports[2]

local function exists(path)
  local f = io.open(path)
  if f then f:close() end
  return f ~= nil
end

vm.test("FTDI adapter: unplugged while data flows both ways, re-plugged", function()
  local s = vm.control(port, { LineFormat = "115200,n,8,1", ReceiveNotifyLevel = 1 })
  local codes, openInHandler, received = {}, {}, {}
  host.connect(s, { PortEvent = function()
    local code = s.LastEventCode
    codes[#codes + 1] = code
    openInHandler[#openInHandler + 1] = s.Opened
    -- Read on every event: a handler reads the latest code, and a line
    -- event posted just after a receive event hides its code 2.
    local data = s.ReadData
    if type(data) == "table" then
      for i = 1, data.n do received[#received + 1] = string.char(data[i]) end
    end
  end })
  s.Opened = true
  vm.peer("discard", port.name)

  -- Both ways at once: the far end streams, the control's pump sends.
  local t = {}
  for i = 0, 49999 do t[#t + 1] = string.char((i * 7) % 256) end
  local out = table.concat(t)
  vm.peer("stream", port.name, "start")
  s.WriteData = host.bytes(out)
  assert(host.wait(function() return #received >= 2000 end, 60000), "the far end's bytes did not come")
  assert(host.wait(function() return s.PendingSendCount < #out - 20 end, 60000), "the pump did not start")

  vm.peer("unplug")
  local heard = host.wait(function()
    for _, c in ipairs(codes) do if c == PE_DEVICE_LOST then return true end end
  end, 30000)
  local sent = tonumber(vm.peer("stream", port.name, "stop"))
  assert(heard, "no PE_DEVICE_LOST after the unplug (Opened reads " .. tostring(s.Opened) .. ")")
  -- Events posted before the loss are still delivered after it, and each
  -- handler reads the latest code: every one that read the loss found the
  -- port closed, and once the queue is drained no event follows.
  local losses = 0
  local seen, quiet = -1, false
  for _ = 1, 60 do
    seen = #codes
    host.pump(500)
    if #codes == seen then quiet = true; break end
  end
  assert(quiet, "events kept coming after the loss")
  host.pump(1000)
  assert(#codes == seen, (#codes - seen) .. " events after the queue was drained")
  for i, c in ipairs(codes) do
    if c == PE_DEVICE_LOST then
      losses = losses + 1
      assert(openInHandler[i] == false, "a handler read PE_DEVICE_LOST with the port still open")
    end
  end
  assert(codes[#codes] == PE_DEVICE_LOST, "the last event read " .. codes[#codes])
  assert(s.LastEventCode == PE_DEVICE_LOST, "LastEventCode " .. s.LastEventCode)
  assert(s.Opened == false and s.PortHandle == -1, "the port is not closed")

  -- Nothing lost or changed before the loss: the far end's bytes are a
  -- prefix of its stream, ours a prefix of what we wrote.
  local got = table.concat(received)
  for i = 1, #got do
    if got:byte(i) ~= (i - 1) % 255 then
      error(string.format("received byte %d is %02X, want %02X", i - 1, got:byte(i), (i - 1) % 255))
    end
  end
  local far = vm.unhex(vm.peer("recv", port.name, "all", 500))
  local pending = s.PendingSendCount
  if out:sub(1, #far) ~= far then error("at the far end: " .. vm.diff(far, out:sub(1, #far))) end
  assert(pending > 0, "no unsent bytes counted")
  -- What left the control and never reached the far end died in the
  -- adapter's buffers.
  assert(#far <= #out - pending, string.format("the far end has %d bytes, more than the %d the control sent", #far, #out - pending))
  assert(host.hr(function() s.WriteData = "more" end) == vm.SERIAL_E_NOTOPEN, "WriteData after the loss")
  assert(host.hr(function() s.Opened = false end) == vm.SERIAL_E_NOTOPEN, "Opened := false after the loss")
  assert(s.PendingSendCount == pending, "PendingSendCount changed after the loss")
  vm.ok(string.format("FTDI adapter: unplugged while data flows both ways (%d bytes in, %d out, %d unsent; " ..
    "the far end had sent %d; %d handlers read PE_DEVICE_LOST)", #got, #far, pending, sent, losses))

  -- Re-plugged: the same name, and a working port.
  assert(not exists(port.path), port.path .. " is still there after the unplug")
  vm.peer("plug")
  assert(host.wait(function() return exists(port.path) end, 60000), port.path .. " did not come back (a dead node held elsewhere?)")
  received = {}
  local before = #codes
  s.Opened = true
  assert(s.PendingSendCount == 0, "the new open starts with " .. s.PendingSendCount .. " bytes queued")
  vm.peer("discard", port.name)
  s.WriteData = host.bytes("\0\255again")
  local back, came = vm.recv(port, 7, 20000)
  if back ~= "\0\255again" then error("after the re-plug the far end got " .. vm.hex(back or came)) end
  -- What the far end sent while the adapter was gone may come first.
  vm.send(port, "\255fresh")
  if not host.wait(function() return table.concat(received):sub(-6) == "\255fresh" end, 60000) then
    local all = table.concat(received)
    error(string.format("after the re-plug the control did not receive the far end's bytes: %d bytes, ending %s " ..
      "(Opened %s, %d bytes waiting, ReceiveNotifyLevel %d, codes heard since the open: %s)",
      #all, vm.hex(all:sub(-16)), tostring(s.Opened), s.ReceivedCount, s.ReceiveNotifyLevel,
      table.concat(codes, " ", before + 1)))
  end
  s.Opened = false
  host.destroy(s)
  vm.ok("FTDI adapter: re-plugged under its old name, opened again, bytes both ways")
end)

vm.finish()
