// The exact-type values: host.i2, host.i4, host.ui1, host.r4, host.r8,
// host.bool, host.bstr, host.bytes, host.variant (VT_DECIMAL built here) and
// the constants host.empty, host.null, host.nullbstr and host.missing.
#include "bridge/LuaHost.h"

#include "container/Utf.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ce::host {

namespace {

// A DECIMAL from decimal text ("-12.5", "3e-4"): the platform converts
// nothing to VT_DECIMAL, so the host builds it. Digits beyond the 28 places
// of the scale are rounded away; a value beyond 96 bits overflows.
HRESULT ParseDecimal(std::string_view text, DECIMAL* out)
{
    using Wide = unsigned __int128;
    const Wide kLimit = (static_cast<Wide>(1) << 96) - 1;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    Wide mantissa = 0;
    int exponent = 0;
    bool anyDigit = false;
    bool point = false;
    // Digits that no longer fit the mantissa only move the exponent; the
    // first of them decides the rounding.
    int dropped = -1;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        anyDigit = true;
        // The mantissa stays within 96 bits, so this never overflows 128.
        Wide next = mantissa * 10 + static_cast<unsigned>(c - '0');
        if (next <= kLimit) {
            mantissa = next;
            if (point)
                --exponent;
        } else {
            if (dropped < 0)
                dropped = c - '0';
            if (!point)
                ++exponent;
        }
    }
    // Accepts 5. and .5 but refuses a lone sign or point.
    if (!anyDigit)
        return DISP_E_TYPEMISMATCH;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            minus = text[i++] == '-';
        int power = 0;
        bool powerDigit = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            powerDigit = true;
            // The cap keeps int from overflowing on a long run of exponent digits.
            power = std::min(power * 10 + (text[i] - '0'), 10000);
        }
        if (!powerDigit)
            return DISP_E_TYPEMISMATCH;
        exponent += minus ? -power : power;
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // Whatever the loops didn't consume makes the text invalid, such as the second point in 1.2.3
    // or an embedded zero byte.
    if (i != text.size())
        return DISP_E_TYPEMISMATCH;
    if (dropped >= 5)
        ++mantissa;
    // Drops trailing zeros after the point: 1.50 arrives as 150 with exponent -2 and leaves as 15
    // with -1.
    while (mantissa != 0 && mantissa % 10 == 0 && exponent < 0) {
        mantissa /= 10;
        ++exponent;
    }
    // Gives up one decimal place per round until the scale fits in 28 places and the mantissa in
    // 96 bits, rounding half away from zero on the digit removed. 5e-29 has mantissa 5 and
    // exponent -29, and becomes 1 with exponent -28; 3e-30 shrinks to 0, which ends the loop.
    while ((exponent < -28 || mantissa > kLimit) && exponent < 0 && mantissa != 0) {
        int digit = static_cast<int>(mantissa % 10);
        mantissa /= 10;
        if (digit >= 5)
            ++mantissa;
        ++exponent;
    }
    if (mantissa == 0)
        exponent = 0;
    // A DECIMAL scale can't be negative, so a positive exponent is multiplied out: 3e2 becomes
    // 300. The test against kLimit / 10 comes first and stops before a product could pass 96 bits.
    for (; exponent > 0; --exponent) {
        if (mantissa > kLimit / 10)
            return DISP_E_OVERFLOW;
        mantissa *= 10;
    }
    // Reached when rounding pushed an integer over the limit: 79228162514264337593543950335.5
    // drops its 5, rounds up to 2^96 and has no decimal place left to give up.
    if (mantissa > kLimit)
        return DISP_E_OVERFLOW;
    std::memset(out, 0, sizeof *out);
    out->scale = static_cast<BYTE>(exponent < 0 ? -exponent : 0);
    // Zero gets no sign, so -0 and a negative value rounded to zero are stored as plain zero.
    out->sign = negative && mantissa != 0 ? 0x80 : 0;
    out->Hi32 = static_cast<ULONG>(mantissa >> 64);
    out->Lo64 = static_cast<ULONGLONG>(mantissa);
    return S_OK;
}

// A VT_DECIMAL from an integer, a float or decimal text.
HRESULT MakeDecimal(lua_State* L, int idx, VARIANT* out)
{
    DECIMAL dec {};
    HRESULT hr = DISP_E_TYPEMISMATCH;
    if (lua_isinteger(L, idx)) {
        lua_Integer n = lua_tointeger(L, idx);
        dec.sign = n < 0 ? 0x80 : 0;
        // Negating in unsigned arithmetic also covers the smallest lua_Integer, whose magnitude
        // 2^63 has no signed counterpart.
        dec.Lo64 = n < 0 ? 0 - static_cast<ULONGLONG>(n) : static_cast<ULONGLONG>(n);
        hr = S_OK;
    } else if (lua_type(L, idx) == LUA_TNUMBER) {
        double x = lua_tonumber(L, idx);
        if (!std::isfinite(x))
            return DISP_E_OVERFLOW;
        // The shortest text that reads back as the same double, so 0.1
        // becomes 0.1 and not 0.10000000000000001.
        char text[40];
        for (int digits = 15; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, x);
            if (std::strtod(text, nullptr) == x)
                break;
        }
        hr = ParseDecimal(text, &dec);
    } else if (lua_type(L, idx) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, idx, &length);
        hr = ParseDecimal(std::string_view(text, length), &dec);
    }
    if (FAILED(hr))
        return hr;
    VariantInit(out);
    out->decVal = dec;
    // The DECIMAL overlays the type field, so the type is set after it.
    out->vt = VT_DECIMAL;
    return S_OK;
}

