-- Value conversions between Lua and VARIANTs, in both directions, and the
-- exact-type constructors.
local check = require("check")

local VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8 = 0, 1, 2, 3, 4, 5
local VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT = 8, 9, 10, 11, 12
local VT_UI1, VT_UI4, VT_I8, VT_ARRAY, VT_BYREF = 17, 19, 20, 0x2000, 0x4000

local ctl = host.create("ctltest.TestControl")

-- Lua values arrive with the VARTYPE the host documents.
check.cases({
  { name = "small integer", value = 7, vt = VT_I4 },
  { name = "negative integer", value = -2147483648, vt = VT_I4 },
  { name = "integer beyond 32 bits", value = 2147483648, vt = VT_R8 },
  { name = "float", value = 1.5, vt = VT_R8 },
  { name = "string", value = "text", vt = VT_BSTR },
  { name = "true", value = true, vt = VT_BOOL },
  { name = "nil", value = nil, vt = VT_EMPTY },
  { name = "object", value = ctl, vt = VT_DISPATCH },
  { name = "host.i2", value = host.i2(5), vt = VT_I2 },
  { name = "host.i4", value = host.i4(5), vt = VT_I4 },
  { name = "host.ui1", value = host.ui1(255), vt = VT_UI1 },
  { name = "host.r4", value = host.r4(0.5), vt = VT_R4 },
  { name = "host.r8", value = host.r8(2), vt = VT_R8 },
  { name = "host.bool", value = host.bool(false), vt = VT_BOOL },
  { name = "host.bstr", value = host.bstr("x"), vt = VT_BSTR },
  { name = "host.nullbstr", value = host.nullbstr, vt = VT_BSTR },
  { name = "host.bytes", value = host.bytes("ab"), vt = VT_ARRAY | VT_UI1 },
  { name = "host.empty", value = host.empty, vt = VT_EMPTY },
  { name = "host.null", value = host.null, vt = VT_NULL },
  { name = "host.variant I8", value = host.variant(VT_I8, 1), vt = VT_I8 },
  { name = "host.variant UI4 by reference", value = host.variant(VT_UI4 | VT_BYREF, 9), vt = VT_UI4 | VT_BYREF },
  { name = "array table", value = { vt = VT_ARRAY | VT_I4, n = 2, 1, 2 }, vt = VT_ARRAY | VT_I4 },
}, function(case)
  check.eq(ctl:TypeOf(case.value), case.vt, case.name)
end)

-- VARIANTs come back as the documented Lua values (stored in a VARIANT
-- property and read again).
check.cases({
  { name = "I4", value = host.i4(-3), lua = -3, vt = VT_I4 },
  { name = "I2", value = host.i2(-3), lua = -3, vt = VT_I2 },
  { name = "UI1", value = host.ui1(200), lua = 200, vt = VT_UI1 },
  { name = "R8", value = 0.25, lua = 0.25, vt = VT_R8 },
  { name = "BOOL true", value = true, lua = true, vt = VT_BOOL },
  { name = "BOOL false", value = false, lua = false, vt = VT_BOOL },
  { name = "BSTR", value = "h\u{e9}llo \u{20ac}", lua = "h\u{e9}llo \u{20ac}", vt = VT_BSTR },
  { name = "null BSTR", value = host.nullbstr, lua = "", vt = VT_BSTR },
  { name = "EMPTY", value = nil, lua = nil, vt = VT_EMPTY },
  { name = "NULL", value = host.null, lua = host.null, vt = VT_NULL },
  { name = "by-reference value is dereferenced", value = host.variant(VT_I4 | VT_BYREF, 12), lua = 12, vt = VT_I4 },
}, function(case)
  ctl.Value = case.value
  local got, vt = host.getv(ctl, "Value")
  check.eq(vt, case.vt, case.name .. " type")
  check.eq(got, case.lua, case.name .. " value")
  check.eq(math.type(got), math.type(case.lua), case.name .. " number kind")
end)

-- host.missing passes an omitted optional argument explicitly; a required
-- parameter refuses it.
check.eq(ctl:Add(1, host.missing), 101, "explicitly missing optional argument")
check.hr(0x8002000F, function() return ctl:TypeOf(host.missing) end)

