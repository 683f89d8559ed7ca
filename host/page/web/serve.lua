-- The live page's side in the script's Lua state (ctlhost --serve).
--
-- Loaded before the script with the table of the server's functions (web)
-- and what objects.lua returns (O): values, grids, enumerations.
-- It records every control host.create makes, in creation order, and
-- connects to its events; run() then keeps the message loop going, answers
-- the page's requests on this thread (the only one that touches a control)
-- and pushes what changed to the page.
local web, O = ...
local is_object, shown, error_fields = O.is_object, O.shown, O.error_fields
local enums_of, value_name, member_rows = O.enums_of, O.value_name, O.member_rows
local value_for, argument_for, find_type = O.value_for, O.argument_for, O.find_type

local M = {}
local controls = {}     -- {ctl=, progid=, index=, serial = {bytes=} | nil}
local events = {}       -- {seq=, control=, name=, args = {...}, text=, wall=}
local seq = 0
local unsent = 1        -- index in events of the first event not pushed yet
local kKeepEvents = 10000
local dirty = true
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
-- Controls and their events

local function mark() dirty = true end

local function record_event(entry, name, ...)
  seq = seq + 1
  local args = {}
  for i = 1, select("#", ...) do args[i] = shown((select(i, ...))) end
  -- A line event says what happened: its code by the library's name for it.
  if entry.serial and name == "PortEvent" then
    local ok, code = pcall(function() return entry.ctl.LastEventCode end)
    if ok and type(code) == "number" then
      args[#args + 1] = value_name(enums_of(entry.ctl).SerialEventCode, code) or tostring(code)
    end
  end
  local text = name
  if #args > 0 then text = name .. " " .. table.concat(args, " ") end
  events[#events + 1] = { seq = seq, control = entry.index, name = name, args = args, text = text, wall = web.wall(),
    time = host.time() }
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
    -- The control has no picture: the page shows its port and lines instead.
    local function get(name)
      local ok, v = pcall(function() return entry.ctl[name] end)
      if ok then return v end
    end
    out.serial.port = get("PortNumber")
    out.serial.opened = get("Opened")
    out.serial.line_format = get("LineFormat")
    out.serial.lines = { cts = get("CtsLineOn"), dsr = get("DsrLineOn"), cd = get("CarrierLineOn"),
      dtr = get("AssertDtr"), rts = get("AssertRts"), brk = get("BreakActive") }
    out.invisible = true
  else
    out.svg, out.svg_error = drawing(entry)
  end
  out.members = member_rows(entry.ctl, entry.ctl)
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

local function split_path(text)
  local parts = {}
  for part in (text .. "\n"):gmatch("([^\n]*)\n") do parts[#parts + 1] = part end
  return parts
end

-- The object at a tree path: "K" is the K-th control, then a member's
-- name or, in a collection, a 1-based position: "2.Items.9.Entries.1".
local function object_at(path)
  local parts = {}
  for part in tostring(path or ""):gmatch("[^.]+") do parts[#parts + 1] = part end
  local entry = controls[tonumber(parts[1] or "")]
  if not entry or not alive(entry) then
    error({ hresult = 0x80070057, description = "no such control on the form: " .. tostring(path) })
  end
  local obj = entry.ctl
  for i = 2, #parts do
    local n = math.tointeger(tonumber(parts[i]))
    if n then obj = obj:Item(n) else obj = obj[parts[i]] end
    if not is_object(obj) then
      error({ hresult = 0x80070057, description = table.concat(parts, ".", 1, i) .. " is no object" })
    end
  end
  return obj, entry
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
  local obj = p.path and object_at(p.path) or control_of(p).ctl
  local name = p.member or ""
  local m = find_type(obj, name)
  local value = value_for(m and m.vt or 8, p.value or "")
  obj[name] = value
  return true
end

function actions.invoke(p)
  local obj = object_at(p.path)
  local m = find_type(obj, p.method or "")
  if not m then error({ hresult = 0x80020006, description = "no member " .. tostring(p.method) }) end
  local args, n = {}, 0
  for i, param in ipairs(m.params or {}) do
    local text = p["arg." .. param.name]
    if text == nil or text == "" then
      if not param.optional then
        error({ hresult = 0x8002000F, description = "the argument " .. param.name .. " is missing" })
      end
      args[i] = host.missing
    else
      args[i] = argument_for(param.vt, text)
      n = i
    end
  end
  local f = obj[m.name]
  if type(f) ~= "function" then
    -- Without arguments a property reads as its value.
    return f
  end
  return f(obj, table.unpack(args, 1, n))
end

function actions.grid(p)
  local obj, entry = object_at(p.path)
  local result = O.grid(obj, entry.ctl, p.path)
  result.__table = true
  return result
end

function actions.send(p)
  local entry = control_of(p)
  if p.hex then
    local digits = p.hex:gsub("[%s,]", "")
    if #digits % 2 ~= 0 or digits:find("[^%x]") then
      error({ hresult = 0x80070057, description = "hex bytes are pairs of digits" })
    end
    -- Bytes that are no UTF-8 go one by one (Latin-1), so each is one byte on the line.
    entry.ctl.WriteData = (digits:gsub("%x%x", function(h) return string.char(tonumber(h, 16)) end))
  else
    entry.ctl.WriteData = p.text or ""
  end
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
  if p.op ~= "grid" then mark() end
  if not ok then return { ok = false, error = error_fields(result) } end
  if type(result) == "table" and result.__table then
    result.__table = nil
    return { ok = true, result = result }
  end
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

-- The drawing and the values are looked at again after a change (an event,
-- an action, received data), at most every kRedrawMs so that a stream of
-- changes leaves the loop time for its messages, and never without one. The
-- pages get only what changed: per control the drawing, the member rows,
-- the bar and the serial panel that differ from what they were sent last.
local kRedrawMs = 40
local sent = {}         -- index -> {alive=, svg=, rows = {name -> json}, bar=, menus=, combos=, serial=}

local function control_update(entry)
  local now = control_state(entry)
  local last = sent[entry.index]
  local out = { index = entry.index, progid = entry.progid, alive = now.alive, invisible = now.invisible }
  local changed = false
  if not last then
    last = { rows = {} }
    sent[entry.index] = last
    changed = true
  end
  if last.alive ~= now.alive then changed = true end
  last.alive = now.alive
  if (now.svg or "") ~= (last.svg or "") or (now.svg_error or "") ~= (last.svg_error or "") then
    out.svg, out.svg_error = now.svg, now.svg_error
    last.svg, last.svg_error = now.svg, now.svg_error
    changed = true
  end
  local rows = {}
  for _, row in ipairs(now.members or {}) do
    local text = json(row)
    if last.rows[row.name] ~= text then
      rows[#rows + 1] = row
      last.rows[row.name] = text
    end
  end
  if #rows > 0 then out.members = rows; changed = true end
  for _, key in ipairs({ "bar", "menus", "combos", "serial" }) do
    local text = now[key] and json(now[key]) or nil
    if text ~= last[key] then
      out[key] = now[key]
      last[key] = text
      changed = true
    end
  end
  if changed then return out end
end

local function publish(now)
  publish_events()
  if dirty and now - lastPublish >= kRedrawMs then
    dirty = false
    lastPublish = now
    local list = {}
    for _, entry in ipairs(controls) do
      local update = control_update(entry)
      if update then list[#list + 1] = update end
    end
    if #list > 0 then web.push(json({ type = "update", controls = list })) end
  end
end

local function report(err)
  seq = seq + 1
  local text = "ScriptError " .. shown(type(err) == "table" and tostring(err) or err)
  events[#events + 1] = { seq = seq, control = 0, name = "ScriptError", args = { text }, text = text, wall = web.wall(),
    time = host.time() }
  io.stderr:write("ctlhost: ", text, "\n")
end

function M.run()
  while not web.stopping() and not host.closed() do
    -- With nothing to redraw the loop sleeps until a message or a request
    -- (the stop posts one too); a pending redraw waits out its spacing.
    if dirty then
      web.wait(math.max(0, math.floor(kRedrawMs - (host.time() - lastPublish))))
    else
      web.wait()
    end
    local ok, err = pcall(host.pump)
    if not ok then report(err) end
    -- Bytes may arrive without an event (ReceiveNotifyLevel 0): the serial
    -- panels look once a wake-up, which marks a redraw when there are some.
    for _, entry in ipairs(controls) do
      if entry.serial and not entry.gone then take_received(entry) end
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
  -- The drawings' folder goes when the serving ends (ServeLua.cpp).
end

return M
