-- The item collection: Count, Item by key and by number, Add with kinds,
-- keys and positions, Clear, and how index and key arguments convert.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl", { width = 600 })
local items = ctl.Items
check.eq(items.Count, 0, "a new bar has no items")

-- Add appends the kind asked for and returns its object; its Index is Count.
check.cases({
  { kind = 0, key = "button" },
  { kind = 1, key = "combo" },
  { kind = 2, key = "menu" },
  { kind = 0, key = "12" },
}, function(case)
  local item = items:Add(case.kind, case.key)
  check.eq(item.Kind, case.kind, "Kind")
  check.eq(item.Key, case.key, "Key")
  check.eq(item.Index, items.Count, "the new item is the last")
end)
check.eq(#host.ui.bar(ctl).buttons - 4, 4, "four items on the bar before the spacer and the adornments")

-- Unknown kinds add nothing.
for _, kind in ipairs({ -1, 3, 100 }) do
  check.hr(0x80070057, function() items:Add(kind, "k" .. kind) end)
end
check.eq(items.Count, 4, "nothing added for unknown kinds")

-- A used key is 35602 with its description (the collection supports error
-- information); an empty or omitted key never conflicts.
local err = check.hr(0x800A8B12, function() items:Add(0, "BUTTON") end)
check.eq(err.description, "Key is not unique in collection", "35602 text")
check.eq(items.Count, 4, "nothing added for a used key")
local a = items:Add(0)
local b = items:Add(0, "")
local c = items:Add(0, host.missing)
check.eq(items.Count, 7, "keys left out never conflict")
check.eq(a.Key .. b.Key .. c.Key, "", "they are empty")
-- A number given as a key is its text.
local n = items:Add(0, 42)
check.eq(n.Key, "42", "a number key converts to text")
check.hr(0x80020005, function() items:Add(0, ctl) end)
check.hr(0x80020005, function() items:Add(0, host.bytes("ab")) end)
check.eq(items.Count, 8, "object and array keys add nothing")

-- Item: a text is a key (compared without regard to case), even when it
-- spells a number; a number is a 1-based position.
check.eq(items:Item("Combo").Kind, 1, "by key")
check.eq(items:Item("12").Index, 4, "a text that spells a number is a key")
check.eq(items:Item(2).Key, "combo", "by position")
check.hr(0x80070057, function() return items:Item("nothing") end)
check.hr(0x80070057, function() return items:Item(0) end)
check.hr(0x80070057, function() return items:Item(items.Count + 1) end)

-- Numbers convert from the integer and floating types, booleans and
-- references; objects, arrays and missing values find nothing.
check.cases({
  { name = "i2", index = host.i2(3), key = "menu" },
  { name = "ui1", index = host.ui1(1), key = "button" },
  { name = "r4", index = host.r4(2.0), key = "combo" },
  { name = "r8 rounds", index = 2.6, key = "menu" },
  { name = "true is -1", index = true, key = nil },
  { name = "reference to i4", index = host.variant(0x4003, 4), key = "12" },
  { name = "reference to a text", index = host.variant(0x4008, "MENU"), key = "menu" },
  { name = "an object", index = ctl, key = nil },
  { name = "an array", index = host.bytes("\1"), key = nil },
  { name = "empty", index = host.empty, key = nil },
  { name = "null", index = host.null, key = nil },
}, function(case)
  if case.key then
    check.eq(items:Item(case.index).Key, case.key, "found")
  else
    check.hr(0x80070057, function() return items:Item(case.index) end)
  end
end)

-- Add checks in its order: a used key, then the kind, then what the bar
-- can give. While the bar cannot be made again, a bad kind still answers
-- E_INVALIDARG and asks for no bar; a good kind answers error 7.
do
  local spare = host.create("uictl.CommandBarControl", { y = 300, width = 600 })
  local list = spare.Items
  list:Add(0, "used")
  check.hr(0x800A8B12, function() list:Add(3, "used") end) -- the key before the kind
  -- Two refused bars: the Clear's and that of the first good Add.
  host.ui.refuse("create_bar", 2)
  check.hr(0x800A0007, function() list:Clear() end)
  check.cases({
    { name = "kind -1", kind = -1, hr = 0x80070057 },
    { name = "kind 3", kind = 3, hr = 0x80070057 },
    { name = "kind 100", kind = 100, hr = 0x80070057 },
    { name = "a button", kind = 0, hr = 0x800A0007 },
  }, function(case)
    check.hr(case.hr, function() list:Add(case.kind, "k") end)
    check.eq(list.Count, 0, "nothing added")
  end)
  check.eq(list:Add(0, "k").Index, 1, "the bar is made again for the next")
  host.destroy(spare)
end

-- Two collections see the same items.
local other = ctl.Items
check.truthy(not host.same(other, items), "a new collection each time")
check.eq(other.Count, items.Count, "the same items")

-- Clear: no items, only the adornments on the bar, and adding works again.
items:Clear()
check.eq(items.Count, 0, "Clear")
check.eq(other.Count, 0, "the other collection too")
check.eq(#host.ui.bar(ctl).buttons, 4, "only the spacer and the adornments")
check.eq(items:Add(0, "button").Index, 1, "keys are free again after Clear")

host.destroy(ctl)
