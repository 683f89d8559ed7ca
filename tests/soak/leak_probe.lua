-- Loads the leak probe library named by arg[1] and makes it lose a block,
-- so that the leak checker of the run must report it at exit.
local leak = assert(package.loadlib(assert(arg[1], "usage: leak_probe.lua LIBRARY"), "soak_leak"))
leak()
print("leak probe: one block of 4000 bytes lost")
