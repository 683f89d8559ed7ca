-- A second container holding a port (run by 60_held.lua): opens COMn:
-- (arg[1]), creates the file arg[2], and keeps the port open until its
-- standard input ends.
local s = host.create("serialctl.SerialControl")
s.PortNumber = tonumber(arg[1])
s.Opened = true
local f = assert(io.open(arg[2], "w"))
f:close()
io.read("a")
s.Opened = false
