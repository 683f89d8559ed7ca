-- The far end of a pseudo-terminal reads with a time-out in milliseconds
-- given as any number, as differences of host.time() are.
local check = require("check")

local pty = host.serial.pty()
local slave = assert(io.open(pty.path, "r+b"))

-- Nothing there: the read waits about its time-out and gives "".
local t0 = host.time()
check.eq(pty.read(20.5), "", "nothing to read")
check.truthy(host.time() - t0 >= 20, "the read waited its time-out")

-- Bytes the slave wrote come back from a read whose time-out is a fraction.
slave:write("ping\n")
slave:flush()
local got = ""
local deadline = host.time() + 2000
while not got:find("ping", 1, true) and host.time() < deadline do
  got = got .. pty.read(deadline - host.time())
end
check.truthy(got:find("ping", 1, true), "bytes arrived: " .. string.format("%q", got))

slave:close()
pty.close()