// Makes a value of exactly vt from the Lua value at idx; VT_EMPTY takes the
// Lua value's own conversion. member names the call in errors.
int MakeTyped(lua_State* L, VARTYPE vt, int idx, const char* member)
{
    VARIANT v;
    VariantInit(&v);
    CallError error;
    bool ok = false;
    if (vt == VT_DECIMAL) {
        HRESULT hr = MakeDecimal(L, idx, &v);
        ok = SUCCEEDED(hr);
        if (!ok) {
            error.hr = hr;
            error.description = hr == DISP_E_OVERFLOW ? "value out of range for the type" : "value cannot take the type";
        }
    } else if (vt != VT_EMPTY && lua_isinteger(L, idx)) {
        // Through VT_I8, so that 64-bit integers keep every bit on the way.
        v.vt = VT_I8;
        v.llVal = lua_tointeger(L, idx);
        ok = true;
    } else {
        ok = ToVariant(L, idx, &v, &error);
    }
    // Converts in place, and this is where range is enforced: an integer 70000 bound for VT_I2
    // fails with DISP_E_OVERFLOW. Skipped when the type already matches, as it does for
    // VT_DECIMAL.
    if (ok && vt != VT_EMPTY && v.vt != vt) {
        HRESULT hr = VariantChangeType(&v, &v, 0, vt);
        if (FAILED(hr)) {
            VariantClear(&v);
            error.hr = hr;
            error.description = hr == DISP_E_OVERFLOW ? "value out of range for the type" : "value cannot take the type";
            ok = false;
        }
    }
    // On failure an error value is on the stack and the result is -1; on success the box is on top
    // and the result is 1. HostVariant depends on both.
    if (!ok) {
        error.member = member;
        PushError(L, error);
        return -1;
    }
    PushVariantBox(L, v);
    return 1;
}

int TypedBody(lua_State* L, VARTYPE vt, const char* member)
{
    luaL_checkany(L, 1);
    return MakeTyped(L, vt, 1, member);
}

CE_LUA_FUNCTION(HostI2) { return TypedBody(L, VT_I2, "host.i2"); }
CE_LUA_FUNCTION(HostI4) { return TypedBody(L, VT_I4, "host.i4"); }
CE_LUA_FUNCTION(HostUi1) { return TypedBody(L, VT_UI1, "host.ui1"); }
CE_LUA_FUNCTION(HostR4) { return TypedBody(L, VT_R4, "host.r4"); }
CE_LUA_FUNCTION(HostR8) { return TypedBody(L, VT_R8, "host.r8"); }

// Integers go in as they are, so host.bool(1) holds 1 and not VARIANT_TRUE, which is -1; the cast
// keeps the low 16 bits. Other values follow Lua truth, so nil and false give VARIANT_FALSE and
// the float 0.0 gives VARIANT_TRUE.
CE_LUA_FUNCTION(HostBool)
{
    luaL_checkany(L, 1);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    if (lua_isinteger(L, 1))
        v.boolVal = static_cast<VARIANT_BOOL>(lua_tointeger(L, 1));
    else
        v.boolVal = lua_toboolean(L, 1) ? VARIANT_TRUE : VARIANT_FALSE;
    PushVariantBox(L, v);
    return 1;
}

CE_LUA_FUNCTION(HostBstr)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    VARIANT v;
    VariantInit(&v);
    {
        std::u16string wide = Utf8ToUtf16(std::string_view(text, length));
        // The explicit length keeps embedded zero characters. An empty string yields an allocated
        // BSTR of length 0, which differs from the null pointer in host.nullbstr.
        v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    }
    if (!v.bstrVal) {
        PushError(L, CallError { E_OUTOFMEMORY, "out of memory", "", "host.bstr" });
        return -1;
    }
    v.vt = VT_BSTR;
    PushVariantBox(L, v);
    return 1;
}

