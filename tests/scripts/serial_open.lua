-- Opening and closing the port: each failing step leaves the device closed
-- and the control closed, a busy device is retried until it opens, Close
-- stops the reader thread and keeps unread bytes.

local SERIAL_E_OPEN = 0x8E291F45

local function eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
  end
end

local dev = host.serial.simulate("COM3:")
local s = host.create("serialctl.SerialControl")
s.PortNumber = 3
local events = 0
host.connect(s, { PortEvent = function() events = events + 1 end })

-- Open configures the device: all line events, queues purged, zero time-outs.
s.Opened = true
local st = dev:state()
eq(st.open, true, "device open")
eq(st.mask, 0x1FF, "event mask")
assert(st.purged >= 1, "queues purged at open")
eq(st.purge_flags, 15, "both queues aborted and cleared")
s.Opened = false
eq(dev:state().open, false, "device closed by Opened := false")

-- Failing steps: creation (fault 68), configuration (2), event mask (8),
-- time-outs (11). Each leaves everything closed and a later open working.
local steps = {
  { "open", 2, false }, { "open", 31, false },
  { "config", 31, true }, { "mask", 31, true }, { "timeouts", 31, true },
}
for _, step in ipairs(steps) do
  local opensBefore = dev:opens()
  dev:fail(step[1], step[2])
  eq(host.hr(function() s.Opened = true end), SERIAL_E_OPEN, "failing " .. step[1])
  eq(s.Opened, false, step[1] .. ": control closed")
  eq(s.PortHandle, -1, step[1] .. ": no handle")
  eq(dev:state().open, false, step[1] .. ": device closed again")
  eq(dev:opens(), opensBefore + (step[3] and 1 or 0), step[1] .. ": times opened")
  s.Opened = true
  eq(dev:state().open, true, "open after failing " .. step[1])
  s.Opened = false
end

-- A busy device is retried, one second apart, until it opens.
dev:busy("open", 2)
local started = host.time()
s.Opened = true
local took = host.time() - started
eq(s.Opened, true, "busy device opened in the end")
assert(took >= 1900, "two retries take two pauses of a second, took " .. took .. " ms")
s.Opened = false

-- Busy reads and writes are retried too; nothing is lost.
s.Opened = true
dev:busy("read", 2)
dev:feed("late")
assert(host.wait(function() return s.ReceivedCount == 4 end, 3000), "busy read delivered")
eq(s.ReadData, "late", "bytes of the busy read")
dev:busy("write", 2)
s.WriteData = "out"
assert(host.wait(function() return dev:written() == "out" end, 3000), "busy write delivered")
s.Opened = false
dev:take()

-- Close keeps unread bytes, readable while closed and after reopening.
s.Opened = true
dev:feed("keep")
assert(host.wait(function() return s.ReceivedCount == 4 end, 2000), "bytes queued")
s.Opened = false
eq(s.ReceivedCount, 4, "unread bytes survive Close")
s.Opened = true
dev:feed("!")
assert(host.wait(function() return s.ReceivedCount == 5 end, 2000), "more bytes after reopening")
eq(s.ReadData, "keep!", "bytes of both openings, in order")
s.Opened = false

-- After Close the reader thread is gone: line activity of a later device
-- session reaches the control only once it is opened again.
s.ReceiveNotifyLevel = 1
events = 0
for i = 1, 20 do
  s.Opened = true
  dev:feed("x")
  assert(host.wait(function() return s.ReceivedCount == i end, 2000), "cycle " .. i)
  s.Opened = false
end
host.pump(50)
eq(events, 20, "one PortEvent per cycle")
eq(s.ReadData, string.rep("x", 20), "one byte per cycle")

-- Messages posted before the close still fire PortEvent after it.
events = 0
s.Opened = true
dev:feed("z")
host.sleep(100)
s.Opened = false
host.pump(50)
eq(events, 1, "event posted before the close still fires")

host.destroy(s)
print("serial_open: ok")
