-- The live page's side in the script's Lua state (ctlhost --serve).
--
-- Loaded before the script with the table of the server's functions (web).
-- It records every control host.create makes, in creation order, and
-- connects to its events; run() then keeps the message loop going, answers
-- the page's requests on this thread (the only one that touches a control)
-- and pushes what changed to the page.
local web = ...

local M = {}
local controls = {}     -- {ctl=, progid=, index=, serial = {bytes=} | nil}
local events = {}       -- {seq=, control=, name=, args = {...}, text=, wall=}
local seq = 0
local unsent = 1        -- index in events of the first event not pushed yet
local kKeepEvents = 10000
local dirty = true
local lastControls = nil
local lastPublish = 0
local drawings = {}     -- index -> path of the control's SVG file

-- ---------------------------------------------------------------------------
-- JSON

local function json_string(s)
  s = s:gsub('[%c"\\\128-\255]', function(c)
    local b = c:byte()
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    if c == "\n" then return "\\n" end
    if c == "\r" then return "\\r" end
    if c == "\t" then return "\\t" end
    if b < 0x20 or b == 0x7f then return string.format("\\u%04x", b) end
    return c
  end)
  -- Bytes that are no UTF-8 become U+FFFD, so the text is always valid.
  local out, i = {}, 1
  while i <= #s do
    local n = utf8.len(s, i)
    if n then out[#out + 1] = s:sub(i); break end
    local _, bad = utf8.len(s, i)
    out[#out + 1] = s:sub(i, bad - 1) .. "\u{FFFD}"
    i = bad + 1
  end
  return '"' .. table.concat(out) .. '"'
end

local function is_array(t)
  local n = 0
  for k in pairs(t) do
    if math.type(k) ~= "integer" or k < 1 then return false end
    n = n + 1
  end
  return n == #t
end

local function json(v)
  local t = type(v)
  if t == "nil" then return "null" end
  if t == "boolean" then return v and "true" or "false" end
  if t == "number" then
    if v ~= v or v == math.huge or v == -math.huge then return "null" end
    if math.type(v) == "integer" then return tostring(v) end
    return string.format("%.17g", v)
  end
  if t == "string" then return json_string(v) end
  if t == "table" then
    local parts = {}
    if next(v) == nil then return v.__object and "{}" or "[]" end
    if is_array(v) then
      for i = 1, #v do parts[i] = json(v[i]) end
      return "[" .. table.concat(parts, ",") .. "]"
    end
    local keys = {}
    for k in pairs(v) do if k ~= "__object" then keys[#keys + 1] = tostring(k) end end
    table.sort(keys)
    for _, k in ipairs(keys) do parts[#parts + 1] = json_string(k) .. ":" .. json(v[k]) end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  return json_string(tostring(v))
end
M.json = json

-- ---------------------------------------------------------------------------
-- Values as the page shows them

local function is_object(v)
  return type(v) == "userdata" and getmetatable(v) ~= nil and pcall(host.same, v, v)
end

-- An event argument or a member's value as text.
local function shown(v)
  if v == nil then return "" end
  if v == host.null then return "null" end
  local t = type(v)
  if t == "string" then return v end
  if t == "number" or t == "boolean" then return tostring(v) end
  if t == "table" then
    if v.scode then return string.format("error 0x%08X", v.scode) end
    if v.n then return string.format("array of %d", v.n) end
    return "table"
  end
  if is_object(v) then
    -- An object names itself by its Key when it has one.
    local ok, key = pcall(function() return v.Key end)
    if ok and key ~= nil and key ~= "" then return tostring(key) end
    return "object"
  end
  return tostring(v)
end

local function error_fields(err)
  if type(err) == "table" and err.hresult then
    return { hresult = string.format("0x%08X", err.hresult), description = err.description or "",
      member = err.member or "" }
  end
  return { hresult = "", description = tostring(err), member = "" }
end

-- ---------------------------------------------------------------------------
-- Controls and their events

local function mark() dirty = true end

local function record_event(entry, name, ...)
  seq = seq + 1
  local args = {}
  for i = 1, select("#", ...) do args[i] = shown((select(i, ...))) end
  local text = name
  if #args > 0 then text = name .. " " .. table.concat(args, " ") end
  events[#events + 1] = { seq = seq, control = entry.index, name = name, args = args, text = text, wall = web.wall() }
  if entry.serial and name == "PortEvent" then entry.serial.check = true end
  if #events > kKeepEvents then
    local drop = #events - kKeepEvents
    table.move(events, drop + 1, #events, 1)
    for i = #events, #events - drop + 1, -1 do events[i] = nil end
    unsent = math.max(1, unsent - drop)
  end
  mark()
end

local create = host.create
host.create = function(progid, ...)
  local ctl = create(progid, ...)
  local entry = { ctl = ctl, progid = progid, index = #controls + 1 }
  if progid:lower():match("^serialctl%.") then entry.serial = { bytes = "", check = true } end
  controls[#controls + 1] = entry
  -- A control without events still shows; connecting is best effort.
  local ok, connection = pcall(host.connect, ctl, function(name, ...) record_event(entry, name, ...) end)
  if ok then entry.connection = connection end
  mark()
  return ctl
end

local destroy = host.destroy
host.destroy = function(ctl, ...)
  for _, entry in ipairs(controls) do
    if rawequal(entry.ctl, ctl) then entry.gone = true end
  end
  mark()
  return destroy(ctl, ...)
end

local function alive(entry)
  if entry.gone then return false end
  local ok = pcall(host.rect, entry.ctl)
  return ok
end

-- What arrived for a serial control: the page reads it with the control's
-- own ReadData (as bytes) and puts the read settings back.
local function take_received(entry)
  local ctl = entry.ctl
  local ok, opened = pcall(function() return ctl.Opened end)
  if not ok or not opened then return end
  local okc, count = pcall(function() return ctl.ReceivedCount end)
  if not okc or type(count) ~= "number" or count <= 0 then return end
  local format, length = ctl.ReadFormat, ctl.ReadLength
  local okr, data = pcall(function()
    ctl.ReadFormat = 1
    ctl.ReadLength = 0
    return ctl.ReadData
  end)
  pcall(function() ctl.ReadFormat = format; ctl.ReadLength = length end)
  if okr and type(data) == "table" and data.n then
    local bytes = {}
    for i = 1, data.n do bytes[i] = string.char(data[i] & 0xff) end
    entry.serial.bytes = entry.serial.bytes .. table.concat(bytes)
    if #entry.serial.bytes > 65536 then entry.serial.bytes = entry.serial.bytes:sub(-65536) end
    mark()
  end
end

local function hex_of(bytes)
  return (bytes:gsub(".", function(c) return string.format("%02X ", c:byte()) end):gsub(" $", ""))
end

local function text_of(bytes)
  return (bytes:gsub("[^\n\r\t\32-\126]", "\u{00B7}"))
end

-- Members whose get has an effect beyond reading (it takes the data).
local kNotRead = { readdata = true }

local function member_rows(ctl)
  local list = web.members(ctl)
  if not list then return {} end
  local rows = {}
  for _, m in ipairs(list) do
    local row = { name = m.name, kind = m.kind, help = m.help, vt = m.vt, args = m.args,
      readable = m.get, writable = m.put and m.args == 0 }
    if m.get and m.args == 0 and m.kind == "property" then
      if kNotRead[m.name:lower()] then
        row.value = ""
        row.note = "read on request only: reading takes the received data"
      else
        local ok, value = pcall(function() return ctl[m.name] end)
        if ok then
          row.value = shown(value)
        else
          row.value = ""
          row.error = error_fields(value)
        end
      end
    end
    rows[#rows + 1] = row
  end
  return rows
end

local function read_file(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local text = f:read("a")
  f:close()
  return text
end

local function drawing(entry)
  local path = drawings[entry.index]
  if not path then
    path = web.tempdir() .. "/control" .. entry.index .. ".svg"
    drawings[entry.index] = path
  end
  local ok, err = pcall(host.ui.render, entry.ctl, path, { area = "control", scale = 2 })
  if not ok then return nil, shown(error_fields(err).description) end
  local svg = read_file(path) or ""
  return (svg:gsub("^<%?xml[^>]*%?>%s*", ""))
end

-- The bar as host.ui.bar gives it, the menus of its menu bars and the
-- lists of its combo boxes, by 1-based item index.
local function bar_state(entry)
  local ok, bar = pcall(host.ui.bar, entry.ctl)
  if not ok then return nil end
  local menus, combos = { __object = true }, { __object = true }
  local okItems, items = pcall(function() return entry.ctl.Items end)
  for position, button in ipairs(bar.buttons) do
    if okItems and (button.kind == "menubar" or button.kind == "combo") then
      local okItem, item = pcall(function() return items:Item(position) end)
      if okItem and item then
        if button.kind == "menubar" then
          local okm, menu = pcall(host.ui.menu, item)
          if okm then menus[tostring(position)] = menu end
        else
          local okc, combo = pcall(host.ui.combo, item)
          if okc then combos[tostring(position)] = { texts = combo.texts, selection = combo.selection, text = combo.text } end
        end
      end
    end
  end
  return bar, menus, combos
end

local function control_state(entry)
  local out = { index = entry.index, progid = entry.progid, alive = alive(entry) }
  if not out.alive then return out end
  if entry.serial then
    if entry.serial.check then
      entry.serial.check = false
      take_received(entry)
    end
    out.serial = { text = text_of(entry.serial.bytes), hex = hex_of(entry.serial.bytes), count = #entry.serial.bytes }
  end
  out.svg, out.svg_error = drawing(entry)
  out.members = member_rows(entry.ctl)
  local bar, menus, combos = bar_state(entry)
  if bar then
    out.bar, out.menus, out.combos = bar, menus, combos
  end
  return out
end

local function controls_state()
  local list = {}
  for i, entry in ipairs(controls) do list[i] = control_state(entry) end
  return list
end

local function full_state()
  local log = {}
  for i, e in ipairs(events) do log[i] = e end
  return { controls = controls_state(), events = log, last_seq = seq }
end

-- ---------------------------------------------------------------------------
-- The page's actions

-- The text of a property edit as the value to put, by the type the type
-- information gives; text that does not fit goes as text, so that the
-- control itself reports the mismatch.
local kIntegerTypes = { [2] = true, [3] = true, [16] = true, [17] = true, [18] = true, [19] = true, [20] = true,
  [21] = true, [22] = true, [23] = true }
local function value_for(vt, text)
  if kIntegerTypes[vt] then
    local n = math.tointeger(tonumber(text))
    if n then return n end
  elseif vt == 4 or vt == 5 then
    local n = tonumber(text)
    if n then return n end
  elseif vt == 11 then
    local lower = text:lower()
    if lower == "true" or lower == "-1" or lower == "1" then return true end
    if lower == "false" or lower == "0" then return false end
  end
  return text
end

local function find_type(ctl, name)
  for _, m in ipairs(web.members(ctl) or {}) do
    if m.name:lower() == name:lower() then return m end
  end
end

local function split_path(text)
  local parts = {}
  for part in (text .. "\n"):gmatch("([^\n]*)\n") do parts[#parts + 1] = part end
  return parts
end

local function control_of(p)
  local entry = controls[tonumber(p.control or "")]
  if not entry or not alive(entry) then error({ hresult = 0x80070057, description = "no such control on the form" }) end
  return entry
end

local function item_of(entry, p)
  local index = math.tointeger(tonumber(p.item or ""))
  if not index then error({ hresult = 0x80070057, description = "no item index" }) end
  return entry.ctl.Items:Item(index)
end

local function number(p, name)
  local n = tonumber(p[name] or "")
  if not n then error({ hresult = 0x80070057, description = "no number " .. name }) end
  return n
end

local actions = {}
function actions.tap(p)
  local entry = control_of(p)
  return host.ui.tap(entry.ctl, math.floor(number(p, "x")), math.floor(number(p, "y")))
end
function actions.choose(p)
  local entry = control_of(p)
  return host.ui.choose(item_of(entry, p), table.unpack(split_path(p.path or "")))
end
function actions.select(p)
  local entry = control_of(p)
  return host.ui.select(item_of(entry, p), math.tointeger(number(p, "position")))
end
function actions.type(p)
  local entry = control_of(p)
  return host.ui.type(item_of(entry, p), p.text or "")
end
function actions.put(p)
  local entry = control_of(p)
  local name = p.member or ""
  local m = find_type(entry.ctl, name)
  local value = value_for(m and m.vt or 8, p.value or "")
  entry.ctl[name] = value
  return true
end
function actions.send(p)
  local entry = control_of(p)
  entry.ctl.WriteData = p.text or ""
  return true
end
function actions.clear(p)
  local entry = control_of(p)
  if entry.serial then entry.serial.bytes = "" end
  return true
end

local function act(p)
  local handler = actions[p.op or ""]
  if not handler then return { ok = false, error = { hresult = "", description = "unknown action" } } end
  local ok, result = pcall(handler, p)
  mark()
  if not ok then return { ok = false, error = error_fields(result) } end
  return { ok = true, result = type(result) == "boolean" and result or shown(result) }
end

-- ---------------------------------------------------------------------------
-- The loop

local function publish_events()
  if unsent <= #events then
    local batch = {}
    for i = unsent, #events do batch[#batch + 1] = events[i] end
    unsent = #events + 1
    web.push(json({ type = "events", items = batch }))
  end
end

-- The drawing and the values are looked at again after a change, at most
-- every kRedrawMs so that a stream of changes leaves the loop time for its
-- messages, and twice a second for what changes without an event.
local kRedrawMs = 40
local function redraw_due(now)
  return (dirty and now - lastPublish >= kRedrawMs) or now - lastPublish >= 500
end

local function publish(now)
  publish_events()
  if redraw_due(now) then
    dirty = false
    lastPublish = now
    local text = json({ type = "controls", controls = controls_state() })
    if text ~= lastControls then
      lastControls = text
      web.push(text)
    end
  end
end

local function report(err)
  seq = seq + 1
  local text = "ScriptError " .. shown(type(err) == "table" and tostring(err) or err)
  events[#events + 1] = { seq = seq, control = 0, name = "ScriptError", args = { text }, text = text, wall = web.wall() }
  io.stderr:write("ctlhost: ", text, "\n")
end

function M.run()
  while not web.stopping() and not host.closed() do
    -- A pending redraw shortens the wait.
    web.wait(dirty and kRedrawMs or 100)
    local ok, err = pcall(host.pump)
    if not ok then report(err) end
    for _, entry in ipairs(controls) do
      if entry.serial and not entry.gone then entry.serial.check = true end
    end
    while true do
      local request = web.take()
      if not request then break end
      if request.kind == "state" then
        web.answer(request.id, 200, "application/json", json(full_state()))
      else
        local answer = act(request.params)
        -- Events the action caused come before its answer.
        local okp, errp = pcall(host.pump)
        if not okp then report(errp) end
        publish_events()
        web.answer(request.id, 200, "application/json", json(answer))
      end
    end
    publish(host.time())
  end
  for _, path in pairs(drawings) do os.remove(path) end
  if next(drawings) then os.remove(web.tempdir()) end
end

return M
