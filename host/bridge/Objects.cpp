// Object values: IDispatch late binding from Lua (obj.Name, obj.Name = v,
// obj:Name(...)), host.getv, host.put, host.release and host.same, and the
// structured errors of failed calls.
#include "bridge/LuaHost.h"

#include "container/Container.h"
#include "container/Events.h"
#include "container/ResultNames.h"
#include "container/Utf.h"

#include <cstdio>
#include <cstring>

namespace ce::host {

namespace {

ObjectRef* CheckRef(lua_State* L, int idx)
{
    return static_cast<ObjectRef*>(luaL_checkudata(L, idx, kObjectMeta));
}

// Whether obj.Name names a method or a property that takes arguments, from
// the type information; without it a name is read as a property.
bool IsCallable(ObjectRef& ref, DISPID id)
{
    auto found = ref.callable.find(id);
    if (found != ref.callable.end())
        return found->second;
    bool callable = false;
    // Cached only when the whole answer was read: a failed step leaves the
    // question open for the next call.
    bool complete = ref.typeInfoTried;
    if (ITypeInfo* info = TypeInfoOf(ref)) {
        complete = true;
        TYPEATTR* attr = nullptr;
        if (FAILED(info->GetTypeAttr(&attr))) {
            complete = false;
        } else {
            for (UINT i = 0; i < attr->cFuncs; ++i) {
                FUNCDESC* func = nullptr;
                if (FAILED(info->GetFuncDesc(i, &func))) {
                    complete = false;
                    continue;
                }
                if (func->memid == id) {
                    if (func->invkind == INVOKE_FUNC)
                        callable = true;
                    else if (func->invkind == INVOKE_PROPERTYGET && func->cParams > 0)
                        callable = true;
                }
                info->ReleaseFuncDesc(func);
            }
            info->ReleaseTypeAttr(attr);
        }
    }
    if (complete || callable)
        ref.callable.emplace(id, callable);
    return callable;
}

// The interface the object's type information describes (the interface a
// control names in its error information), else IID_IDispatch.
IID InterfaceOf(ObjectRef& ref)
{
    IID iid = IID_IDispatch;
    if (ITypeInfo* info = TypeInfoOf(ref)) {
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            iid = attr->guid;
            info->ReleaseTypeAttr(attr);
        }
    }
    return iid;
}

// Fills the description and source of a failed call from the thread's
// error information when the object says it supports it for its interface.
// The slot is emptied either way, so a stale report never describes a later
// failure.
void ReadErrorInfo(IUnknown* object, REFIID iid, CallError& error)
{
    bool supported = false;
    ISupportErrorInfo* support = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) && support) {
        supported = support->InterfaceSupportsErrorInfo(iid) == S_OK;
        support->Release();
    }
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return;
    if (supported) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text)))
            error.description = BstrToUtf8(text);
        SysFreeString(text);
        text = nullptr;
        if (SUCCEEDED(info->GetSource(&text)))
            error.source = BstrToUtf8(text);
        SysFreeString(text);
    }
    info->Release();
}

int ObjectGc(lua_State* L)
{
    auto* ref = CheckRef(L, 1);
    ReleaseObjectRef(*ref);
    ref->~ObjectRef();
    return 0;
}

int ObjectEq(lua_State* L)
{
    ObjectRef* a = ToObject(L, 1);
    ObjectRef* b = ToObject(L, 2);
    lua_pushboolean(L, a && b && a->unknown && b->unknown && IdentityOf(*a) == IdentityOf(*b));
    return 1;
}

int ObjectToString(lua_State* L)
{
    auto* ref = CheckRef(L, 1);
    if (!ref->unknown) {
        lua_pushliteral(L, "object (released)");
        return 1;
    }
    std::string name = "object";
    if (ITypeInfo* info = TypeInfoOf(*ref)) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &text, nullptr, nullptr, nullptr)) && text)
            name = BstrToUtf8(text);
        SysFreeString(text);
    }
    lua_pushfstring(L, "%s: %p", name.c_str(), static_cast<void*>(IdentityOf(*ref)));
    return 1;
}

