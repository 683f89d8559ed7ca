// Fuzzes ctlhost's conversions from Lua values to VARIANTs: numbers, text,
// decimal text (host.variant with VT_DECIMAL), arrays given as tables
// ({vt = VT_ARRAY | type, n = count, ...}, nested) and tables of named
// values made into a property bag as host.load does.
//
// What each conversion leaves behind is checked:
// - an integer becomes VT_I4 when it fits 32 bits, else the VT_R8 of the
//   same number; a float its own bits; a boolean -1 or 0; ASCII text the same
//   text;
// - a converted value read back into Lua and converted again gives the same
//   VARIANT (arrays element by element);
// - a DECIMAL written out as text and read again is the same DECIMAL, an
//   integer's DECIMAL is the integer, a float's is the float to 15 digits;
// - a bag holds exactly the values that converted, each equal to its own
//   conversion;
// - a refused conversion answers a conversion error and leaves VT_EMPTY.
#include "FuzzSupport.h"

#include "bridge/LuaHost.h"
#include "container/Utf.h"

#include <cmath>
#include <cstring>

using namespace ce::host;

namespace {

const VARTYPE kArrayTypes[] = { VT_VARIANT, VT_I4, VT_R8, VT_BSTR, VT_UI1, VT_I2, VT_BOOL, VT_DECIMAL, VT_R4, VT_UI4 };
const char kDecimalChars[] = "0123456789012345678901234567890123456789..--++eE  ";

bool IsAscii(const std::string& text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Pushes a Lua value made from the input.
void PushValue(FuzzedDataProvider& in, lua_State* L, int depth)
{
    int kind = in.ConsumeIntegralInRange<int>(0, depth < 3 ? 7 : 5);
    switch (kind) {
    case 0:
        lua_pushinteger(L, in.ConsumeIntegral<int64_t>());
        break;
    case 1: {
        static const double specials[] = { 0.0, -0.0, NAN, INFINITY, -INFINITY, 2147483648.0, -2147483649.0,
                                           9.2233720368547758e18, 1e-320, 0.1, 1e28, 7.9228162514264337593543950335e28 };
        if (in.ConsumeBool())
            lua_pushnumber(L, specials[in.ConsumeIntegralInRange<size_t>(0, std::size(specials) - 1)]);
        else
            lua_pushnumber(L, in.ConsumeFloatingPoint<double>());
        break;
    }
    case 2: {
        std::string text;
        size_t length = in.ConsumeIntegralInRange<size_t>(0, 48);
        for (size_t i = 0; i < length; ++i)
            text += kDecimalChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kDecimalChars - 2)];
        lua_pushlstring(L, text.data(), text.size());
        break;
    }
    case 3: {
        std::string text = in.ConsumeRandomLengthString(64);
        lua_pushlstring(L, text.data(), text.size());
        break;
    }
    case 4:
        lua_pushboolean(L, in.ConsumeBool());
        break;
    case 5:
        lua_pushnil(L);
        break;
    case 6: {
        // An array: the type, a count that may differ from the elements given.
        VARTYPE base = kArrayTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(kArrayTypes) - 1)];
        int elements = in.ConsumeIntegralInRange<int>(0, 8);
        lua_createtable(L, elements, 2);
        lua_pushinteger(L, VT_ARRAY | base);
        lua_setfield(L, -2, "vt");
        if (in.ConsumeBool()) {
            lua_pushinteger(L, in.ConsumeIntegralInRange<int>(-2, 12));
            lua_setfield(L, -2, "n");
        }
        for (int i = 1; i <= elements; ++i) {
            PushValue(in, L, depth + 1);
            lua_rawseti(L, -2, i);
        }
        break;
    }
    default: {
        // Named values, as host.load(ctl, "bag", t) takes them.
        int count = in.ConsumeIntegralInRange<int>(0, 8);
        lua_createtable(L, 0, count);
        for (int i = 0; i < count; ++i) {
            std::string name = in.ConsumeRandomLengthString(12);
            lua_pushlstring(L, name.data(), name.size());
            PushValue(in, L, depth + 1);
            lua_settable(L, -3);
        }
        break;
    }
    }
}

