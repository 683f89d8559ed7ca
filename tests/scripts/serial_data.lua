-- Data and events through the simulated device: reading as text and as a
-- byte array, ReadLength, the receive threshold, end-of-file splitting, line
-- events and errors, the transmit pump with break and PE_SEND_LEVEL.

local function eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
  end
end

local dev = host.serial.simulate("COM4:")
local s = host.create("serialctl.SerialControl")
s.PortNumber = 4

-- Every PortEvent, with the event code the handler read.
local codes = {}
host.connect(s, { PortEvent = function() codes[#codes + 1] = s.LastEventCode end })
local function settle(n, what)
  assert(host.wait(function() return #codes >= n end, 3000), what .. ": " .. n .. " events expected, saw " .. #codes)
  host.pump(30)
  eq(#codes, n, what .. ": number of events")
end
-- Drains events still queued from earlier steps, then forgets them.
local function reset()
  host.pump(50)
  codes = {}
end

s.Opened = true

-- Text: every byte one character through the ANSI code page, binary bytes included.
local all = {}
for b = 0, 255 do all[#all + 1] = string.char(b) end
all = table.concat(all)
dev:feed(all)
assert(host.wait(function() return s.ReceivedCount == 256 end, 2000), "256 bytes queued")
local text = s.ReadData
eq(utf8.len(text), 256, "one character per byte")
eq(s.ReceivedCount, 0, "ReadData empties the queue")
-- Back to bytes: the text written out is the same 256 bytes.
s.WriteData = text
assert(host.wait(function() return #dev:written() == 256 end, 2000), "256 bytes sent")
eq(dev:take(), all, "text round trip keeps every byte")
host.pump(50)
eq(#codes, 1, "the end-of-file byte among the 256 was announced")
eq(codes[1], 7, "as PE_END_OF_FILE")

-- Byte format: an array of VT_UI1 variants in a VARIANT array, 0-based.
s.ReadFormat = 1
dev:feed("\0\1\255A")
assert(host.wait(function() return s.ReceivedCount == 4 end, 2000), "4 bytes queued")
local v, vt = host.getv(s, "ReadData")
eq(vt, 0x200C, "VT_ARRAY | VT_VARIANT")
eq(v.n, 4, "four elements")
eq(v[1], 0, "first byte")
eq(v[2], 1, "second byte")
eq(v[3], 255, "third byte")
eq(v[4], 65, "fourth byte")
-- Nothing queued: an array of 0 elements.
v, vt = host.getv(s, "ReadData")
eq(vt, 0x200C, "empty read is still an array")
eq(v.n, 0, "no elements")

-- Byte arrays are written as they are.
s.WriteData = host.bytes("\0\1\2\255")
assert(host.wait(function() return #dev:written() == 4 end, 2000), "bytes sent")
eq(dev:take(), "\0\1\2\255", "byte array written")

-- ReadLength: nothing is taken until that many bytes are queued.
s.ReadFormat = 0
s.ReadLength = 4
dev:feed("abc")
assert(host.wait(function() return s.ReceivedCount == 3 end, 2000), "3 bytes queued")
eq(s.ReadData, "", "short queue reads as empty text")
eq(s.ReceivedCount, 3, "and keeps the bytes")
s.ReadFormat = 1
eq(s.ReadData, nil, "short queue in byte format writes nothing")
s.ReadFormat = 0
dev:feed("defgh")
assert(host.wait(function() return s.ReceivedCount == 8 end, 2000), "8 bytes queued")
eq(s.ReadData, "abcd", "the first four")
eq(s.ReadData, "efgh", "the next four")
eq(s.ReceivedCount, 0, "queue empty")
s.ReadLength = 0

-- Receive threshold: level 0 never announces data; level 5 announces from 5 bytes on, every arrival.
reset()
s.ReceiveNotifyLevel = 0
dev:feed("xyz")
assert(host.wait(function() return s.ReceivedCount == 3 end, 2000), "bytes without threshold")
host.pump(50)
eq(#codes, 0, "no event at level 0")
s.ReceivedCount = 0
s.ReceiveNotifyLevel = 5
dev:feed("123")
assert(host.wait(function() return s.ReceivedCount == 3 end, 2000), "3 below the level")
host.pump(50)
eq(#codes, 0, "below the level: no event")
dev:feed("456")
settle(1, "level reached")
eq(codes[1], 2, "PE_RECEIVE_LEVEL")
dev:feed("7")
settle(2, "still above the level")
eq(codes[2], 2, "PE_RECEIVE_LEVEL again")
eq(s.ReadData, "1234567", "all bytes in order")

-- End-of-file byte: queued with the bytes before it, then PE_END_OF_FILE.
reset()
s.ReceiveNotifyLevel = 0
dev:feed("\26X\26Y")
settle(2, "two end-of-file bytes")
eq(codes[1], 7, "PE_END_OF_FILE")
eq(codes[2], 7, "PE_END_OF_FILE again")
eq(s.ReadData, "\26X\26Y", "four bytes, in order")
-- With a threshold of 3: AB^Z reaches it (code 2), then code 7, then C (code 2 again).
reset()
s.ReceiveNotifyLevel = 3
dev:feed("AB\26C")
settle(3, "split read")
eq(codes[3], 2, "the last announcement is the data after the end-of-file byte")
eq(s.ReadData, "AB\26C", "split read keeps every byte")
reset()
dev:feed("ABC\26")
settle(2, "end-of-file byte last")
eq(codes[2], 7, "end-of-file announced after the data")
s.ReceivedCount = 0
s.ReceiveNotifyLevel = 0

-- Line events, one at a time.
local lineEvents = {
  { function() dev:lines({ cts = true }) end, 3 },
  { function() dev:lines({ dsr = true }) end, 4 },
  { function() dev:lines({ carrier = true }) end, 5 },
  { function() dev:lines({ ring = true }) end, 6 },
  { function() dev:send_break() end, 1001 },
}
for i, e in ipairs(lineEvents) do
  reset()
  e[1]()
  settle(1, "line event " .. i)
  eq(codes[1], e[2], "line event code " .. i)
end

-- Line errors: one event per flag; all handlers read the last code of the wait.
local errors = {
  { { "frame" }, 1004 }, { { "overrun" }, 1006 }, { { "rxover" }, 1008 }, { { "parity" }, 1009 },
  { { "txfull" }, 1010 },
  { { "frame", "overrun" }, 1006 },
  { { "txfull", "frame", "parity" }, 1010 },
  { { "frame", "overrun", "rxover", "parity", "txfull" }, 1010 },
}
for _, e in ipairs(errors) do
  reset()
  dev:line_error(table.unpack(e[1]))
  local what = table.concat(e[1], "+")
  settle(#e[1], what)
  for i = 1, #e[1] do eq(codes[i], e[2], what .. " code " .. i) end
end

-- Transmit pump: PE_SEND_LEVEL once per crossing of the level.
reset()
dev:take()
s.SendNotifyLevel = 3
s.WriteData = "12345"
assert(host.wait(function() return #dev:written() == 5 end, 2000), "five bytes sent")
settle(1, "send level")
eq(codes[1], 1, "PE_SEND_LEVEL")
eq(s.PendingSendCount, 0, "send queue drained")
s.WriteData = "67"
assert(host.wait(function() return #dev:written() == 7 end, 2000), "two more sent")
host.pump(50)
eq(#codes, 1, "a queue that never held the level does not cross it")
s.WriteData = "abc"
assert(host.wait(function() return #dev:written() == 10 end, 2000), "three more sent")
settle(2, "the next crossing")
eq(dev:take(), "1234567abc", "bytes in order")
s.SendNotifyLevel = 0

-- Break: the pump pauses; clearing the break does not restart it, the next WriteData does.
reset()
s.BreakActive = true
eq(dev:state().breaking, true, "break on the line")
s.WriteData = "hold"
host.pump(100)
eq(dev:written(), "", "nothing sent during the break")
eq(s.PendingSendCount, 4, "bytes wait in the send queue")
s.BreakActive = false
eq(dev:state().breaking, false, "break cleared")
host.pump(100)
eq(dev:written(), "", "clearing the break does not restart the pump")
s.WriteData = "!"
assert(host.wait(function() return #dev:written() == 5 end, 2000), "pump resumed")
eq(dev:take(), "hold!", "queued bytes sent in order")

s.Opened = false

-- A break set while a byte is on the line: the transmitter empties, so the
-- next WriteData after the break restarts the pump.
local slow = host.serial.simulate("COM9:", { timing = true })
s.PortNumber = 9
s.LineFormat = "300,n,8,1"
s.Opened = true
s.WriteData = "abcdef"
s.BreakActive = true
host.pump(300)
s.BreakActive = false
local sent = #slow:written()
assert(sent < 6, "the break held some bytes back")
s.WriteData = "g"
assert(host.wait(function() return #slow:written() == 7 end, 3000),
  "all bytes sent after the break, saw " .. #slow:written())
eq(slow:take(), "abcdefg", "in order")
s.Opened = false

host.destroy(s)
print("serial_data: ok")