// obj:Name(...) once __index found that Name is callable. The object is the
// first upvalue, the name the second; a leading self argument is skipped.
CE_LUA_FUNCTION(BoundCall)
{
    auto* ref = CheckRef(L, lua_upvalueindex(1));
    const char* name = lua_tostring(L, lua_upvalueindex(2));
    int first = 1;
    if (lua_gettop(L) >= 1 && lua_rawequal(L, 1, lua_upvalueindex(1)))
        first = 2;
    return InvokeMember(L, *ref, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, first, lua_gettop(L) - first + 1,
        false);
}

CE_LUA_FUNCTION(ObjectIndex)
{
    auto* ref = CheckRef(L, 1);
    if (lua_type(L, 2) != LUA_TSTRING) {
        lua_pushnil(L);
        return 1;
    }
    const char* name = lua_tostring(L, 2);
    if (!ref->unknown) {
        PushError(L, CallError { CO_E_OBJNOTCONNECTED, "released object", "", name });
        return -1;
    }
    if (!ref->dispatch) {
        PushError(L, CallError { E_NOINTERFACE, "the object has no IDispatch", "", name });
        return -1;
    }
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = S_OK;
    {
        std::u16string wide = Utf8ToUtf16(name);
        LPOLESTR names[1] = { wide.data() };
        hr = ref->dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    }
    if (FAILED(hr)) {
        PushError(L, CallError { hr, "unknown name" + SuggestMember(*ref, name), "", name });
        return -1;
    }
    if (IsCallable(*ref, id)) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushcclosure(L, BoundCall, 2);
        return 1;
    }
    return InvokeMember(L, *ref, name, DISPATCH_PROPERTYGET, 0, 0, false);
}

CE_LUA_FUNCTION(ObjectNewIndex)
{
    auto* ref = CheckRef(L, 1);
    const char* name = luaL_checkstring(L, 2);
    return InvokeMember(L, *ref, name, DISPATCH_PROPERTYPUT, 3, 1, false);
}

CE_LUA_FUNCTION(HostGetv)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.getv", &failed);
    if (failed)
        return -1;
    const char* name = luaL_checkstring(L, 2);
    return InvokeMember(L, *ref, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, 3, lua_gettop(L) - 2, true);
}

CE_LUA_FUNCTION(HostPut)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.put", &failed);
    if (failed)
        return -1;
    const char* name = luaL_checkstring(L, 2);
    if (lua_gettop(L) < 3)
        return luaL_error(L, "host.put needs a value");
    return InvokeMember(L, *ref, name, DISPATCH_PROPERTYPUT, 3, lua_gettop(L) - 2, false);
}

CE_LUA_FUNCTION(HostRelease)
{
    auto* ref = CheckRef(L, 1);
    if (!ref->unknown)
        return 0;
    if (ref->site) {
        // A control on the form is held by its site; releasing the host's
        // reference takes it off the form.
        DisconnectAll(IdentityOf(*ref));
        DestroyControl(ref->site);
    }
    ReleaseObjectRef(*ref);
    return 0;
}

CE_LUA_FUNCTION(HostSame)
{
    ObjectRef* a = ToObject(L, 1);
    ObjectRef* b = ToObject(L, 2);
    if (!a || !b) {
        lua_pushboolean(L, false);
        return 1;
    }
    if (!a->unknown || !b->unknown) {
        PushError(L, CallError { CO_E_OBJNOTCONNECTED, "released object", "", "host.same" });
        return -1;
    }
    lua_pushboolean(L, IdentityOf(*a) == IdentityOf(*b));
    return 1;
}