bool SameVariant(const VARIANT& a, const VARIANT& b);

// Bag names compare without regard to case (ASCII and Latin-1 letters).
bool SameName(const std::u16string& a, const std::u16string& b)
{
    auto fold = [](char16_t c) -> char16_t {
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            return char16_t(c + 32);
        return c;
    };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

bool SameArray(SAFEARRAY* a, SAFEARRAY* b, VARTYPE base)
{
    if (!a || !b)
        return a == b;
    if (a->cDims != 1 || b->cDims != 1 || a->rgsabound[0].cElements != b->rgsabound[0].cElements)
        return false;
    ULONG count = a->rgsabound[0].cElements;
    for (ULONG i = 0; i < count; ++i) {
        const BYTE* ea = static_cast<const BYTE*>(a->pvData) + size_t(i) * a->cbElements;
        const BYTE* eb = static_cast<const BYTE*>(b->pvData) + size_t(i) * b->cbElements;
        if (base == VT_VARIANT) {
            if (!SameVariant(*reinterpret_cast<const VARIANT*>(ea), *reinterpret_cast<const VARIANT*>(eb)))
                return false;
        } else if (base == VT_BSTR) {
            BSTR sa = *reinterpret_cast<const BSTR*>(ea), sb = *reinterpret_cast<const BSTR*>(eb);
            if (SysStringLen(sa) != SysStringLen(sb) || std::memcmp(sa ? sa : u"", sb ? sb : u"", SysStringByteLen(sa)))
                return false;
        } else if (a->cbElements != b->cbElements || std::memcmp(ea, eb, a->cbElements)) {
            return false;
        }
    }
    return true;
}

bool SameVariant(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt)
        return false;
    if (a.vt & VT_ARRAY)
        return SameArray(a.parray, b.parray, a.vt & VT_TYPEMASK);
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR:
        return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal)
            && std::memcmp(a.bstrVal ? a.bstrVal : u"", b.bstrVal ? b.bstrVal : u"", SysStringByteLen(a.bstrVal)) == 0;
    case VT_DECIMAL:
        return std::memcmp(&a.decVal, &b.decVal, sizeof a.decVal) == 0;
    default:
        return a.llVal == b.llVal;
    }
}

std::string Describe(const VARIANT& v)
{
    return "vt " + std::to_string(v.vt);
}

bool IsConversionError(HRESULT hr)
{
    return hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == E_INVALIDARG || hr == E_OUTOFMEMORY;
}

// The text of a DECIMAL: its digits with the point `scale` places from the right.
std::string DecimalText(const DECIMAL& d)
{
    unsigned __int128 mantissa = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(mantissa % 10)));
        mantissa /= 10;
    } while (mantissa);
    while (digits.size() <= d.scale)
        digits.insert(digits.begin(), '0');
    if (d.scale)
        digits.insert(digits.end() - d.scale, '.');
    return (d.sign ? "-" : "") + digits;
}

// Whether two DECIMALs hold the same number, whatever their scales.
bool SameNumber(DECIMAL a, DECIMAL b)
{
    auto normal = [](DECIMAL& d) {
        unsigned __int128 m = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
        int scale = d.scale;
        while (scale > 0 && m % 10 == 0) {
            m /= 10;
            --scale;
        }
        if (m == 0) {
            scale = 0;
            d.sign = 0;
        }
        d.scale = BYTE(scale);
        d.Hi32 = ULONG(m >> 64);
        d.Lo64 = ULONGLONG(m);
    };
    normal(a);
    normal(b);
    return a.scale == b.scale && a.sign == b.sign && a.Hi32 == b.Hi32 && a.Lo64 == b.Lo64;
}

