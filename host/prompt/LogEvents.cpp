// host.log_events: a ready event logger with time stamps. Each line names
// the event's arguments from the event interface (MouseDown Button=1
// Shift=0 X=10.0 Y=5.0), shows an object argument by its Key when it has one
// (<ButtonItem Key="new">), and after an event without arguments the
// object's read-only properties whose values an enumeration of its library
// names ("The values of LastEventCode.") with that name
// (PortEvent LastEventCode=2 PE_RECEIVE_LEVEL).
#include "prompt/ObjectInfo.h"

#include "container/Events.h"
#include "container/Utf.h"
#include "prompt/Inspect.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace ce::host {

namespace {

std::string Timestamp()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
        static_cast<int>(ms));
    return buffer;
}

// Pushes {EventName = {param names...}} from the event interface.
void PushParamNames(lua_State* L, ITypeInfo* events)
{
    lua_newtable(L);
    TYPEATTR* attr = nullptr;
    if (!events || FAILED(events->GetTypeAttr(&attr)))
        return;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(events->GetFuncDesc(i, &func)))
            continue;
        BSTR names[32] = {};
        UINT got = 0;
        if (SUCCEEDED(events->GetNames(func->memid, names, 32, &got)) && got >= 1) {
            std::string event = BstrToUtf8(names[0]);
            lua_createtable(L, static_cast<int>(got - 1), 0);
            for (UINT n = 1; n < got; ++n) {
                std::string param = BstrToUtf8(names[n]);
                lua_pushlstring(L, param.data(), param.size());
                lua_rawseti(L, -2, n);
            }
            lua_setfield(L, -2, event.c_str());
        }
        for (UINT n = 0; n < got; ++n)
            SysFreeString(names[n]);
        events->ReleaseFuncDesc(func);
    }
    events->ReleaseTypeAttr(attr);
}

// The read-only properties of the dispatch interface.
std::vector<std::string> ReadOnlyProperties(ITypeInfo* info)
{
    std::vector<std::string> gets;
    std::vector<std::string> puts;
    TYPEATTR* attr = nullptr;
    if (!info || FAILED(info->GetTypeAttr(&attr)))
        return {};
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func)))
            continue;
        if (func->cParams == 0 || func->invkind != INVOKE_PROPERTYGET) {
            BSTR name = nullptr;
            if (SUCCEEDED(info->GetDocumentation(func->memid, &name, nullptr, nullptr, nullptr)) && name) {
                if (func->invkind == INVOKE_PROPERTYGET && func->cParams == 0)
                    gets.push_back(BstrToUtf8(name));
                else if (func->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF))
                    puts.push_back(BstrToUtf8(name));
            }
            SysFreeString(name);
        }
        info->ReleaseFuncDesc(func);
    }
    info->ReleaseTypeAttr(attr);
    std::vector<std::string> out;
    for (const auto& g : gets) {
        if (std::find(puts.begin(), puts.end(), g) == puts.end())
            out.push_back(g);
    }
    return out;
}

// Pushes {{property = "LastEventCode", names = {[2] = "PE_RECEIVE_LEVEL", ...}}, ...}:
// the read-only properties that an enumeration of the library documents as
// "The values of NAME".
void PushCodeProperties(lua_State* L, ITypeInfo* info)
{
    lua_newtable(L);
    ITypeLib* lib = nullptr;
    UINT index = 0;
    if (!info || FAILED(info->GetContainingTypeLib(&lib, &index)) || !lib)
        return;
    std::vector<std::string> readOnly = ReadOnlyProperties(info);
    int n = 0;
    UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind {};
        ITypeInfo* e = nullptr;
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM || FAILED(lib->GetTypeInfo(i, &e)) || !e)
            continue;
        BSTR docText = nullptr;
        e->GetDocumentation(MEMBERID_NIL, nullptr, &docText, nullptr, nullptr);
        std::string doc = BstrToUtf8(docText);
        SysFreeString(docText);
        for (const auto& property : readOnly) {
            std::string wanted = "The values of " + property;
            bool longerName = doc.size() > wanted.size()
                && (std::isalnum(static_cast<unsigned char>(doc[wanted.size()])) || doc[wanted.size()] == '_');
            if (doc.rfind(wanted, 0) != 0 || longerName)
                continue;
            lua_createtable(L, 0, 2);
            lua_pushlstring(L, property.data(), property.size());
            lua_setfield(L, -2, "property");
            lua_newtable(L);
            TYPEATTR* attr = nullptr;
            if (SUCCEEDED(e->GetTypeAttr(&attr))) {
                for (UINT v = 0; v < attr->cVars; ++v) {
                    VARDESC* var = nullptr;
                    if (FAILED(e->GetVarDesc(v, &var)))
                        continue;
                    BSTR name = nullptr;
                    if (var->varkind == VAR_CONST && var->lpvarValue && var->lpvarValue->vt == VT_I4
                        && SUCCEEDED(e->GetDocumentation(var->memid, &name, nullptr, nullptr, nullptr)) && name) {
                        std::string text = BstrToUtf8(name);
                        lua_pushlstring(L, text.data(), text.size());
                        lua_rawseti(L, -2, var->lpvarValue->lVal);
                    }
                    SysFreeString(name);
                    e->ReleaseVarDesc(var);
                }
                e->ReleaseTypeAttr(attr);
            }
            lua_setfield(L, -2, "names");
            lua_rawseti(L, -2, ++n);
        }
        e->Release();
    }
    lib->Release();
}

