-- An event handler's error fails the script once the firing call returns.
-- expect: handler_error.lua:6: the handler failed
-- expect: handler_error.lua:8
local ctl = host.create("ctltest.TestControl")
host.connect(ctl, { Ping = function()
  error("the handler failed")
end })
ctl:Fire(1)
print("never reached")
