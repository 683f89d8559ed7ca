// Conversions between Lua values and VARIANTs, the exact-type value's
// metatable and the error values (the functions that make exact-type
// values: TypedValues.cpp).
#include "bridge/LuaHost.h"
#include "container/ResultNames.h"
#include "container/Utf.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace ce::host {

namespace {

// host.traceback: -1 unset, else 0 or 1.
int g_traceback = -1;

// Prints eight digits, so 5 becomes 0x00000005. The cast to unsigned keeps a negative HRESULT's
// bits for %X. ErrorToString writes this form and ErrorLine searches its text for the same form,
// so a change here affects both.
std::string Hex(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

int ErrorToString(lua_State* L)
{
    // The fields stay on the stack until the text is built, because the char pointers read from
    // them are borrowed from those Lua strings. With member Add, hresult 0x80020006 and
    // description "unknown name" the result is "Add: 0x80020006 unknown name"; a why is added in
    // brackets at the end.
    lua_getfield(L, 1, "member");
    lua_getfield(L, 1, "hresult");
    lua_getfield(L, 1, "description");
    const char* member = lua_tostring(L, -3);
    auto hr = static_cast<HRESULT>(lua_tointeger(L, -2));
    const char* description = lua_tostring(L, -1);
    lua_getfield(L, 1, "why");
    const char* why = lua_tostring(L, -1);
    std::string hex = Hex(hr);
    std::string text = description ? description : "";
    if (why && *why)
        text += std::string(" (") + why + ")";
    if (member && *member)
        lua_pushfstring(L, "%s: %s %s", member, hex.c_str(), text.c_str());
    else
        lua_pushfstring(L, "%s %s", hex.c_str(), text.c_str());
    return 1;
}

void PushBstr(lua_State* L, BSTR text)
{
    std::string utf8 = BstrToUtf8(text);
    lua_pushlstring(L, utf8.data(), utf8.size());
}

// Builds the {vt, n, elements} table that TableToArrayAt reads back. The vt keeps its VT_ARRAY
// bit, which is how a table is recognised as an array on the way in. A null array gives n = 0 and
// no elements.
void PushArray(lua_State* L, SAFEARRAY* array, VARTYPE vt)
{
    lua_createtable(L, 0, 2);
    lua_pushinteger(L, vt);
    lua_setfield(L, -2, "vt");
    if (!array) {
        lua_pushinteger(L, 0);
        lua_setfield(L, -2, "n");
        return;
    }
    // The element count is the product of all dimensions, so a 2 by 3 array gives n = 6. Elements
    // follow in memory order from 1 to n; the table doesn't record the dimensions, and passing it
    // back makes a one-dimensional array.
    ULONG count = array->cDims ? 1 : 0;
    for (USHORT d = 0; d < array->cDims; ++d)
        count *= array->rgsabound[d].cElements;
    lua_pushinteger(L, count);
    lua_setfield(L, -2, "n");
    VARTYPE base = vt & VT_TYPEMASK;
    void* data = nullptr;
    // When the data can't be locked the table still has its vt and n, but no elements.
    if (count == 0 || FAILED(SafeArrayAccessData(array, &data)))
        return;
    auto* bytes = static_cast<BYTE*>(data);
    for (ULONG i = 0; i < count; ++i) {
        void* element = bytes + static_cast<size_t>(i) * array->cbElements;
        if (base == VT_VARIANT) {
            PushVariant(L, *static_cast<VARIANT*>(element));
        } else {
            // Wraps the raw element in a by-reference VARIANT so that PushVariant does the
            // conversion for each element type. It points into the locked array and owns nothing,
            // so it's not cleared.
            VARIANT ref;
            VariantInit(&ref);
            ref.vt = base | VT_BYREF;
            ref.byref = element;
            PushVariant(L, ref);
        }
        // Lua indices start at 1. An empty element stores nil and leaves a hole, which is why n is
        // kept beside the elements.
        lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    SafeArrayUnaccessData(array);
}

// The false result lets callers write "return Fail(...)". The error may be null, and fields other
// than hr and description are left as they were.
bool Fail(CallError* error, HRESULT hr, const char* text)
{
    if (error) {
        error->hr = hr;
        error->description = text;
    }
    return false;
}

// Arrays nested deeper than this are refused: a table that holds itself
// would otherwise recurse until the stack runs out.
constexpr int kMaxArrayNesting = 32;
// Counts the TableToArray calls now active on this thread. Nesting passes through ToVariant, which
// has no depth parameter, so the depth is kept here.
thread_local int t_arrayNesting = 0;

bool TableToArrayAt(lua_State* L, int idx, VARIANT* out, CallError* error);

// Guards the recursion TableToArray, TableToArrayAt, ToVariant, TableToArray. Counting in this
// wrapper means each return path of TableToArrayAt is followed by the decrement. 32 levels pass;
// the 33rd is refused.
bool TableToArray(lua_State* L, int idx, VARIANT* out, CallError* error)
{
    if (t_arrayNesting >= kMaxArrayNesting)
        return Fail(error, E_INVALIDARG, "arrays nested too deep (a table that holds itself?)");
    ++t_arrayNesting;
    bool ok = TableToArrayAt(L, idx, out, error);
    --t_arrayNesting;
    return ok;
}

// Here idx must be an absolute index, because the length is taken while another value lies on top
// of the stack. On failure out stays empty and the partly filled array is destroyed.
bool TableToArrayAt(lua_State* L, int idx, VARIANT* out, CallError* error)
{
    luaL_checkstack(L, 4, "converting an array");
    lua_getfield(L, idx, "vt");
    // A missing or non-numeric vt reads as 0, which has no VT_ARRAY bit, so an ordinary table is
    // refused just below.
    lua_Integer vt = lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (!(vt & VT_ARRAY))
        return Fail(error, DISP_E_TYPEMISMATCH, "a table can only be passed as an array ({vt = VT_ARRAY | type, ...})");
    auto base = static_cast<VARTYPE>(vt & VT_TYPEMASK);
    lua_getfield(L, idx, "n");
    // An explicit n takes precedence over the table's length, so nil elements can be counted. With
    // vt = 0x2003 (array of VT_I4), n = 3 and elements 1 and 2, the third reads as nil, becomes
    // VT_EMPTY and is stored as 0.
    lua_Integer count = lua_isinteger(L, -1) ? lua_tointeger(L, -1) : static_cast<lua_Integer>(lua_rawlen(L, idx));
    lua_pop(L, 1);
    // The upper bound keeps each index within a LONG, which SafeArrayPutElement takes.
    if (count < 0 || count > 0x7FFFFFFF)
        return Fail(error, E_INVALIDARG, "bad array element count");
    SAFEARRAY* array = SafeArrayCreateVector(base, 0, static_cast<ULONG>(count));
    if (!array)
        return Fail(error, E_OUTOFMEMORY, "cannot make the array");
    for (lua_Integer i = 0; i < count; ++i) {
        lua_rawgeti(L, idx, i + 1);
        VARIANT element;
        bool ok = ToVariant(L, lua_gettop(L), &element, error);
        // Popped before the check so that the stack is level on both paths. A failed ToVariant
        // leaves element empty, so the array is the one thing to free.
        lua_pop(L, 1);
        if (!ok) {
            SafeArrayDestroy(array);
            return false;
        }
        LONG index = static_cast<LONG>(i);
        HRESULT hr = S_OK;
        if (base == VT_VARIANT) {
            // A VARIANT array stores each element with the type ToVariant chose, so one array can
            // mix numbers and strings.
            hr = SafeArrayPutElement(array, &index, &element);
        } else {
            // Converts in place to the array's element type. A value that doesn't fit fails the
            // whole array: 70000 in a VT_I2 array gives DISP_E_OVERFLOW.
            hr = VariantChangeType(&element, &element, 0, base);
            if (SUCCEEDED(hr)) {
                // SafeArrayPutElement wants the address of a plain value, but the pointer itself
                // for strings and interfaces. The union's members share one address, so &llVal
                // serves for the narrower numbers too.
                void* pv = &element.llVal;
                if (base == VT_BSTR)
                    pv = element.bstrVal;
                else if (base == VT_DISPATCH || base == VT_UNKNOWN)
                    pv = element.punkVal;
                hr = SafeArrayPutElement(array, &index, pv);
            }
        }
        // The array holds its own copy or reference by now, so the temporary is freed whether or
        // not the store worked.
        VariantClear(&element);
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return Fail(error, hr, "an array element has the wrong type");
        }
    }
    // Ownership of the array passes to out; clearing that VARIANT destroys it.
    out->vt = static_cast<VARTYPE>(VT_ARRAY | base);
    out->parray = array;
    return true;
}

VariantBox* CheckBox(lua_State* L, int idx)
{
    // Raises a Lua error for any other value, so callers need no null check.
    return static_cast<VariantBox*>(luaL_checkudata(L, idx, kVariantMeta));
}

int BoxGc(lua_State* L)
{
    auto* box = CheckBox(L, 1);
    // A by-reference value owns nothing, so its storage is what gets cleared. Both branches leave
    // the value empty, which makes a second call harmless.
    if (box->value.vt & VT_BYREF) {
        VariantClear(&box->storage);
        VariantInit(&box->value);
    } else {
        VariantClear(&box->value);
    }
    return 0;
}

int BoxIndex(lua_State* L)
{
    auto* box = CheckBox(L, 1);
    const char* key = luaL_checkstring(L, 2);
    if (std::strcmp(key, "vt") == 0) {
        lua_pushinteger(L, box->value.vt);
        return 1;
    }
    if (std::strcmp(key, "value") == 0) {
        // Converted anew on each read, so a by-reference value shows what its target holds at that
        // moment.
        PushVariant(L, box->value);
        return 1;
    }
    // An unknown key reads as nil and raises no error, as with a plain table.
    lua_pushnil(L);
    return 1;
}

int BoxToString(lua_State* L)
{
    auto* box = CheckBox(L, 1);
    // lua_pushfstring knows no widths or hex conversions; format it here.
    char text[32];
    std::snprintf(text, sizeof text, "variant(vt=0x%04X)", static_cast<unsigned>(box->value.vt));
    lua_pushstring(L, text);
    return 1;
}

} // namespace

int RunBody(lua_State* L, int (*body)(lua_State*))
{
    // A C++ exception must not unwind through Lua's own frames, so it ends here as a message on
    // the stack. The -1 can't be mistaken for a count of results. bad_alloc is caught first
    // because it also derives from std::exception.
    try {
        return body(L);
    } catch (const std::bad_alloc&) {
        lua_pushliteral(L, "out of memory");
        return -1;
    } catch (const std::exception& e) {
        lua_pushstring(L, e.what());
        return -1;
    }
}

// Gives an empty string for a code it doesn't list. The number isn't lost, as ErrorToString prints
// it separately.
std::string DescribeResult(HRESULT hr)
{
    switch (hr) {
    case DISP_E_UNKNOWNNAME:
        return "unknown name";
    case DISP_E_MEMBERNOTFOUND:
        return "member not found";
    case DISP_E_TYPEMISMATCH:
        return "type mismatch";
    case DISP_E_OVERFLOW:
        return "value out of range";
    case DISP_E_BADPARAMCOUNT:
        return "wrong number of arguments";
    case DISP_E_PARAMNOTOPTIONAL:
        return "argument not optional";
    case DISP_E_PARAMNOTFOUND:
        return "parameter not found";
    case DISP_E_BADVARTYPE:
        return "bad variant type";
    case DISP_E_NONAMEDARGS:
        return "named arguments not supported";
    case DISP_E_EXCEPTION:
        return "exception";
    case E_NOINTERFACE:
        return "interface not supported";
    case E_POINTER:
        return "null pointer";
    case E_OUTOFMEMORY:
        return "out of memory";
    case E_INVALIDARG:
        return "invalid argument";
    case E_NOTIMPL:
        return "not implemented";
    case E_FAIL:
        return "unspecified failure";
    case CO_E_OBJNOTCONNECTED:
        return "released object";
    case RPC_E_DISCONNECTED:
        return "object disconnected";
    case REGDB_E_CLASSNOTREG:
        return "class not registered";
    case CO_E_CLASSSTRING:
        return "unknown ProgID";
    default:
        return "";
    }
}

void PushError(lua_State* L, const CallError& error)
{
    // Five fields are set on each error; name and help are added when there is something to put in
    // them.
    lua_createtable(L, 0, 5);
    // Going through uint32_t keeps the number positive in Lua: 0x80020006 reads as 2147614726, not
    // as a negative integer.
    lua_pushinteger(L, static_cast<lua_Integer>(static_cast<uint32_t>(error.hr)));
    lua_setfield(L, -2, "hresult");
    lua_pushlstring(L, error.description.data(), error.description.size());
    lua_setfield(L, -2, "description");
    lua_pushlstring(L, error.source.data(), error.source.size());
    lua_setfield(L, -2, "source");
    lua_pushlstring(L, error.member.data(), error.member.size());
    lua_setfield(L, -2, "member");
    // A name the error already carries wins, then the platform's table, then the one constant
    // spelled out here. With none of these the field stays absent.
    std::string name = error.name;
    if (name.empty()) {
        if (const char* known = PlatformResultName(error.hr))
            name = known;
        else if (error.hr == CO_E_OBJNOTCONNECTED)
            name = "CO_E_OBJNOTCONNECTED";
    }
    if (!name.empty()) {
        lua_pushlstring(L, name.data(), name.size());
        lua_setfield(L, -2, "name");
    }
    if (!error.help.empty()) {
        lua_pushlstring(L, error.help.data(), error.help.size());
        lua_setfield(L, -2, "help");
    }
    // Records the script position as its own field. ErrorToString leaves it out, and ErrorLine
    // puts it in front.
    luaL_where(L, 1);
    lua_setfield(L, -2, "where");
    luaL_setmetatable(L, kErrorMeta);
}

// Builds the one-line form of an error: position, text with the result's name, then help in
// brackets. From where "a.lua:5: ", text "Add: 0x80020006 unknown name" and name
// DISP_E_UNKNOWNNAME comes "a.lua:5: Add: 0x80020006 DISP_E_UNKNOWNNAME unknown name".
std::string ErrorLine(lua_State* L, int idx)
{
    // The pushes below would shift a negative index, so it's made absolute first.
    idx = lua_absindex(L, idx);
    if (!lua_istable(L, idx)) {
        // luaL_tolstring leaves its string on the stack; it's copied before the pop.
        std::string text = luaL_tolstring(L, idx, nullptr);
        lua_pop(L, 1);
        // The message handler's traceback goes on the lines after.
        size_t stack = text.find("\nstack traceback:");
        if (stack != std::string::npos)
            text.erase(stack);
        return text;
    }
    auto field = [&](const char* name) {
        lua_getfield(L, idx, name);
        // Anything but a string counts as empty, so a script that changed the table's fields can't
        // break the line.
        std::string value = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return value;
    };
    std::string text = field("where");
    std::string shown = luaL_tolstring(L, idx, nullptr);
    lua_pop(L, 1);
    std::string name = field("name");
    lua_getfield(L, idx, "hresult");
    if (!name.empty() && lua_isinteger(L, -1)) {
        std::string number = Hex(static_cast<HRESULT>(lua_tointeger(L, -1)));
        size_t at = shown.find(number);
        // The name is inserted straight after the number, unless the text already has it there, so
        // it isn't printed twice.
        if (at != std::string::npos && shown.compare(at + number.size(), name.size() + 1, " " + name) != 0)
            shown.insert(at + number.size(), " " + name);
    }
    lua_pop(L, 1);
    // ErrorToString ends in a space when the description is empty, as in "0x80004005 ". It's
    // trimmed before help is added.
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    text += shown;
    std::string help = field("help");
    if (!help.empty())
        text += " (" + help + ")";
    return text;
}

// Passes -1 on as it is, so the caller can tell an unset switch from one turned off.
int TracebackSetting()
{
    return g_traceback;
}

// Takes over what v owns: the bits are copied and BoxGc frees them, so the caller must not clear v
// afterwards.
VariantBox* PushVariantBox(lua_State* L, const VARIANT& v)
{
    auto* box = static_cast<VariantBox*>(lua_newuserdatauv(L, sizeof(VariantBox), 0));
    box->value = v;
    VariantInit(&box->storage);
    // The metatable comes last, since from then on the collector may run BoxGc, which needs both
    // VARIANTs initialised.
    luaL_setmetatable(L, kVariantMeta);
    return box;
}

bool ToVariant(lua_State* L, int idx, VARIANT* out, CallError* error)
{
    // Overwrites out without clearing it, so it must not own anything on entry. The failure paths
    // leave it empty, which callers rely on when they skip VariantClear.
    VariantInit(out);
    switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL:
        // nil and a missing argument become VT_EMPTY, not VT_NULL.
        return true;
    case LUA_TBOOLEAN:
        out->vt = VT_BOOL;
        // VARIANT_TRUE is -1, so lua_toboolean's 1 can't be stored directly.
        out->boolVal = lua_toboolean(L, idx) ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    case LUA_TNUMBER:
        if (lua_isinteger(L, idx)) {
            lua_Integer n = lua_tointeger(L, idx);
            // 2147483647 goes out as VT_I4, 2147483648 as VT_R8. Above 2^53 a double can't hold
            // each integer exactly, so low digits may be rounded.
            if (n >= INT32_MIN && n <= INT32_MAX) {
                out->vt = VT_I4;
                out->lVal = static_cast<LONG>(n);
            } else {
                out->vt = VT_R8;
                out->dblVal = static_cast<double>(n);
            }
        } else {
            // A float stays a double even when it's whole: 3.0 is passed as VT_R8, 3 as VT_I4.
            out->vt = VT_R8;
            out->dblVal = lua_tonumber(L, idx);
        }
        return true;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, idx, &length);
        // The length goes along with the text, so a zero byte inside the Lua string doesn't end
        // it.
        std::u16string wide = Utf8ToUtf16(std::string_view(text, length));
        BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!b)
            return Fail(error, E_OUTOFMEMORY, "out of memory");
        out->vt = VT_BSTR;
        out->bstrVal = b;
        return true;
    }
    case LUA_TUSERDATA: {
        if (ObjectRef* ref = ToObject(L, idx)) {
            if (!ref->unknown)
                return Fail(error, CO_E_OBJNOTCONNECTED, "released object");
            // IDispatch is preferred where the object has it; otherwise the plain IUnknown goes
            // out.
            if (ref->dispatch) {
                out->vt = VT_DISPATCH;
                out->pdispVal = ref->dispatch;
            } else {
                out->vt = VT_UNKNOWN;
                out->punkVal = ref->unknown;
            }
            // pdispVal and punkVal share storage, so this one AddRef serves both cases. Clearing
            // out gives the reference back.
            out->punkVal->AddRef();
            return true;
        }
        if (auto* box = static_cast<VariantBox*>(luaL_testudata(L, idx, kVariantMeta))) {
            // The copy is independent of the box, except for a by-reference value: there just the
            // pointer is copied, and the box has to outlive its use.
            HRESULT hr = VariantCopy(out, &box->value);
            if (FAILED(hr))
                return Fail(error, hr, "cannot copy the value");
            return true;
        }
        return Fail(error, DISP_E_TYPEMISMATCH, "this userdata cannot be passed to an object");
    }
    case LUA_TTABLE:
        return TableToArray(L, idx, out, error);
    default:
        return Fail(error, DISP_E_TYPEMISMATCH, "a function or thread cannot be passed to an object");
    }
}