CE_LUA_FUNCTION(HostBytes)
{
    size_t length = 0;
    const char* bytes = luaL_checklstring(L, 1, &length);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(length));
    void* data = nullptr;
    // Creation and access failures share this exit, so an array that was created but couldn't be
    // locked is destroyed here.
    if (!array || FAILED(SafeArrayAccessData(array, &data))) {
        if (array)
            SafeArrayDestroy(array);
        PushError(L, CallError { E_OUTOFMEMORY, "out of memory", "", "host.bytes" });
        return -1;
    }
    if (length)
        std::memcpy(data, bytes, length);
    // Balances the access call; an array left locked could not be destroyed later.
    SafeArrayUnaccessData(array);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
    PushVariantBox(L, v);
    return 1;
}

CE_LUA_FUNCTION(HostVariant)
{
    lua_Integer vt = luaL_checkinteger(L, 1);
    // VT_BYREF is the one flag let through; base is the type without it.
    if (vt < 0 || vt > 0xFFFF || (vt & (VT_ARRAY | VT_VECTOR | VT_RESERVED)))
        return luaL_argerror(L, 1, "not a scalar VARTYPE");
    auto type = static_cast<VARTYPE>(vt);
    VARTYPE base = type & ~VT_BYREF;
    if (base == VT_EMPTY || base == VT_NULL) {
        if (type & VT_BYREF)
            return luaL_argerror(L, 1, "VT_EMPTY and VT_NULL have no by-reference form");
        VARIANT v;
        VariantInit(&v);
        v.vt = base;
        PushVariantBox(L, v);
        return 1;
    }
    if (base == VT_ERROR) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ERROR;
        v.scode = static_cast<SCODE>(luaL_checkinteger(L, 2));
        VariantBox* box = PushVariantBox(L, v);
        if (type & VT_BYREF) {
            // The reference points into storage of the same box, so the scode it names lasts as
            // long as the box.
            box->storage = box->value;
            box->value.vt = VT_ERROR | VT_BYREF;
            box->value.pscode = &box->storage.scode;
        }
        return 1;
    }
    if ((base == VT_DISPATCH || base == VT_UNKNOWN) && lua_isnoneornil(L, 2)) {
        // A null object reference ("Nothing").
        VARIANT v;
        VariantInit(&v);
        v.vt = base;
        v.punkVal = nullptr;
        VariantBox* box = PushVariantBox(L, v);
        if (type & VT_BYREF) {
            box->storage = box->value;
            box->value.vt = type;
            box->value.ppunkVal = &box->storage.punkVal;
        }
        return 1;
    }
    if (base == VT_VARIANT && !(type & VT_BYREF))
        return luaL_argerror(L, 1, "VT_VARIANT needs VT_BYREF");
    // For a reference to a VARIANT, VT_EMPTY asks MakeTyped for the Lua value's natural
    // conversion, and the outcome becomes the inner variant.
    VARTYPE target = base == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : base;
    if (MakeTyped(L, target, 2, "host.variant") < 0)
        return -1;
    auto* box = static_cast<VariantBox*>(luaL_checkudata(L, -1, kVariantMeta));
    if (type & VT_BYREF) {
        // The contents move to storage, and resetting value leaves one holder of any BSTR or
        // object before the pointer is set.
        box->storage = box->value;
        VariantInit(&box->value);
        box->value.vt = type;
        // The union members other than the decimal share one address, so &llVal serves for the
        // remaining types. A DECIMAL covers the whole VARIANT from its start, and VT_VARIANT
        // refers to the whole structure, so both need their own pointer.
        if (base == VT_VARIANT)
            box->value.pvarVal = &box->storage;
        else if (base == VT_DECIMAL)
            box->value.pdecVal = &box->storage.decVal;
        else
            box->value.byref = &box->storage.llVal;
    }
    return 1;
}

void PushConstant(lua_State* L, VARTYPE vt, const char* name)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    // Automation marks an omitted optional argument with this code.
    if (vt == VT_ERROR)
        v.scode = DISP_E_PARAMNOTFOUND;
    if (vt == VT_BSTR)
        v.bstrVal = nullptr;
    PushVariantBox(L, v);
    // The registry entry and host.null are the same Lua value, so code that fetches it by kNullKey
    // gets the object the script sees.
    if (vt == VT_NULL) {
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, kNullKey);
    }
    lua_setfield(L, -2, name);
}

const luaL_Reg kValueFunctions[] = {
    { "i2", HostI2 },
    { "i4", HostI4 },
    { "ui1", HostUi1 },
    { "r4", HostR4 },
    { "r8", HostR8 },
    { "bool", HostBool },
    { "bstr", HostBstr },
    { "bytes", HostBytes },
    { "variant", HostVariant },
    { nullptr, nullptr },
};

} // namespace

// Expects the host table on top of the stack, both for the functions and for the four constants.
void OpenTypedValues(lua_State* L)
{
    luaL_setfuncs(L, kValueFunctions, 0);
    PushConstant(L, VT_EMPTY, "empty");
    PushConstant(L, VT_NULL, "null");
    PushConstant(L, VT_BSTR, "nullbstr");
    PushConstant(L, VT_ERROR, "missing");
}

} // namespace ce::host
