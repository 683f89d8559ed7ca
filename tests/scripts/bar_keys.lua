-- Keys of items and menu entries compare by Unicode simple case folding:
-- the same key in another case finds the item and cannot be used twice, in
-- the code page's letters, Greek, Cyrillic and beyond the basic plane too.
local check = require("check")

local ctl = host.create("uictl.CommandBarControl", { width = 600 })
local items = ctl.Items
local menubar = items:Add(2, "menubar")
local entries = menubar.Entries

local SAME = {
  { "ASCII", "Save", "sAVE" },
  { "Latin-1", "ÉTÉ", "été" },
  { "S caron", "Šest", "šEST" },
  { "OE ligature", "Œuvre", "œuvre" },
  { "Y diaeresis", "Ÿ", "ÿ" },
  { "Greek", "ΛΌΓΟΣ", "λόγος" },
  { "final sigma", "Σ", "ς" },
  { "Cyrillic", "ЖУРНАЛ", "журнал" },
  { "Armenian", "ԱԲ", "աբ" },
  { "capital sharp s", "ẞ", "ß" },
  { "Kelvin sign", "K", "k" },
  { "ohm sign", "Ω", "ω" },
  { "Deseret, two code units", "𐐀𐐁", "𐐨𐐩" },
  { "Georgian Mtavruli", "Ა", "ა" },
}
local DIFFERENT = {
  { "accent", "a", "á" },
  { "sharp s is not ss (no full folding)", "ß", "ss" },
  { "dotless i", "ı", "i" },
  { "dotted capital I", "İ", "i" },
  { "multiplication and division", "×", "÷" },
  { "lengths", "ab", "abc" },
}

check.cases(SAME, function(case)
  local _, first, second = table.unpack(case)
  local item = items:Add(0, first)
  check.eq(items:Item(second).Index, item.Index, "found in the other case")
  check.hr(0x800A8B12, function() items:Add(0, second) end)
  check.hr(0x800A8B12, function() items:Item(1).Key = second end)
  check.eq(item.Key, first, "the key keeps its own case")
  -- Menu entries use the same comparison.
  local entry = entries:Add(nil, first, first)
  check.eq(entries:Item(second).Index, entry.Index, "entry found in the other case")
  check.hr(0x800A8B12, function() entries:Add(nil, second) end)
end)

check.cases(DIFFERENT, function(case)
  -- Keys of their own, apart from those above.
  local name, first, second = table.unpack(case)
  first, second = name .. ":" .. first, name .. ":" .. second
  local item = items:Add(0, first)
  local other = items:Add(0, second)
  check.truthy(item.Index ~= other.Index, "two items")
  check.eq(items:Item(second).Index, other.Index, "each key finds its own item")
  local entry = entries:Add(nil, first)
  local otherEntry = entries:Add(nil, second)
  check.eq(entries:Item(first).Index, entry.Index, "each key finds its own entry")
  check.eq(entries:Item(second).Index, otherEntry.Index, "and the other its own")
end)