-- VT_ERROR comes back as {scode = n}.
ctl.Value = host.variant(VT_ERROR, 0x80004005)
local missing = ctl.Value
check.eq(type(missing), "table", "VT_ERROR result")
check.eq(missing.scode, 0x80004005, "VT_ERROR scode")

-- Arrays come back as tables with vt, n and the elements.
ctl.Value = host.bytes("A\0\255")
local bytes = ctl.Value
check.eq(bytes.vt, VT_ARRAY | VT_UI1, "byte array vt")
check.eq(bytes.n, 3, "byte array count")
check.eq(bytes[1], 65, "first byte")
check.eq(bytes[2], 0, "zero byte")
check.eq(bytes[3], 255, "last byte")
ctl.Value = { vt = VT_ARRAY | VT_VARIANT, n = 3, 1, "two", true }
local mixed = ctl.Value
check.eq(mixed.vt, VT_ARRAY | VT_VARIANT, "variant array vt")
check.eq(mixed.n, 3, "variant array count")
check.eq(mixed[2], "two", "variant array text element")
check.eq(mixed[3], true, "variant array boolean element")
ctl.Value = host.bytes("")
check.eq(ctl.Value.n, 0, "empty byte array")

-- An object stored and read back is the same COM object.
ctl.Object = ctl
check.truthy(host.same(ctl.Object, ctl), "object round trip keeps identity")
check.truthy(ctl.Object == ctl, "object values compare by identity")
ctl.Object = host.variant(VT_DISPATCH, nil)
check.eq(ctl.Object, nil, "a null IDispatch reads as nil")
check.hr(0x80020005, function() ctl.Object = nil end)

-- Typed properties convert what they are given, and host.getv tells the type.
check.cases({
  { name = "Number", value = 123456, lua = 123456, vt = VT_I4 },
  { name = "Short", value = -12, lua = -12, vt = VT_I2 },
  { name = "Byte", value = 254, lua = 254, vt = VT_UI1 },
  { name = "Single", value = 0.5, lua = 0.5, vt = VT_R4 },
  { name = "Double", value = 1e100, lua = 1e100, vt = VT_R8 },
  { name = "Flag", value = true, lua = true, vt = VT_BOOL },
  { name = "Text", value = "abc", lua = "abc", vt = VT_BSTR },
  { name = "Text from a number", prop = "Text", value = 42, lua = "42", vt = VT_BSTR },
  { name = "Number from a string", prop = "Number", value = "17", lua = 17, vt = VT_I4 },
}, function(case)
  local prop = case.prop or case.name
  ctl[prop] = case.value
  local got, vt = host.getv(ctl, prop)
  check.eq(got, case.lua, case.name)
  check.eq(vt, case.vt, case.name .. " type")
end)

-- host.bool passes a raw VARIANT_BOOL: 2 is nonzero, so true.
ctl.Flag = host.bool(2)
check.eq(ctl.Flag, true, "raw VARIANT_BOOL 2")
ctl.Flag = host.bool(0)
check.eq(ctl.Flag, false, "raw VARIANT_BOOL 0")

-- Exact-type values show their type and value to the script.
check.eq(host.i2(9).vt, VT_I2, "exact value vt")
check.eq(host.i2(9).value, 9, "exact value value")
check.eq(host.variant(VT_BSTR | VT_BYREF, "r").value, "r", "by-reference text value")

-- Values out of a type's range are refused when made.
check.hr(0x8002000A, host.i2, 40000)
check.hr(0x8002000A, host.ui1, -1)

-- Bytes that are not UTF-8 pass as Latin-1 characters.
ctl.Text = "\255"
check.eq(ctl.Text, "\u{ff}", "invalid UTF-8 byte as Latin-1")

-- Parameterised properties: host.put with the index before the value,
-- host.getv and obj:Name(index) to read.
host.put(ctl, "Item", 1, "first")
host.put(ctl, "Item", 2, 22)
local item, itemVt = host.getv(ctl, "Item", 1)
check.eq(item, "first", "indexed get through host.getv")
check.eq(itemVt, VT_BSTR, "indexed get type")
check.eq(ctl:Item(2), "22", "indexed get through a method call")

host.destroy(ctl)

-- Exact-type values print their VARTYPE.
check.eq(tostring(host.empty), "variant(vt=0x0000)", "tostring of host.empty")
check.eq(tostring(host.i2(5)), "variant(vt=0x0002)", "tostring of an i2")
