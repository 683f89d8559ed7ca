-- Exact-type values the host builds itself: VT_DECIMAL (which no platform
-- conversion makes), the value behind a VT_VARIANT reference, and the name
-- a failing constructor gives in its error.
local check = require("check")

local VT_I4, VT_BSTR, VT_DECIMAL, VT_VARIANT, VT_BYREF = 3, 8, 14, 12, 0x4000
local DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW = 0x80020005, 0x8002000A

local ctl = host.create("ctltest.TestControl")

-- host.variant(VT_DECIMAL, v) takes integers, floats and decimal text; the
-- control's text conversion shows the exact digits that arrived.
check.cases({
  { value = 3, text = "3", number = 3.0 },
  { value = -7, text = "-7", number = -7.0 },
  { value = math.maxinteger, text = "9223372036854775807" },
  { value = 0.1, text = "0.1", number = 0.1 },
  { value = 123456.789, text = "123456.789", number = 123456.789 },
  { value = "12.345", text = "12.345", number = 12.345 },
  { value = "-0.000001", text = "-0.000001", number = -0.000001 },
  { value = "1.5e3", text = "1500", number = 1500.0 },
  { value = "79228162514264337593543950335", text = "79228162514264337593543950335" },
  { value = "0.00000000000000000000000000015", text = "0.0000000000000000000000000002" },
}, function(case)
  local dec = host.variant(VT_DECIMAL, case.value)
  check.eq(dec.vt, VT_DECIMAL, tostring(case.value) .. " type")
  check.eq(ctl:TypeOf(dec), VT_DECIMAL, tostring(case.value) .. " arrives as VT_DECIMAL")
  ctl.Text = dec
  check.eq(ctl.Text, case.text, tostring(case.value) .. " digits")
  if case.number then
    ctl.Value = dec
    local got, vt = host.getv(ctl, "Value")
    check.eq(vt, VT_DECIMAL, tostring(case.value) .. " read back type")
    check.near(got, case.number, 1e-9 * math.max(1, math.abs(case.number)), tostring(case.value) .. " read back")
  end
end)

-- Its by-reference form points at such a value.
local ref = host.variant(VT_DECIMAL | VT_BYREF, "2.5")
check.eq(ctl:TypeOf(ref), VT_DECIMAL | VT_BYREF, "DECIMAL by reference")
ctl.Value = ref
check.eq(host.getv(ctl, "Value"), 2.5, "DECIMAL by reference dereferenced")

-- What a DECIMAL cannot hold is refused.
check.cases({
  { value = "79228162514264337593543950336", hr = DISP_E_OVERFLOW },
  { value = 1e30, hr = DISP_E_OVERFLOW },
  { value = "abc", hr = DISP_E_TYPEMISMATCH },
  { value = "1e", hr = DISP_E_TYPEMISMATCH },
  { value = true, hr = DISP_E_TYPEMISMATCH },
}, function(case)
  check.hr(case.hr, host.variant, VT_DECIMAL, case.value)
end)

-- The VARIANT behind VT_VARIANT | VT_BYREF holds the value as a plain Lua
-- value would arrive: an integer as VT_I4, a string as VT_BSTR.
check.cases({
  { value = 5, vt = VT_I4, lua = 5 },
  { value = "inner", vt = VT_BSTR, lua = "inner" },
}, function(case)
  ctl.Value = host.variant(VT_VARIANT | VT_BYREF, case.value)
  local got, vt = host.getv(ctl, "Value")
  check.eq(vt, case.vt, tostring(case.value) .. " referenced type")
  check.eq(got, case.lua, tostring(case.value) .. " referenced value")
end)

-- A constructor that fails names itself as the member called.
check.cases({
  { name = "i2", fn = host.i2, value = 40000 },
  { name = "i4", fn = host.i4, value = 1 << 40 },
  { name = "ui1", fn = host.ui1, value = 300 },
  { name = "r4", fn = host.r4, value = "not a number" },
  { name = "r8", fn = host.r8, value = "not a number" },
}, function(case)
  local ok, err = pcall(case.fn, case.value)
  check.eq(ok, false, case.name .. " fails")
  check.eq(err.member, "host." .. case.name, case.name .. " member")
  check.truthy(tostring(err):find("^host%." .. case.name .. ": 0x8002000"), case.name .. " text: " .. tostring(err))
end)

host.destroy(ctl)
