-- 10,000 random operations on a command bar against a model of what it must
-- hold: items added (some with keys already used, in another letter case)
-- and cleared, menu entries added at random positions, removed by position
-- and by key, and cleared at random levels, property changes, user actions
-- (button taps, combo box choices, menu choices) and releases of held
-- objects. After every step the counts, and after every user action the
-- event and its object, are checked; every 10 steps the whole bar, item by
-- item, and every menu, entry by entry, as the platform shows them.
local seed = tonumber(arg and arg[1]) or 20261220
local steps = tonumber(arg and arg[2]) or 10000
math.randomseed(seed)

local step = 0
local function fail(what)
  error(string.format("step %d (seed %d): %s", step, seed, what), 2)
end
local function eq(got, want, what)
  if got ~= want then
    fail(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)))
  end
end

local ctl = host.create("uictl.CommandBarControl", { width = 640 })
local items = ctl.Items

local events = {}
local conn = host.connect(ctl, function(name, ...)
  local first = ...
  local e = { name = name }
  if type(first) == "userdata" then
    e.key = first.Key
  end
  events[#events + 1] = e
end)
local function takeEvents()
  local got = events
  events = {}
  return got
end

-- The model. An item: { kind, key, obj, visible, enabled, texts (combo),
-- entries (menu bar) }; an entry: { key, caption, style, enabled, entries }.
local model = {}
local serial = 0
local function fresh(prefix)
  serial = serial + 1
  return prefix .. serial
end
local held = {}
local stats = { adds = 0, refusedKeys = 0, clears = 0, entryAdds = 0, entryRemoves = 0, entryClears = 0,
  presses = 0, selects = 0, chooses = 0, refusedChooses = 0, releases = 0, props = 0, disconnected = 0,
  lookups = 0 }

local function hold(obj, what, record)
  if #held >= 40 then
    local i = math.random(#held)
    host.release(held[i].obj)
    table.remove(held, i)
    stats.releases = stats.releases + 1
  end
  held[#held + 1] = { obj = obj, what = what, record = record }
end

local function keyOf(text)
  return text and string.lower(text) or ""
end

local function findItem(key)
  for i, it in ipairs(model) do
    if it.key ~= "" and keyOf(it.key) == keyOf(key) then return i end
  end
end

local function menubars()
  local out = {}
  for _, it in ipairs(model) do
    if it.kind == 2 then out[#out + 1] = it end
  end
  return out
end

-- Every level of a menu bar's tree, with the path of captions to it.
local function levels(bar)
  local out = {}
  local function walk(entries, coll, path, chain)
    out[#out + 1] = { entries = entries, coll = coll, path = path, chain = chain }
    for _, e in ipairs(entries) do
      if e.style == 0 and #path < 3 then
        local p = { table.unpack(path) }
        p[#p + 1] = e.caption
        local c = { table.unpack(chain) }
        c[#c + 1] = e
        walk(e.entries, function() return e.obj.Entries end, p, c)
      end
    end
  end
  walk(bar.entries, function() return bar.obj.Entries end, {}, {})
  return out
end

local function checkCounts()
  eq(items.Count, #model, "items.Count")
end

local function checkMenu(shown, entries, where)
  eq(#shown, #entries, where .. ": entries shown")
  for i, e in ipairs(entries) do
    local s = shown[i]
    if e.style == 1 then
      eq(s.flags & 0x800, 0x800, where .. ": separator " .. i)
    else
      eq(s.text, e.caption, where .. ": caption " .. i)
      if #e.entries > 0 then
        checkMenu(s.items or {}, e.entries, where .. "/" .. e.caption)
      end
    end
  end
end

local function checkAll()
  checkCounts()
  local bar = host.ui.bar(ctl)
  eq(#bar.buttons, #model + 4, "buttons on the bar (items, the spacer and three adornments)")
  for i, it in ipairs(model) do
    local obj = items:Item(i)
    eq(obj.Kind, it.kind, "Kind of item " .. i)
    eq(obj.Key, it.key, "Key of item " .. i)
    eq(obj.Index, i, "Index of item " .. i)
    if it.kind ~= 1 then
      eq(bar.buttons[i].hidden, not it.shown, "hidden state of item " .. i)
    end
    eq(obj.Visible, it.visible, "Visible of item " .. i)
    if it.key ~= "" then
      eq(items:Item(string.upper(it.key)).Index, i, "item " .. it.key .. " found by key")
    end
    if it.kind == 1 then
      eq(obj.TextCount, #it.texts, "texts of combo box " .. i)
    elseif it.kind == 2 then
      checkMenu(host.ui.menu(obj), it.entries, "menu of item " .. i)
      for _, level in ipairs(levels(it)) do
        local coll = level.coll()
        eq(coll.Count, #level.entries, "entries at " .. table.concat(level.path, "/"))
        for j, e in ipairs(level.entries) do
          local got = coll:Item(j)
          eq(got.Key, e.key, "key of entry " .. j .. " at " .. table.concat(level.path, "/"))
          eq(got.Index, j, "Index of entry " .. j)
          eq(coll:Item(e.key).Index, j, "entry " .. e.key .. " found by key")
        end
      end
    end
  end
end

-- Operations, each returning nothing; a table of weights picks them.
local ops = {}

ops.addItem = function()
  if #model >= 24 then return end
  local kind = math.random(0, 2)
  local key
  local r = math.random(10)
  if r == 1 then
    key = nil
  elseif r == 2 and #model > 0 then
    -- A key in use, in another case: refused, nothing added.
    local used = model[math.random(#model)].key
    if used ~= "" then
      local hr = host.hr(function() items:Add(kind, string.upper(used)) end)
      eq(hr, 0x800A8B12, "Add with a used key")
      stats.refusedKeys = stats.refusedKeys + 1
      checkCounts()
      return
    end
    key = fresh("k")
  else
    key = fresh("k")
  end
  local obj = items:Add(kind, key)
  local it = { kind = kind, key = key or "", obj = obj, visible = true, shown = true, enabled = true, texts = {},
    entries = {} }
  model[#model + 1] = it
  eq(obj.Index, #model, "Index of the new item")
  eq(obj.Kind, kind, "Kind of the new item")
  stats.adds = stats.adds + 1
  if math.random(2) == 1 then hold(items:Item(#model), "item", it) end
  checkCounts()
end

ops.clearItems = function()
  if math.random(8) ~= 1 then return end
  items:Clear()
  for _, it in ipairs(model) do it.dead = true end
  model = {}
  stats.clears = stats.clears + 1
  checkCounts()
  eq(#host.ui.bar(ctl).buttons, 4, "only the spacer and the adornments after Clear")
  -- Objects of cleared items answer, without touching anything, that
  -- what they wrap is gone.
  for _, h in ipairs(held) do
    if h.what == "item" and h.record.dead then
      eq(host.hr(function() return h.obj.Key end), 0x80010108, "a held object of a cleared item")
      stats.disconnected = stats.disconnected + 1
    end
  end
end

ops.itemProperty = function()
  if #model == 0 then return end
  local i = math.random(#model)
  local it = model[i]
  local obj = it.obj
  local r = math.random(3)
  if r == 1 then
    it.visible = not it.visible
    it.shown = it.visible
    obj.Visible = it.visible
    eq(obj.Visible, it.visible, "Visible")
    if it.kind ~= 1 then
      -- A combo box shows and hides its own window; the others their button.
      eq(host.ui.bar(ctl).buttons[i].hidden, not it.shown, "the bar button follows Visible")
    end
  elseif r == 2 then
    local text = fresh("user text ")
    obj.UserText = text
    eq(items:Item(i).UserText, text, "UserText through another object")
  else
    if it.kind == 0 then
      it.enabled = not it.enabled
      obj.Enabled = it.enabled
      eq(obj.Enabled, it.enabled, "Enabled")
    end
  end
  stats.props = stats.props + 1
end

ops.lookup = function()
  if #model == 0 then return end
  local i = math.random(#model)
  eq(items:Item(i).Key, model[i].key, "Item by position")
  eq(host.hr(function() return items:Item(#model + 1) end), 0x80070057, "Item past the end")
  stats.lookups = stats.lookups + 1
end

ops.comboText = function()
  local combos = {}
  for _, it in ipairs(model) do if it.kind == 1 then combos[#combos + 1] = it end end
  if #combos == 0 then return end
  local it = combos[math.random(#combos)]
  if #it.texts > 0 and math.random(3) == 1 then
    local p = math.random(#it.texts) - 1
    it.obj:RemoveText(p)
    table.remove(it.texts, p + 1)
  else
    local text = fresh("t")
    it.obj:AddText(text)
    it.texts[#it.texts + 1] = text
  end
  eq(it.obj.TextCount, #it.texts, "TextCount")
end

-- Every change to a menu rebuilds the menu bar: its button is deleted and
-- inserted again, hidden when Visible says so.
local function pickLevel()
  local bars = menubars()
  if #bars == 0 then return end
  local bar = bars[math.random(#bars)]
  local all = levels(bar)
  return bar, all[math.random(#all)]
end
local function rebuilt(bar)
  bar.shown = bar.visible
end

ops.addEntry = function()
  local bar, level = pickLevel()
  if not bar or #level.entries >= 8 then return end
  local n = #level.entries
  local pos = math.random(n + 2) -- n + 2 stands for a missing position
  local style = math.random(6) == 1 and 1 or 0
  local e = { key = fresh("e"), caption = fresh("C"), style = style, enabled = true, entries = {} }
  local coll = level.coll()
  local obj
  if pos == n + 2 then
    obj = coll:Add(nil, e.key, e.caption, style)
    pos = n + 1
  else
    obj = coll:Add(pos, e.key, e.caption, style)
  end
  table.insert(level.entries, pos, e)
  rebuilt(bar)
  e.obj = obj
  eq(obj.Index, pos, "Index of the new entry")
  eq(coll.Count, n + 1, "Count after Add")
  stats.entryAdds = stats.entryAdds + 1
  if math.random(3) == 1 then hold(coll:Item(pos), "entry", e) end
end

ops.removeEntry = function()
  local bar, level = pickLevel()
  if not bar or #level.entries == 0 then return end
  local coll = level.coll()
  local i = math.random(#level.entries)
  local e = level.entries[i]
  if math.random(2) == 1 then coll:Remove(i) else coll:Remove(string.upper(e.key)) end
  table.remove(level.entries, i)
  rebuilt(bar)
  eq(coll.Count, #level.entries, "Count after Remove")
  -- A removed entry lives on for the objects that hold it.
  eq(e.obj.Caption, e.caption, "a removed entry's object still reads its entry")
  stats.entryRemoves = stats.entryRemoves + 1
end

ops.clearEntries = function()
  if math.random(6) ~= 1 then return end
  local bar, level = pickLevel()
  if not bar then return end
  level.coll():Clear()
  rebuilt(bar)
  for k in pairs(level.entries) do level.entries[k] = nil end
  eq(level.coll().Count, 0, "Count after Clear")
  stats.entryClears = stats.entryClears + 1
end

ops.entryProperty = function()
  local bar, level = pickLevel()
  if not bar or #level.entries == 0 then return end
  local e = level.entries[math.random(#level.entries)]
  if e.style ~= 0 then return end
  if math.random(2) == 1 then
    e.enabled = not e.enabled
    e.obj.Enabled = e.enabled
    eq(e.obj.Enabled, e.enabled, "entry Enabled")
  else
    e.caption = fresh("C")
    e.obj.Caption = e.caption
    eq(e.obj.Caption, e.caption, "entry Caption")
  end
  rebuilt(bar)
  stats.props = stats.props + 1
end

ops.press = function()
  local buttons = {}
  for _, it in ipairs(model) do
    if it.kind == 0 and it.visible and it.enabled then buttons[#buttons + 1] = it end
  end
  if #buttons == 0 then return end
  local it = buttons[math.random(#buttons)]
  takeEvents()
  eq(host.ui.press(it.obj), true, "press")
  local got = takeEvents()
  local pressed = 0
  for _, e in ipairs(got) do
    if e.name == "ButtonPressed" then
      pressed = pressed + 1
      eq(e.key, it.key, "ButtonPressed names the button")
    end
  end
  eq(pressed, 1, "one ButtonPressed per tap")
  stats.presses = stats.presses + 1
end

ops.select = function()
  local combos = {}
  for _, it in ipairs(model) do
    if it.kind == 1 and it.visible and #it.texts > 0 then combos[#combos + 1] = it end
  end
  if #combos == 0 then return end
  local it = combos[math.random(#combos)]
  takeEvents()
  eq(host.ui.select(it.obj, math.random(#it.texts) - 1), true, "select")
  local got = takeEvents()
  eq(#got > 0 and got[#got].name, "ComboSelected", "ComboSelected after a choice")
  eq(got[#got].key, it.key, "ComboSelected names the combo box")
  stats.selects = stats.selects + 1
end

ops.choose = function()
  local bars = {}
  for _, it in ipairs(menubars()) do if it.shown then bars[#bars + 1] = it end end
  if #bars == 0 then return end
  local bar = bars[math.random(#bars)]
  -- A command: a normal entry without entries, below a top-level title.
  local commands = {}
  for _, level in ipairs(levels(bar)) do
    if #level.path >= 1 then
      for _, e in ipairs(level.entries) do
        if e.style == 0 and #e.entries == 0 then
          commands[#commands + 1] = { level = level, entry = e }
        end
      end
    end
  end
  if #commands == 0 then return end
  local c = commands[math.random(#commands)]
  local path = { table.unpack(c.level.path) }
  path[#path + 1] = c.entry.caption
  local enabled = c.entry.enabled
  for _, e in ipairs(c.level.chain) do enabled = enabled and e.enabled end
  takeEvents()
  local chosen = host.ui.choose(bar.obj, table.unpack(path))
  local got = takeEvents()
  eq(chosen, enabled, "choosing " .. table.concat(path, "/"))
  if enabled then
    eq(#got > 0 and got[#got].name, "MenuEntryChosen", "MenuEntryChosen after a choice")
    eq(got[#got].key, c.entry.key, "MenuEntryChosen names the entry")
    stats.chooses = stats.chooses + 1
  else
    eq(#got, 0, "no event for a disabled path")
    stats.refusedChooses = stats.refusedChooses + 1
  end
end

ops.release = function()
  if #held == 0 then return end
  local i = math.random(#held)
  host.release(held[i].obj)
  table.remove(held, i)
  stats.releases = stats.releases + 1
end

local weights = {
  { ops.addItem, 10 }, { ops.clearItems, 2 }, { ops.itemProperty, 8 }, { ops.lookup, 5 },
  { ops.comboText, 6 }, { ops.addEntry, 16 }, { ops.removeEntry, 7 }, { ops.clearEntries, 2 },
  { ops.entryProperty, 6 }, { ops.press, 8 }, { ops.select, 5 }, { ops.choose, 10 }, { ops.release, 5 },
}
local total = 0
for _, w in ipairs(weights) do total = total + w[2] end

local started = host.time()
for s = 1, steps do
  step = s
  local r = math.random(total)
  for _, w in ipairs(weights) do
    r = r - w[2]
    if r <= 0 then w[1]() break end
  end
  checkCounts()
  -- Nothing but user actions fires events.
  eq(#takeEvents(), 0, "events without a user action")
  if s % 10 == 0 then checkAll() end
end
checkAll()
local took = host.time() - started

local parts = {}
for k, v in pairs(stats) do parts[#parts + 1] = k .. " " .. v end
table.sort(parts)
print(string.format("bar soak: %d steps in %.1f s (seed %d): %s", steps, took / 1000, seed,
  table.concat(parts, ", ")))

for _, h in ipairs(held) do host.release(h.obj) end
held = {}
for _, it in ipairs(model) do it.obj = nil; it.entries = nil end
model = {}
items = nil
conn:disconnect()
collectgarbage()
host.destroy(ctl)
