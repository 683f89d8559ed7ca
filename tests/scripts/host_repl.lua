-- ctlhost -i driven through a pipe: each line runs as it arrives (the next
-- line is written only once the answer to the last one is out), an
-- expression prints its values, statements may span lines, events are heard
-- while the prompt waits, and an error leaves the prompt running (exit 1 at
-- the end, since the input was not a terminal). Also `ctlhost -`, `-i
-- SCRIPT` and --help on stdout.
local check = require("check")

local program = check.program()
check.truthy(program and program:find("ctlhost", 1, true), "the program: " .. tostring(program))
local dir, remove = check.tempdir("host_repl")

local function slurp(path) return check.slurp(path) or "" end

local ok, err = pcall(function()

-- One session: lines go in one at a time; after each, the output must show
-- the expected text (a plain string, or a pattern with find = "pattern").
local out, errs = dir .. "/out", dir .. "/err"
local pipe = assert(io.popen(string.format("'%s' -i >'%s' 2>'%s'", program, out, errs), "w"))
local seen = 0
local function send(line, expected, how)
  pipe:write(line, "\n")
  pipe:flush()
  if not expected then return end
  local stream = how == "stderr" and errs or out
  local deadline = host.time() + 10000
  local text, at
  repeat
    text = slurp(stream)
    at = select(2, text:find(expected, how == "stderr" and 1 or seen + 1, how ~= "pattern"))
    if not at then host.sleep(10) end
  until at or host.time() > deadline
  check.truthy(at, string.format("after %q the output shows %q; it is:\n%s", line, expected, text))
  if how ~= "stderr" then seen = at end
end

send("1 + 2, 'x'", "3\tx\n")
send("s = host.create('serialctl.SerialControl')")
send("s.PortNumber = 5")
send("s.PortNumber", "5\n")
send("for i = 1, 2 do")
send("  print('line', i)")
send("end", "line\t1\nline\t2\n")
-- What the type information says, and every readable property's value.
-- (each member's line goes on with its help string)
send("host.members(s)", "  property PortNumber : long  (get, put)  -- The serial port: 1 to 16")
send("host.members(s)", "events ISerialControlEvents\n  event PortEvent()  -- Line activity")
send("host.dump(s)", 'LineFormat%s+= "9600,n,8,1"\n', "pattern")
send("host.dump(s).PortNumber", "5\n")
-- Events arrive while the prompt waits for the next line: nobody pumps.
send("host.serial.simulate('COM5:', { loopback = true }); s.ReceiveNotifyLevel = 4")
send("host.connect(s, { PortEvent = function() print('event', s.LastEventCode, s.ReadData) end })")
send("s.Opened = true; s.WriteData = 'ping'")
send("-- waiting", "event\t2\tping\n")
-- A failing line is reported and the prompt goes on.
send("s.PortNumber = 17", "0x8E2901F5", "stderr")
send("'still here'", "still here\n")
pipe:write("s.Opened = false\n")
local closed, how, status = pipe:close()
check.eq(how, "exit", "the prompt exited")
check.eq(status, 1, "exit status after a failing line, input not a terminal")

local function run(command, input)
  local p = assert(io.popen(string.format("%s >'%s' 2>'%s'", command, out, errs), "w"))
  p:write(input)
  local _, how, status = p:close()
  check.eq(how, "exit", command .. " exited")
  return status, slurp(out), slurp(errs)
end

check.cases({
  { name = "a clean session", command = "'" .. program .. "' -i", input = "x = 6 * 7\nx\n", status = 0, out = "42\n" },
  { name = "input ends inside a statement", command = "'" .. program .. "' -i", input = "if true then\n", status = 1,
    err = "'end' expected" },
  { name = "the script from standard input", command = "'" .. program .. "' - one two",
    input = "print(arg[0], arg[1], arg[2])\nprint(host.same ~= nil)\n", status = 0, out = "-\tone\ttwo\ntrue\n" },
  { name = "a failing script from standard input", command = "'" .. program .. "' -", input = "error('no')\n", status = 1,
    err = "no" },
  { name = "-i with a script first", command = string.format("'%s' -i '%s' word", program, dir .. "/first.lua"),
    input = "greeting, arg[1]\n", status = 0, out = "hello\tword\n", script = "greeting = 'hello'\n" },
  { name = "-i cannot read the script from standard input too", command = "'" .. program .. "' -i -", input = "",
    status = 2, err = "standard input" },
  { name = "--help goes to stdout", command = "'" .. program .. "' --help", input = "", status = 0,
    out = "usage: ctlhost SCRIPT.lua", noerr = true },
}, function(case)
  if case.script then
    local f = assert(io.open(dir .. "/first.lua", "w"))
    f:write(case.script)
    f:close()
  end
  local status, stdout, stderr = run(case.command, case.input)
  check.eq(status, case.status, "status; stderr: " .. stderr)
  if case.out then check.truthy(stdout:find(case.out, 1, true), "stdout has " .. case.out .. ": " .. stdout) end
  if case.err then check.truthy(stderr:find(case.err, 1, true), "stderr has " .. case.err .. ": " .. stderr) end
  if case.noerr then check.eq(stderr, "", "nothing on stderr") end
end)

end)
remove()
if not ok then error(err, 0) end
