-- A disabled control takes no input: its window disables the bar and the
-- boxes on it with it, so taps, combo picks, typing, menu choices, adornment
-- taps, pen input and keys produce no events. Enabled reads what the window
-- does (a new control reads true), and a saved state keeps it: a control
-- that took input takes it after loading, a disabled one stays disabled,
-- loaded before activation or into an active control. A state of an earlier
-- build (Enabled false for every control never set to true) loads working.
local check = require("check")

local function make(options)
  local ctl = host.create("uictl.CommandBarControl", options)
  local items = ctl.Items
  local parts = {}
  parts.button = items:Add(0, "button")
  parts.combo = items:Add(1, "combo")
  parts.combo:AddText("alpha")
  parts.combo:AddText("beta")
  parts.menu = items:Add(2, "menu")
  local file = parts.menu.Entries:Add(nil, "file", "File")
  file.Entries:Add(nil, "open", "Open")
  parts.events = {}
  host.connect(ctl, function(name) parts.events[#parts.events + 1] = name end)
  return ctl, parts
end

local function take(parts)
  host.pump()
  local list = table.concat(parts.events, ",")
  for i = #parts.events, 1, -1 do
    parts.events[i] = nil
  end
  return list
end

-- What the user does, what a working control answers and reports.
local ACTIONS = {
  { name = "tap a button", run = function(ctl, p) return host.ui.press(p.button) end,
    events = "Click,ButtonPressed" },
  { name = "tap at a point", run = function(ctl, p) return host.ui.tap(ctl, 5, 5) end,
    events = "Click,ButtonPressed" },
  { name = "pick in a combo box", run = function(ctl, p) return host.ui.select(p.combo, 1) end,
    events = "ComboSelected" },
  { name = "type into a combo box", run = function(ctl, p) return host.ui.type(p.combo, "text") end,
    events = "ComboEdited" },
  { name = "choose a menu entry", run = function(ctl, p) return host.ui.choose(p.menu, "File", "Open") end,
    events = "MenuEntryChosen" },
  { name = "tap OK", run = function(ctl) return host.ui.adornment(ctl, "ok") end, events = "Click,OkPressed" },
  { name = "tap help", run = function(ctl) return host.ui.adornment(ctl, "help") end, events = "Click,HelpPressed" },
  { name = "pen on the control", run = function(ctl)
      host.ui.mouse(ctl, "down", 3, 3)
      host.ui.mouse(ctl, "move", 4, 3)
      host.ui.mouse(ctl, "up", 4, 3)
      return true
    end, events = "MouseDown,MouseMove,MouseUp" },
  { name = "a key", run = function(ctl)
      local before = #host.ui.accelerators(ctl)
      host.ui.key(ctl, "tab", "down")
      return #host.ui.accelerators(ctl) > before -- it reached the site through the control
    end, events = "" },
}

local function expect_working(ctl, parts, where)
  check.cases(ACTIONS, function(case)
    check.eq(case.run(ctl, parts), true, where .. ": the action reaches the control")
    check.eq(take(parts), case.events, where .. ": events")
  end)
end

local function expect_dead(ctl, parts, where)
  check.cases(ACTIONS, function(case)
    local reached = case.run(ctl, parts)
    if case.name ~= "pen on the control" then
      check.eq(reached, false, where .. ": the action finds nothing to act on")
    end
    check.eq(take(parts), "", where .. ": no events")
  end)
  check.eq(host.ui.adornment(ctl, "close"), false, where .. ": close cannot be tapped")
  host.pump()
  check.eq(host.closed(), false, where .. ": the form stays")
end

local ctl, parts = make({ width = 600 })
-- A new control takes input and says so.
check.eq(ctl.Enabled, true, "a new control's Enabled")
expect_working(ctl, parts, "new")
-- Its saved state, before Enabled was ever set.
local saved_new = host.save(ctl, "stream")
local saved_new_bag = host.save(ctl, "bag")

-- Disabled: nothing reaches the bar, although the bar's own window and the
-- combo box are enabled themselves.
ctl.Enabled = false
expect_dead(ctl, parts, "disabled")
check.eq(parts.button.Enabled, true, "the button itself is still enabled")
check.eq(parts.combo.Enabled, true, "so is the combo box")
check.eq(host.ui.key(ctl, "tab", "down"), 1, "a key for a disabled control: S_FALSE, nothing offered")

ctl.Enabled = true
expect_working(ctl, parts, "enabled again")

ctl.Enabled = false
local saved_off = host.save(ctl, "stream")
local saved_off_bag = host.save(ctl, "bag")
ctl.Enabled = true
local saved_on = host.save(ctl, "stream")
check.eq(saved_off_bag.WindowEnabled, false, "the bag holds what the window did")
check.eq(saved_new_bag.WindowEnabled, true, "a new control's bag says it took input")
check.eq(saved_off_bag.Enabled, nil, "under a name of its own")

-- The saved state of an earlier build: Enabled false, as every control said
-- that was never set to true; as a bag, and in the stream form (magic,
-- version 1, flags, body length, FNV-1a checksum of the body; the body's
-- count, then per property its name in UTF-16, VARTYPE, value length and
-- value).
local earlier = { CloseAdornment = true, ExtraAdornments = true, HelpOkAdornments = false, Enabled = false }
local function stream_form(properties)
  local body = { string.pack("<I4", #properties) }
  for _, property in ipairs(properties) do
    local name = property[1]:gsub(".", "%0\0")
    body[#body + 1] = string.pack("<I2", #property[1]) .. name
    body[#body + 1] = string.pack("<I2I4i2", 11, 2, property[2] and -1 or 0) -- VT_BOOL
  end
  body = table.concat(body)
  local hash = 2166136261
  for i = 1, #body do
    hash = ((hash ~ body:byte(i)) * 16777619) & 0xFFFFFFFF
  end
  return "CEPM" .. string.pack("<I2I2I4I4", 1, 0, #body, hash) .. body
end
local earlier_stream = stream_form({ { "CloseAdornment", true }, { "ExtraAdornments", true },
  { "HelpOkAdornments", false }, { "Enabled", false } })

local STATES = {
  { name = "saved new", kind = "stream", state = saved_new, works = true },
  { name = "saved new, bag", kind = "bag", state = saved_new_bag, works = true },
  { name = "saved enabled", kind = "stream", state = saved_on, works = true },
  { name = "saved disabled", kind = "stream", state = saved_off, works = false },
  { name = "saved disabled, bag", kind = "bag", state = saved_off_bag, works = false },
  { name = "an earlier build's state", kind = "bag", state = earlier, works = true, helpok = false },
  { name = "an earlier build's stream", kind = "stream", state = earlier_stream, works = true, helpok = false },
}

-- Loaded before activation, as containers load a saved form (host.create
-- takes a stream).
local STREAMS = {}
for _, case in ipairs(STATES) do
  if case.kind == "stream" then
    STREAMS[#STREAMS + 1] = case
  end
end
check.cases(STREAMS, function(case)
  local loaded, p = make({ y = 300, width = 600, state = case.state })
  check.eq(loaded.Enabled, case.works, "Enabled as saved")
  check.eq(loaded.HelpOkAdornments, case.helpok ~= false, "the other properties load")
  loaded.HelpOkAdornments = true
  if case.works then
    expect_working(loaded, p, case.name .. ", loaded")
  else
    expect_dead(loaded, p, case.name .. ", loaded")
  end
  host.destroy(loaded)
end)

-- host.load on an active control applies the saved state at once; a
-- working control that loads a state saved working keeps working.
local active, p = make({ y = 300, width = 600 })
expect_working(active, p, "before host.load")
check.cases(STATES, function(case)
  host.load(active, case.kind, case.state)
  check.eq(active.Enabled, case.works, "Enabled after host.load")
  check.eq(active.HelpOkAdornments, case.helpok ~= false, "the other properties load")
  active.HelpOkAdornments = true
  if case.works then
    expect_working(active, p, case.name .. ", after host.load")
  else
    expect_dead(active, p, case.name .. ", after host.load")
    active.Enabled = true
  end
end)
host.destroy(active)

-- The last: close, on the working control, closes the form.
check.eq(host.ui.adornment(ctl, "close"), true, "close taps")
host.pump()
check.eq(host.closed(), true, "the form received WM_CLOSE")
