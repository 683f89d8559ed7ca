-- The script's arguments are in the global table arg; arg[0] is the script.
-- Run as: ctlhost arguments.lua one "two words"
assert(arg[0]:find("arguments.lua", 1, true), "arg[0] names the script: " .. tostring(arg[0]))
assert(#arg == 2, "two arguments, got " .. #arg)
assert(arg[1] == "one", "first argument")
assert(arg[2] == "two words", "second argument keeps its space")
assert(type(host.ui) == "table", "host.ui is there for the user-playing calls")
print("arguments ok")