// Leaves exactly one value on the stack, nil where a conversion fails. The caller keeps ownership
// of v.
void PushVariant(lua_State* L, const VARIANT& v)
{
    // Nested arrays recurse through here with their tables still on the stack, so each level
    // reserves its own room.
    luaL_checkstack(L, 8, "converting a value");
    VARTYPE vt = v.vt;
    if (vt & VT_BYREF) {
        VARTYPE base = vt & ~VT_BYREF;
        if (!v.byref) {
            lua_pushnil(L);
            return;
        }
        if (base == VT_VARIANT) {
            // The inner VARIANT is converted where it lies, without a copy.
            PushVariant(L, *v.pvarVal);
            return;
        }
        if (base & VT_ARRAY) {
            // The VT_ARRAY bit is still in base, so the table's vt shows it. The array pointer may
            // be null; PushArray handles that.
            PushArray(L, *v.pparray, base);
            return;
        }
        VARIANT value;
        VariantInit(&value);
        // Copies the target into a by-value VARIANT, so the recursive call goes past this branch
        // and ends. The copy is ours and is cleared after the push.
        if (FAILED(VariantCopyInd(&value, &v))) {
            lua_pushnil(L);
            return;
        }
        PushVariant(L, value);
        VariantClear(&value);
        return;
    }
    if (vt & VT_ARRAY) {
        PushArray(L, v.parray, vt);
        return;
    }
    switch (vt) {
    case VT_EMPTY:
        lua_pushnil(L);
        return;
    case VT_NULL:
        // Null gets a marker value from the registry, so scripts can tell it from VT_EMPTY, which
        // is nil.
        lua_getfield(L, LUA_REGISTRYINDEX, kNullKey);
        return;
    case VT_I1:
        lua_pushinteger(L, v.cVal);
        return;
    case VT_I2:
        lua_pushinteger(L, v.iVal);
        return;
    case VT_I4:
    case VT_INT:
        lua_pushinteger(L, v.lVal);
        return;
    case VT_UI1:
        lua_pushinteger(L, v.bVal);
        return;
    case VT_UI2:
        lua_pushinteger(L, v.uiVal);
        return;
    case VT_UI4:
    case VT_UINT:
        lua_pushinteger(L, v.ulVal);
        return;
    case VT_I8:
        lua_pushinteger(L, v.llVal);
        return;
    case VT_UI8:
        // Lua integers are signed, so values from 2^63 up keep their bits but read as negative:
        // the largest one shows as -1.
        lua_pushinteger(L, static_cast<lua_Integer>(v.ullVal));
        return;
    case VT_R4:
        lua_pushnumber(L, v.fltVal);
        return;
    case VT_R8:
    case VT_DATE:
        lua_pushnumber(L, v.dblVal);
        return;
    case VT_CY:
        // Currency is an integer count of ten-thousandths: 125000 stands for 12.5.
        lua_pushnumber(L, static_cast<double>(v.cyVal.int64) / 10000.0);
        return;
    case VT_BOOL:
        lua_pushboolean(L, v.boolVal != 0);
        return;
    case VT_BSTR:
        PushBstr(L, v.bstrVal);
        return;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        PushObject(L, v.punkVal);
        return;
    case VT_ERROR:
    case VT_HRESULT:
        lua_createtable(L, 0, 1);
        // Unsigned, like the hresult field of an error. The table has no vt, so TableToArrayAt
        // refuses it if it's passed back as an argument.
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<uint32_t>(v.scode)));
        lua_setfield(L, -2, "scode");
        return;
    case VT_DECIMAL: {
        VARIANT number;
        VariantInit(&number);
        // Goes through a double, so a decimal with more digits than a double holds is rounded. A
        // VT_R8 owns nothing, so number needs no clearing.
        if (SUCCEEDED(VariantChangeType(&number, &v, 0, VT_R8)))
            lua_pushnumber(L, number.dblVal);
        else
            lua_pushnil(L);
        return;
    }
    default: {
        // Types without a Lua form stay exact-type values the script can inspect.
        VARIANT copy;
        VariantInit(&copy);
        if (FAILED(VariantCopy(&copy, &v))) {
            lua_pushnil(L);
            return;
        }
        // The box takes over the copy, so it's not cleared here.
        PushVariantBox(L, copy);
        return;
    }
    }
}

namespace {

// host.traceback([on]): sets whether printed errors show the stack (true,
// false; nil goes back to the default) and gives the setting before.
int HostTraceback(lua_State* L)
{
    int before = g_traceback;
    // Without an argument the setting is just read; an explicit nil resets it.
    if (lua_gettop(L) >= 1)
        g_traceback = lua_isnil(L, 1) ? -1 : (lua_toboolean(L, 1) ? 1 : 0);
    // Unset is returned as nil, so a script can pass the old value back to restore it.
    if (before < 0)
        lua_pushnil(L);
    else
        lua_pushboolean(L, before);
    return 1;
}

} // namespace

// Expects the table that receives traceback on top of the stack. Each metatable is popped again,
// so that table is back on top for the setfield and for OpenTypedValues.
void OpenValues(lua_State* L)
{
    luaL_newmetatable(L, kVariantMeta);
    lua_pushcfunction(L, BoxGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, BoxIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, BoxToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);

    luaL_newmetatable(L, kErrorMeta);
    lua_pushcfunction(L, ErrorToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);

    lua_pushcfunction(L, HostTraceback);
    lua_setfield(L, -2, "traceback");
    OpenTypedValues(L);
}

} // namespace ce::host
