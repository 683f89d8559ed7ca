-- os.exit while controls of every library are alive (and after some were
-- destroyed) ends ctlhost with the status asked for: the libraries' modules
-- withdraw their type libraries at exit, after the platform's own exit-time
-- teardown, and that must read nothing already freed.
--     ctlhost after_create.lua STATUS
local status = tonumber(arg and arg[1]) or 0
local serial = host.create("serialctl.SerialControl")
local bar = host.create("uictl.CommandBarControl")
local test = host.create("ctltest.TestControl")
local gone = host.create("ctltest.TestControl")
host.destroy(gone)
assert(serial and bar and test)
io.stdout:write("exiting with ", status, "\n")
io.stdout:flush()
os.exit(status)
