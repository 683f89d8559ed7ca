-- A disabled control takes no input: its window disables the bar and the
-- boxes on it with it, so taps, combo picks, typing, menu choices, adornment
-- taps, pen input and keys produce no events. A control loaded from a saved
-- state before it is activated works; host.load on an active control
-- applies the saved Enabled to its window.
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
-- A new control: Enabled reads false (its stored default) and its window
-- was never disabled, so it works.
check.eq(ctl.Enabled, false, "a new control's Enabled")
expect_working(ctl, parts, "new")

-- Disabled: nothing reaches the bar, although the bar's own window and the
-- combo box are enabled themselves.
ctl.Enabled = false
expect_dead(ctl, parts, "disabled")
check.eq(parts.button.Enabled, true, "the button itself is still enabled")
check.eq(parts.combo.Enabled, true, "so is the combo box")
check.eq(host.ui.key(ctl, "tab", "down"), 1, "a key for a disabled control: S_FALSE, nothing offered")

ctl.Enabled = true
expect_working(ctl, parts, "enabled again")

-- Saved state: Enabled persists (false unless set).
ctl.Enabled = false
local saved_off = host.save(ctl, "stream")
ctl.Enabled = true
local saved_on = host.save(ctl, "stream")

-- Loaded before activation, as containers load a saved form: the control
-- works whatever Enabled says, and Enabled reads the saved value.
check.cases({
  { name = "saved disabled", state = saved_off, enabled = false },
  { name = "saved enabled", state = saved_on, enabled = true },
}, function(case)
  local loaded, p = make({ y = 300, width = 600, state = case.state })
  check.eq(loaded.Enabled, case.enabled, "Enabled as saved")
  expect_working(loaded, p, case.name .. ", loaded before activation")
  host.destroy(loaded)
end)

-- host.load on an active control applies the saved Enabled at once: saved
-- false, the control is disabled and takes no input until Enabled := true.
local active, p = make({ y = 300, width = 600 })
expect_working(active, p, "before host.load")
host.load(active, "stream", saved_off)
check.eq(active.Enabled, false, "Enabled after host.load")
expect_dead(active, p, "after host.load of a disabled state")
host.load(active, "stream", saved_on)
expect_working(active, p, "after host.load of an enabled state")
host.destroy(active)

-- The last: close, on the working control, closes the form.
check.eq(host.ui.adornment(ctl, "close"), true, "close taps")
host.pump()
check.eq(host.closed(), true, "the form received WM_CLOSE")