long double DecimalValue(const DECIMAL& d)
{
    unsigned __int128 mantissa = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
    long double value = static_cast<long double>(mantissa);
    for (int i = 0; i < d.scale; ++i)
        value /= 10;
    return d.sign ? -value : value;
}

// host.variant(VT_DECIMAL, value at idx): true with the DECIMAL, or false.
bool MakeDecimal(lua_State* L, int idx, DECIMAL& out)
{
    int top = lua_gettop(L);
    lua_getglobal(L, "host");
    lua_getfield(L, -1, "variant");
    lua_pushinteger(L, VT_DECIMAL);
    lua_pushvalue(L, idx);
    bool ok = lua_pcall(L, 2, 1, 0) == LUA_OK;
    if (ok) {
        VARIANT v;
        CallError error;
        ok = ToVariant(L, -1, &v, &error);
        cefuzz::Expect(ok && v.vt == VT_DECIMAL, "host.variant(VT_DECIMAL) gave another value");
        out = v.decVal;
        VariantClear(&v);
    }
    lua_settop(L, top);
    return ok;
}

void CheckDecimal(lua_State* L, int idx)
{
    DECIMAL d {};
    if (!MakeDecimal(L, idx, d))
        return;
    cefuzz::Expect(d.scale <= 28 && (d.sign == 0 || d.sign == 0x80), "a DECIMAL out of its ranges");
    std::string text = DecimalText(d);
    lua_pushlstring(L, text.data(), text.size());
    DECIMAL again {};
    bool ok = MakeDecimal(L, lua_gettop(L), again);
    lua_pop(L, 1);
    cefuzz::Expect(ok, "the text of a DECIMAL does not convert", text);
    // The same number; the scale may differ by trailing zeros (1.10 and 1.1).
    cefuzz::Expect(SameNumber(d, again), "a DECIMAL's text converts to another number", text);
    if (lua_isinteger(L, idx)) {
        lua_Integer n = lua_tointeger(L, idx);
        ULONGLONG magnitude = n < 0 ? 0 - static_cast<ULONGLONG>(n) : static_cast<ULONGLONG>(n);
        cefuzz::Expect(d.Hi32 == 0 && d.Lo64 == magnitude && d.scale == 0 && (d.sign != 0) == (n < 0),
            "an integer's DECIMAL is another number", std::to_string(n) + " -> " + text);
    } else if (lua_type(L, idx) == LUA_TNUMBER) {
        double x = lua_tonumber(L, idx);
        long double value = DecimalValue(d);
        long double error = std::fabs(value - static_cast<long double>(x));
        // 15 significant digits survive, and nothing below the 28th place.
        cefuzz::Expect(error <= std::fabs(static_cast<long double>(x)) * 1e-15L + 1e-28L,
            "a float's DECIMAL is another number", text);
    }
}