// host.hr(fn, ...): 0 when fn succeeds, the HRESULT of the error value it
// raised otherwise. Errors that carry no HRESULT (script bugs) go on.
CE_LUA_FUNCTION(HostHr)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    if (lua_pcall(L, lua_gettop(L) - 1, 0, 0) == LUA_OK) {
        lua_pushinteger(L, 0);
        return 1;
    }
    if (lua_istable(L, -1) && lua_getmetatable(L, -1)) {
        luaL_getmetatable(L, kErrorMeta);
        bool isError = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
        if (isError) {
            lua_getfield(L, -1, "hresult");
            return 1;
        }
    }
    return -1;
}

const luaL_Reg kObjectFunctions[] = {
    { "hr", HostHr },
    { "getv", HostGetv },
    { "put", HostPut },
    { "release", HostRelease },
    { "same", HostSame },
    { nullptr, nullptr },
};

} // namespace

// The object's type information. Only an answer is kept: "none" when the
// object says it has none, the interface when it gave it; a failed call (out
// of memory, say) is asked again next time rather than remembered as none.
ITypeInfo* TypeInfoOf(ObjectRef& ref)
{
    if (!ref.typeInfoTried && ref.dispatch) {
        UINT count = 0;
        if (SUCCEEDED(ref.dispatch->GetTypeInfoCount(&count))) {
            if (count == 0) {
                ref.typeInfoTried = true;
            } else {
                ITypeInfo* info = nullptr;
                if (SUCCEEDED(ref.dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info)) && info) {
                    ref.typeInfo = info;
                    ref.typeInfoTried = true;
                }
            }
        }
    }
    return ref.typeInfo;
}

