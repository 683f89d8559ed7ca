-- The live page's view of objects through their type information, in the
-- script's Lua state (ctlhost --serve): values as the page shows them, the
-- enumerations of a control's library and which members they name, the
-- rows of a property grid, an object's children in the tree, and the
-- conversion of what the page sends. Loaded before serve.lua, which gets
-- the table it returns.
local web = ...

local O = {}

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
      member = err.member or "", name = err.name or "", why = err.why or "" }
  end
  return { hresult = "", description = tostring(err), member = "", name = "", why = "" }
end

-- The enumerations of a control's library by name (web.enums, once).
-- The name of a value of an enumeration of the control's library, or nil.
local enum_tables = setmetatable({}, { __mode = "k" })
local function enums_of(ctl)
  local found = enum_tables[ctl]
  if not found then
    found = {}
    for _, e in ipairs(web.enums(ctl) or {}) do found[e.name] = e end
    enum_tables[ctl] = found
  end
  return found
end

local function value_name(enum, value)
  if not enum then return nil end
  for _, v in ipairs(enum.values) do
    if v.value == value then return v.name end
  end
end

-- Members whose get has an effect beyond reading (it takes the data).
local kNotRead = { readdata = true }

-- Which enumeration names a member's values. The library says it in each
-- enumeration's help: "The values of FlowControl.", "The values of a
-- button's Style and of Items:Add's Style." (an argument of a method).
local function squash(text) return (text:lower():gsub("[^%w]", "")) end
local function singular(word)
  word = word:lower()
  if word:match("ies$") then return word:sub(1, -4) .. "y" end
  return (word:gsub("s$", ""))
end

local link_tables = setmetatable({}, { __mode = "k" })
local function enum_links(ctl)
  local links = link_tables[ctl]
  if links then return links end
  links = {}
  for _, e in pairs(enums_of(ctl)) do
    local text = (e.help or ""):match("^The values of (.-)%.?$")
    if text then
      for part in (text .. " and of "):gmatch("(.-) and of ") do
        local coll, method, arg = part:match("^(%w+):(%w+)'s (%w+)$")
        local owner, prop = part:match("^an? (.-)'s (%w+)$")
        if coll then
          links[#links + 1] = { enum = e, owner = singular(coll), method = method:lower(), name = arg:lower() }
        elseif owner then
          links[#links + 1] = { enum = e, owner = squash(owner), name = prop:lower() }
        elseif part:match("^%w+$") then
          links[#links + 1] = { enum = e, name = part:lower() }
        end
      end
    end
  end
  link_tables[ctl] = links
  return links
end

-- The part of an interface's name that the help text uses: IButtonWrapper
-- is "button", IItemCollection "itemcollection".
local function interface_stem(group)
  return (squash(group or ""):gsub("^i", ""):gsub("wrapper$", ""))
end

local function property_enum(ctl, m)
  if m.enum and enums_of(ctl)[m.enum] then return enums_of(ctl)[m.enum] end
  local stem = interface_stem(m.group)
  for _, link in ipairs(enum_links(ctl)) do
    if not link.method and link.name == m.name:lower() and (not link.owner or link.owner == stem) then
      return link.enum
    end
  end
end

local function argument_enum(ctl, m, param)
  if param.enum and enums_of(ctl)[param.enum] then return enums_of(ctl)[param.enum] end
  local stem = interface_stem(m.group)
  for _, link in ipairs(enum_links(ctl)) do
    if link.method == m.name:lower() and link.name == param.name:lower() and stem:match("collection$")
      and stem:find(link.owner, 1, true) then
      return link.enum
    end
  end
end

-- The rows of an object's property grid, from its type information: each
-- property with its value (and the enumeration's values when one names
-- them), each method and each property that takes arguments with its
-- arguments. lib is the control whose library the object comes from.
local function member_rows(obj, lib)
  local list = web.members(obj)
  if not list then return {} end
  local rows = {}
  for _, m in ipairs(list) do
    local row = { name = m.name, kind = m.kind, help = m.help, vt = m.vt, args = m.args, group = m.group,
      readable = m.get, writable = m.put and m.args == 0 }
    if m.kind == "property" and m.args == 0 and not m.put then row.readonly = true end
    local enum = property_enum(lib, m)
    if enum then row.enum = enum.values end
    if m.kind == "method" or m.args > 0 then
      row.params = {}
      for i, param in ipairs(m.params or {}) do
        local e = argument_enum(lib, m, param)
        row.params[i] = { name = param.name, vt = param.vt, optional = param.optional, enum = e and e.values or nil }
      end
    end
    if m.get and m.args == 0 and m.kind == "property" then
      if kNotRead[m.name:lower()] then
        row.value = ""
        row.note = "read on request only: reading takes the received data"
      else
        local ok, value = pcall(function() return obj[m.name] end)
        if ok then
          row.value = shown(value)
          if type(value) == "boolean" or type(value) == "number" then row.raw = value end
          if is_object(value) then row.object = true end
          if enum and type(value) == "number" then row.value_name = value_name(enum, value) end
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

local function find_type(obj, name)
  for _, m in ipairs(web.members(obj) or {}) do
    if m.name:lower() == name:lower() then return m end
  end
end

-- An argument's text as the value to pass, by its type; a variant takes a
-- whole number as a number (a text in double quotes stays a text).
local function argument_for(vt, text)
  if vt == 12 then
    local quoted = text:match('^"(.*)"$')
    if quoted then return quoted end
    return math.tointeger(tonumber(text)) or text
  end
  return value_for(vt, text)
end

-- An object's own grid for the tree: its rows and the objects below it
-- (object properties but Parent, and Item(1..Count) of a collection).
local kMaxChildren = 2000
local function grid(obj, lib, path)
  local rows = member_rows(obj, lib)
  local children = {}
  local count, item = nil, false
  for _, row in ipairs(rows) do
    if row.object and row.name:lower() ~= "parent" then
      children[#children + 1] = { path = path .. "." .. row.name, label = row.name }
    end
    if row.name == "Count" and type(row.raw) == "number" then count = row.raw end
    if row.name == "Item" then item = true end
  end
  if count and item then
    for i = 1, math.min(count, kMaxChildren) do
      local label = tostring(i)
      local ok, child = pcall(function() return obj:Item(i) end)
      if ok and is_object(child) then
        for _, name in ipairs({ "Key", "Caption", "Text" }) do
          local okn, text = pcall(function() return child[name] end)
          if okn and type(text) == "string" and text ~= "" then label = i .. " " .. text; break end
        end
      end
      children[#children + 1] = { path = path .. "." .. i, label = label }
    end
  end
  local title = path
  if rows[1] and rows[1].group then title = rows[1].group end
  return { path = path, title = title, rows = rows, children = children }
end

O.is_object = is_object
O.shown = shown
O.error_fields = error_fields
O.enums_of = enums_of
O.value_name = value_name
O.member_rows = member_rows
O.value_for = value_for
O.argument_for = argument_for
O.find_type = find_type
O.grid = grid

return O
