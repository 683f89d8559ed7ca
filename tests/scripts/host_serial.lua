-- host.serial: simulated devices, mappings and pseudo-terminals are usable
-- from a script (the serial control's own scripts drive them fully).
local check = require("check")

-- A simulated device starts closed, unconfigured and silent.
local dev = host.serial.simulate("COM5:", { loopback = true })
local st = dev:state()
check.eq(st.open, false, "closed")
check.eq(st.in_queue, 0, "nothing received")
check.eq(st.out_queue, 0, "nothing to send")
check.eq(dev:dcb(), nil, "no configuration before SetCommState")
check.eq(dev:opens(), 0, "never opened")
check.eq(dev:written(), "", "nothing written")
check.eq(dev:take(), "", "nothing to take")

-- Script-side line activity is accepted while nobody has the device open.
dev:feed("abc")
dev:lines { cts = true, dsr = false, ring = false, carrier = true }
check.eq(dev:state().cts, true, "CTS set by the script")
check.eq(dev:state().carrier, true, "carrier set by the script")
dev:line_error("frame", "overrun")
dev:send_break()
dev:busy("open", 2)
dev:fail("config")
dev:fail("read", 5)

-- Misuse names what is wrong.
check.raises("unknown operation", dev.busy, dev, "fly", 1)
check.raises("busy counts exist for open, read and write only", dev.busy, dev, "config", 1)
check.raises("frame, overrun, rxover, parity, txfull or break", dev.line_error, dev, "smoke")
check.raises("not a device name", host.serial.simulate, "LPT1")
check.raises("not a device name", host.serial.map, "nonsense", "/dev/null")

dev:unplug()
check.eq(dev:state().unplugged, true, "unplugged")

-- A pseudo-terminal pair: the script holds the far end, the slave path is
-- what a device name can be mapped to.
local pty = host.serial.pty()
check.truthy(pty.path:find("^/dev/pts/"), "slave path: " .. pty.path)
host.serial.map("COM6:", pty.path)
host.serial.map("COM6:", nil) -- removes the mapping again

local slave = assert(io.open(pty.path, "r+b"))
pty.write("line one\n")
check.eq(slave:read("l"), "line one", "bytes written at the far end arrive at the slave")
slave:write("back\n")
slave:flush()
local got = ""
local deadline = host.time() + 2000
while not got:find("back") and host.time() < deadline do
  got = got .. pty.read(100)
end
check.truthy(got:find("back", 1, true), "bytes written at the slave arrive at the far end: " .. string.format("%q", got))
check.eq(pty.read(0), "", "nothing more to read")
slave:close()
pty.close()
check.raises("closed", pty.write, "x")