void CheckValue(lua_State* L, int idx)
{
    VARIANT v;
    CallError error;
    int type = lua_type(L, idx);
    if (!ToVariant(L, idx, &v, &error)) {
        cefuzz::Expect(IsConversionError(error.hr), "a refused conversion answered an unexpected error",
            cefuzz::HexResult(error.hr));
        cefuzz::Expect(v.vt == VT_EMPTY, "a refused conversion left a value");
        return;
    }
    if (type == LUA_TNUMBER && lua_isinteger(L, idx)) {
        lua_Integer n = lua_tointeger(L, idx);
        bool fits = n >= INT32_MIN && n <= INT32_MAX;
        cefuzz::Expect(fits ? v.vt == VT_I4 && v.lVal == n : v.vt == VT_R8 && v.dblVal == static_cast<double>(n),
            "an integer became another value", std::to_string(n) + " -> " + Describe(v));
    } else if (type == LUA_TNUMBER) {
        double x = lua_tonumber(L, idx);
        cefuzz::Expect(v.vt == VT_R8 && std::memcmp(&v.dblVal, &x, sizeof x) == 0, "a float became another value");
    } else if (type == LUA_TBOOLEAN) {
        cefuzz::Expect(v.vt == VT_BOOL && v.boolVal == (lua_toboolean(L, idx) ? VARIANT_TRUE : VARIANT_FALSE),
            "a boolean became another value");
    } else if (type == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, idx, &length);
        std::string original(text, length);
        cefuzz::Expect(v.vt == VT_BSTR, "text became another type");
        if (IsAscii(original)) {
            std::string back = Utf16ToUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
            cefuzz::Expect(back == original, "ASCII text changed on its way", original);
        }
    } else if (type == LUA_TNIL) {
        cefuzz::Expect(v.vt == VT_EMPTY, "nil became a value");
    }
    // Read back into Lua and converted again: the same VARIANT.
    PushVariant(L, v);
    VARIANT again;
    CallError againError;
    bool ok = ToVariant(L, lua_gettop(L), &again, &againError);
    lua_pop(L, 1);
    cefuzz::Expect(ok, "a value read back from a VARIANT does not convert again", cefuzz::HexResult(againError.hr));
    cefuzz::Expect(SameVariant(v, again), "a value read back converts to another VARIANT",
        Describe(v) + " then " + Describe(again));
    VariantClear(&again);
    VariantClear(&v);
}

// The named values of a table into a property bag, as host.load does.
void CheckBag(lua_State* L, int idx)
{
    IPropertyBag* bag = nullptr;
    if (FAILED(CeCreatePropertyBag(&bag)))
        return;
    struct Expected {
        std::u16string name;
        VARIANT value;
    };
    std::vector<Expected> written;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            VARIANT value;
            CallError error;
            if (ToVariant(L, -1, &value, &error)) {
                std::u16string name = Utf8ToUtf16(lua_tostring(L, -2));
                HRESULT hr = bag->Write(name.c_str(), &value);
                if (SUCCEEDED(hr)) {
                    // A name written again replaces the value.
                    for (auto it = written.begin(); it != written.end(); ++it) {
                        if (SameName(it->name, name)) {
                            VariantClear(&it->value);
                            written.erase(it);
                            break;
                        }
                    }
                    written.push_back({ name, value });
                } else {
                    VariantClear(&value);
                }
            }
        }
        lua_pop(L, 1);
    }
    ULONG count = 0;
    CePropertyBagCount(bag, &count);
    cefuzz::Expect(count == written.size(), "a bag holds another number of values than were written",
        std::to_string(count) + " of " + std::to_string(written.size()));
    for (auto& item : written) {
        VARIANT read;
        VariantInit(&read);
        HRESULT hr = bag->Read(item.name.c_str(), &read, nullptr);
        cefuzz::Expect(SUCCEEDED(hr), "a value written to a bag cannot be read", cefuzz::HexResult(hr));
        cefuzz::Expect(SameVariant(read, item.value), "a bag gave back another value than was written",
            Describe(read) + " for " + Describe(item.value));
        VariantClear(&read);
        VariantClear(&item.value);
    }
    bag->Release();
}

lua_State* TheState()
{
    static lua_State* L = [] {
        lua_State* state = luaL_newstate();
        luaL_openlibs(state);
        lua_newtable(state);
        OpenValues(state);
        lua_setglobal(state, "host");
        return state;
    }();
    return L;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cefuzz::InitProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    lua_State* L = TheState();
    cefuzz::Baseline baseline;
    int count = in.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        PushValue(in, L, 0);
        int idx = lua_gettop(L);
        CheckValue(L, idx);
        if (lua_type(L, idx) == LUA_TNUMBER || lua_type(L, idx) == LUA_TSTRING)
            CheckDecimal(L, idx);
        if (lua_type(L, idx) == LUA_TTABLE)
            CheckBag(L, idx);
        lua_settop(L, 0);
    }
    lua_gc(L, LUA_GCCOLLECT);
    baseline.Check("after Lua values");
    return 0;
}