void PushObject(lua_State* L, IUnknown* unknown, EmbeddedControl* site)
{
    if (!unknown) {
        lua_pushnil(L);
        return;
    }
    auto* ref = new (lua_newuserdatauv(L, sizeof(ObjectRef), 0)) ObjectRef();
    luaL_setmetatable(L, kObjectMeta);
    unknown->AddRef();
    ref->unknown = unknown;
    IDispatch* dispatch = nullptr;
    if (SUCCEEDED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        ref->dispatch = dispatch;
    ref->site = site;
    ++State().liveObjects;
}

ObjectRef* ToObject(lua_State* L, int idx)
{
    return static_cast<ObjectRef*>(luaL_testudata(L, idx, kObjectMeta));
}

ObjectRef* CheckLiveObject(lua_State* L, int idx, const char* member, bool* failed)
{
    *failed = false;
    ObjectRef* ref = ToObject(L, idx);
    if (!ref) {
        luaL_typeerror(L, idx, "object");
        return nullptr;
    }
    if (!ref->unknown) {
        PushError(L, CallError { CO_E_OBJNOTCONNECTED, "released object", "", member });
        *failed = true;
        return nullptr;
    }
    return ref;
}

IUnknown* IdentityOf(ObjectRef& ref)
{
    if (!ref.unknown)
        return nullptr;
    IUnknown* identity = nullptr;
    if (FAILED(ref.unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity)
        return ref.unknown;
    identity->Release();
    return identity;
}

void ReleaseObjectRef(ObjectRef& ref)
{
    if (!ref.unknown)
        return;
    if (ref.typeInfo)
        ref.typeInfo->Release();
    ref.typeInfo = nullptr;
    ref.typeInfoTried = true;
    if (ref.dispatch)
        ref.dispatch->Release();
    ref.dispatch = nullptr;
    IUnknown* unknown = ref.unknown;
    ref.unknown = nullptr;
    unknown->Release();
    if (ref.site)
        ReleaseSite(ref.site);
    ref.site = nullptr;
    --State().liveObjects;
}

int InvokeMember(lua_State* L, ObjectRef& ref, const char* name, WORD flags, int firstArg, int argCount,
    bool withType)
{
    if (!ref.unknown) {
        PushError(L, CallError { CO_E_OBJNOTCONNECTED, "released object", "", name });
        return -1;
    }
    if (!ref.dispatch) {
        PushError(L, CallError { E_NOINTERFACE, "the object has no IDispatch", "", name });
        return -1;
    }
    // Hold the object for the call: a handler may release the script's value.
    IDispatch* dispatch = ref.dispatch;
    dispatch->AddRef();
    const IID iid = InterfaceOf(ref);
    CallError error;
    error.member = name;
    std::string why;
    bool failed = false;
    VARIANT result;
    VariantInit(&result);
    {
        DISPID id = DISPID_UNKNOWN;
        std::u16string wide = Utf8ToUtf16(name);
        LPOLESTR names[1] = { wide.data() };
        HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) {
            error.hr = hr;
            error.description = "unknown name" + SuggestMember(ref, name);
            failed = true;
        }
        std::vector<VARIANT> args(static_cast<size_t>(argCount > 0 ? argCount : 0));
        // DISPPARAMS carry the last argument first.
        for (int i = 0; !failed && i < argCount; ++i) {
            if (!ToVariant(L, firstArg + i, &args[static_cast<size_t>(argCount - 1 - i)], &error)) {
                char where[64];
                std::snprintf(where, sizeof where, " (argument %d)", i + 1);
                error.description += where;
                failed = true;
                break;
            }
        }
        if (!failed) {
            DISPID putId = DISPID_PROPERTYPUT;
            DISPPARAMS params {};
            params.rgvarg = args.empty() ? nullptr : args.data();
            params.cArgs = static_cast<UINT>(argCount);
            if (flags & DISPATCH_PROPERTYPUT) {
                params.rgdispidNamedArgs = &putId;
                params.cNamedArgs = 1;
            }
            UINT argErr = 0xFFFFFFFFu;
            SetErrorInfo(0, nullptr);
            hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                (flags & DISPATCH_PROPERTYPUT) ? nullptr : &result, nullptr, &argErr);
            if (FAILED(hr)) {
                error.hr = hr;
                failed = true;
                ReadErrorInfo(dispatch, iid, error);
                // The result's name and help from the object's own library.
                TypeLibraryResult(TypeInfoOf(ref), hr, &error.name, &error.help);
                // An open that failed, or a setting the device refused: the
                // platform says why.
                if (hr == static_cast<HRESULT>(0x8E291F45u) || hr == E_FAIL)
                    why = SerialFailureOf(dispatch);
                // Dispatch faults are the object's answer to how it was
                // called; the host names them. Other failures keep only
                // what the object reported.
                if (error.description.empty() && HRESULT_FACILITY(hr) == 2) {
                    error.description = DescribeResult(hr);
                    if (argErr < params.cArgs && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW
                            || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_PARAMNOTFOUND)) {
                        char where[64];
                        std::snprintf(where, sizeof where, " (argument %u)", params.cArgs - argErr);
                        error.description += where;
                    }
                }
            }
        }
        for (int i = 0; i < argCount; ++i) {
            // Only the converted slots hold values; the rest are still zeroed.
            VariantClear(&args[static_cast<size_t>(i)]);
        }
    }
    dispatch->Release();
    if (TakePendingEventError(L)) {
        VariantClear(&result);
        return -1;
    }
    if (failed) {
        VariantClear(&result);
        PushError(L, error);
        if (!why.empty()) {
            lua_pushlstring(L, why.data(), why.size());
            lua_setfield(L, -2, "why");
        }
        return -1;
    }
    if (flags & DISPATCH_PROPERTYPUT)
        return 0;
    PushVariant(L, result);
    VARTYPE vt = result.vt;
    VariantClear(&result);
    if (withType) {
        lua_pushinteger(L, vt);
        return 2;
    }
    return 1;
}

void OpenObjects(lua_State* L)
{
    luaL_newmetatable(L, kObjectMeta);
    lua_pushcfunction(L, ObjectIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ObjectNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, ObjectGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, ObjectEq);
    lua_setfield(L, -2, "__eq");
    lua_pushcfunction(L, ObjectToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
    luaL_setfuncs(L, kObjectFunctions, 0);
}

} // namespace ce::host
