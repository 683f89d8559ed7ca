-- A script that does not compile fails with its line.
-- expect: syntax_error.lua:4:
local x = 1
local y = = 2