int GetField(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

// The text of one argument: an object by its type and Key when it has one.
std::string ArgumentText(lua_State* L, int idx)
{
    idx = lua_absindex(L, idx);
    ObjectRef* ref = ToObject(L, idx);
    if (!ref || !ref->unknown)
        return FormatValue(L, idx);
    std::string type = "object";
    if (ITypeInfo* info = TypeInfoOf(*ref))
        type = InfoName(info);
    std::string key;
    bool hasKey = false;
    for (const std::string& name : MemberNamesOf(*ref))
        hasKey = hasKey || name == "Key";
    if (hasKey) {
        lua_pushcfunction(L, GetField);
        lua_pushvalue(L, idx);
        lua_pushliteral(L, "Key");
        if (lua_pcall(L, 2, 1, 0) == LUA_OK)
            key = " Key=" + FormatValue(L, -1);
        lua_pop(L, 1);
    }
    return "<" + type + key + ">";
}

// The logging handler: upvalue 1 is the file, 2 the object's name, 3 the
// parameter names by event, 4 the code properties, 5 the object. Called as
// f(eventName, args...).
int LogHandler(lua_State* L)
{
    auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(L, lua_upvalueindex(1), LUA_FILEHANDLE));
    const char* event = luaL_checkstring(L, 1);
    std::string line = Timestamp() + " " + lua_tostring(L, lua_upvalueindex(2)) + " " + event;
    int args = lua_gettop(L);
    lua_getfield(L, lua_upvalueindex(3), event);
    int params = lua_gettop(L);
    for (int i = 2; i <= args; ++i) {
        lua_rawgeti(L, params, i - 1);
        const char* param = lua_istable(L, params) ? lua_tostring(L, -1) : nullptr;
        line += " ";
        if (param && *param)
            line += std::string(param) + "=";
        lua_pop(L, 1);
        line += ArgumentText(L, i);
    }
    if (args == 1) {
        // What happened is in the object's code property: read it as a
        // handler would, and name its value.
        int codes = lua_upvalueindex(4);
        for (lua_Integer n = 1; lua_rawgeti(L, codes, n) == LUA_TTABLE; ++n) {
            lua_getfield(L, -1, "property");
            std::string property = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            lua_pushcfunction(L, GetField);
            lua_pushvalue(L, lua_upvalueindex(5));
            lua_pushlstring(L, property.data(), property.size());
            if (lua_pcall(L, 2, 1, 0) == LUA_OK && lua_isinteger(L, -1)) {
                lua_Integer value = lua_tointeger(L, -1);
                line += " " + property + "=" + std::to_string(value);
                lua_getfield(L, -2, "names");
                if (lua_rawgeti(L, -1, value) == LUA_TSTRING)
                    line += std::string(" ") + lua_tostring(L, -1);
                lua_pop(L, 2);
            }
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    line += "\n";
    if (stream->closef && stream->f) {
        std::fwrite(line.data(), 1, line.size(), stream->f);
        std::fflush(stream->f);
    }
    return 0;
}

// Raises Lua errors directly: no C++ object is alive past the first block.
int HostLogEvents(lua_State* L)
{
    ObjectRef* ref = ToObject(L, 1);
    if (!ref)
        return luaL_typeerror(L, 1, "object");
    lua_settop(L, 2);
    {
        std::string name = "object";
        ITypeInfo* events = nullptr;
        if (ref->unknown) {
            if (ITypeInfo* coclass = ClassInfo(*ref)) {
                name = InfoName(coclass);
                events = DefaultSource(coclass);
                coclass->Release();
            } else if (ITypeInfo* info = DispatchInfo(*ref)) {
                name = InfoName(info);
                info->Release();
            }
        }
        lua_pushlstring(L, name.data(), name.size()); // 3: the object's name
        PushParamNames(L, events);                    // 4: parameter names
        if (events)
            events->Release();
        PushCodeProperties(L, ref->unknown ? TypeInfoOf(*ref) : nullptr); // 5: code properties
    }
    // The file: a handle, a path to append to, or standard output.
    if (lua_isnil(L, 2)) {
        lua_getglobal(L, "io");
        lua_getfield(L, -1, "stdout");
        lua_replace(L, 2);
        lua_pop(L, 1);
    } else if (lua_type(L, 2) == LUA_TSTRING) {
        lua_getglobal(L, "io");
        lua_getfield(L, -1, "open");
        lua_pushvalue(L, 2);
        lua_pushliteral(L, "a");
        lua_call(L, 2, 2);
        if (lua_isnil(L, -2))
            return luaL_error(L, "host.log_events: cannot open %s: %s", lua_tostring(L, 2), lua_tostring(L, -1));
        lua_pop(L, 1);
        lua_replace(L, 2);
        lua_pop(L, 1);
    } else {
        luaL_checkudata(L, 2, LUA_FILEHANDLE);
    }
    lua_pushvalue(L, lua_upvalueindex(1)); // host.connect
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 4);
    lua_pushvalue(L, 5);
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, LogHandler, 5);
    lua_call(L, 2, 1);
    return 1;
}

} // namespace

void OpenLogEvents(lua_State* L)
{
    // host.log_events connects through host.connect, kept as its upvalue.
    lua_getfield(L, -1, "connect");
    lua_pushcclosure(L, HostLogEvents, 1);
    lua_setfield(L, -2, "log_events");
}

} // namespace ce::host
