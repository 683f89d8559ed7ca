// Looking at objects from a script or the interactive prompt: host.members
// (what the type information lists) and host.dump (every readable property
// and its value); host.log_events is in LogEvents.cpp. Each result is a
// plain table that prints readably.
#include "prompt/Inspect.h"

#include "prompt/ObjectInfo.h"

#include "bridge/LuaHost.h"
#include "container/Events.h"
#include "container/Utf.h"
#include "prompt/TypeDoc.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace ce::host {

namespace {

// Variable flags the platform's header does not name.
constexpr WORD kVarReadOnly = 0x1;
// AddFunctions leaves out variables with either of these flags, just as it leaves out hidden and
// restricted functions.
constexpr WORD kVarHidden = 0x40;
constexpr WORD kVarRestricted = 0x80;

// Registry keys of the result metatables: OpenInspect creates them and the host functions attach
// them by the same name.
constexpr char kMembersMeta[] = "ctlhost.members";
constexpr char kDumpMeta[] = "ctlhost.dump";

} // namespace

// Gives "" for a null info or a failed lookup, and callers treat "" as "no name". It does not
// release info.
std::string InfoName(ITypeInfo* info)
{
    BSTR text = nullptr;
    std::string name;
    if (info && SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &text, nullptr, nullptr, nullptr)))
        name = BstrToUtf8(text);
    SysFreeString(text);
    return name;
}

namespace {

struct Param {
    std::string name;
    std::string type;
    bool optional { false };
};

// One member as the type information describes it; a property's get and
// put are merged into one entry.
struct Member {
    std::string name;
    std::string kind; // "property", "method", "event"
    std::string type; // the property's type or the method's result ("" for none)
    std::string doc;
    // The key by which a property's get and put are matched in AddFunctions.
    DISPID id { DISPID_UNKNOWN };
    bool get { false };
    bool put { false };
    // Arguments a property get needs (parameterised properties), or a
    // method's parameters.
    std::vector<Param> params;
    // Counts the parameters that are not optional; host.dump reads just the properties where this
    // is 0.
    int required { 0 };
};

// Appends to out and leaves earlier entries in place, so Describe can gather the dispatch
// interface and the event interface in one vector. With events set, each function becomes an
// "event" whatever its invoke kind, and variables are ignored.
void AddFunctions(ITypeInfo* info, bool events, std::vector<Member>& out)
{
    TYPEATTR* attr = nullptr;
    if (!info || FAILED(info->GetTypeAttr(&attr)))
        return;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func)))
            continue;
        if (func->wFuncFlags & (FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN)) {
            info->ReleaseFuncDesc(func);
            continue;
        }
        // GetNames fills in the member's name first and its parameters after it. The array starts
        // out null and got starts at 0, so a failed call yields an empty name and nothing to free.
        BSTR names[32] = {};
        UINT got = 0;
        info->GetNames(func->memid, names, 32, &got);
        std::string name = got > 0 ? BstrToUtf8(names[0]) : std::string();
        bool isProperty = !events && func->invkind != INVOKE_FUNC;
        bool isPut = func->invkind == INVOKE_PROPERTYPUT || func->invkind == INVOKE_PROPERTYPUTREF;
        // A put's last parameter is the value, not an argument.
        SHORT argCount = isPut && func->cParams > 0 ? static_cast<SHORT>(func->cParams - 1) : func->cParams;
        Member* member = nullptr;
        if (isProperty) {
            // Get and put arrive as separate descriptions with the same DISPID. The second one
            // finds the first here and only adds its flag and type, leaving the name, doc and
            // parameters as they were.
            for (auto& m : out) {
                if (m.kind == "property" && m.id == func->memid)
                    member = &m;
            }
        }
        if (!member) {
            out.emplace_back();
            // This pointer is good only until out grows again, so it is looked up afresh for each
            // function.
            member = &out.back();
            member->name = name;
            member->id = func->memid;
            member->kind = events ? "event" : (isProperty ? "property" : "method");
            BSTR doc = nullptr;
            if (SUCCEEDED(info->GetDocumentation(func->memid, nullptr, &doc, nullptr, nullptr)))
                member->doc = BstrToUtf8(doc);
            SysFreeString(doc);
            for (SHORT p = 0; p < argCount; ++p) {
                const ELEMDESC& e = func->lprgelemdescParam[p];
                Param param;
                // Parameter p has its name at p + 1. With got = 2, parameter 0 takes names[1] and
                // parameter 1 gets "", because the type information may name fewer parameters than
                // the function has.
                param.name = static_cast<UINT>(p + 1) < got ? BstrToUtf8(names[p + 1]) : std::string();
                param.type = DescribeType(info, e.tdesc);
                param.optional = (e.paramdesc.wParamFlags & PARAMFLAG_FOPT) != 0;
                if (!param.optional)
                    ++member->required;
                member->params.push_back(param);
            }
        }
        if (isProperty) {
            // The get's result type is authoritative. A put supplies the type of its last
            // parameter only while none is known, so the outcome is the same whichever of the two
            // is listed first.
            if (func->invkind == INVOKE_PROPERTYGET) {
                member->get = true;
                member->type = DescribeType(info, func->elemdescFunc.tdesc);
            } else {
                member->put = true;
                if (member->type.empty() && func->cParams > 0)
                    member->type = DescribeType(info, func->lprgelemdescParam[func->cParams - 1].tdesc);
            }
        } else if (!events) {
            // An HRESULT reports success or failure rather than a value, so it counts as no
            // result, like void.
            VARTYPE result = func->elemdescFunc.tdesc.vt;
            if (result != VT_VOID && result != VT_EMPTY && result != VT_HRESULT)
                member->type = DescribeType(info, func->elemdescFunc.tdesc);
        }
        // The caller owns the strings from GetNames, including those of a merged put whose names
        // were not used.
        for (UINT n = 0; n < got && n < 32; ++n)
            SysFreeString(names[n]);
        info->ReleaseFuncDesc(func);
    }
    // Properties of a pure dispatch interface may be variables.
    for (UINT i = 0; !events && i < attr->cVars; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var)))
            continue;
        if (!(var->wVarFlags & (kVarRestricted | kVarHidden))) {
            Member m;
            BSTR name = nullptr;
            BSTR doc = nullptr;
            info->GetDocumentation(var->memid, &name, &doc, nullptr, nullptr);
            m.name = BstrToUtf8(name);
            m.doc = BstrToUtf8(doc);
            SysFreeString(name);
            SysFreeString(doc);
            m.id = var->memid;
            m.kind = "property";
            m.get = true;
            // A variable has one description for both directions, so put is derived from the
            // read-only flag instead of from a second entry.
            m.put = !(var->wVarFlags & kVarReadOnly);
            m.type = DescribeType(info, var->elemdescVar.tdesc);
            out.push_back(m);
        }
        info->ReleaseVarDesc(var);
    }
    info->ReleaseTypeAttr(attr);
}

} // namespace

// The caller must release the result. It is null when the object has no dispatch interface,
// reports no type information or fails to return it.
ITypeInfo* DispatchInfo(ObjectRef& ref)
{
    if (!ref.dispatch)
        return nullptr;
    UINT count = 0;
    ITypeInfo* info = nullptr;
    if (SUCCEEDED(ref.dispatch->GetTypeInfoCount(&count)) && count > 0)
        ref.dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
    return info;
}

// The coclass of an object that provides class information, or null.
ITypeInfo* ClassInfo(ObjectRef& ref)
{
    ITypeInfo* coclass = nullptr;
    IProvideClassInfo* provide = nullptr;
    // Unlike dispatch in DispatchInfo, ref.unknown is used without a null test, so callers must
    // have a live object. The returned coclass is a reference the caller releases.
    if (SUCCEEDED(ref.unknown->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provide)))
        && provide) {
        provide->GetClassInfo(&coclass);
        provide->Release();
    }
    return coclass;
}

namespace {

struct Description {
    std::string className;
    std::string interfaceName;
    std::string eventsName;
    std::vector<Member> members;
};

// Members of the dispatch interface go in before the events, and MembersToString relies on that
// order to print its events heading once. Either half may be absent: an object without class
// information still lists its properties and methods, but has no class name or events.
Description Describe(ObjectRef& ref)
{
    Description d;
    if (ITypeInfo* info = DispatchInfo(ref)) {
        d.interfaceName = InfoName(info);
        AddFunctions(info, false, d.members);
        info->Release();
    }
    if (ITypeInfo* coclass = ClassInfo(ref)) {
        d.className = InfoName(coclass);
        if (ITypeInfo* events = DefaultSource(coclass)) {
            d.eventsName = InfoName(events);
            AddFunctions(events, true, d.members);
            events->Release();
        }
        coclass->Release();
    }
    return d;
}

// The table must be on top of the stack; after the push it sits at -2, and it is on top again on
// return.
void SetString(lua_State* L, const char* field, const std::string& value)
{
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, field);
}

// Leaves the new table on the stack for the caller to store. An empty type or doc is omitted, so a
// script sees nil there, and FieldText turns that back into "".
void PushMember(lua_State* L, const Member& m)
{
    lua_createtable(L, 0, 9);
    SetString(L, "name", m.name);
    SetString(L, "kind", m.kind);
    if (!m.type.empty())
        SetString(L, "type", m.type);
    if (!m.doc.empty())
        SetString(L, "doc", m.doc);
    lua_pushinteger(L, m.id);
    lua_setfield(L, -2, "dispid");
    if (m.kind == "property") {
        lua_pushboolean(L, m.get);
        lua_setfield(L, -2, "get");
        lua_pushboolean(L, m.put);
        lua_setfield(L, -2, "put");
    }
    lua_createtable(L, static_cast<int>(m.params.size()), 0);
    for (size_t i = 0; i < m.params.size(); ++i) {
        lua_createtable(L, 0, 3);
        SetString(L, "name", m.params[i].name);
        SetString(L, "type", m.params[i].type);
        lua_pushboolean(L, m.params[i].optional);
        lua_setfield(L, -2, "optional");
        // Lua arrays start at 1, so parameter 0 is stored at index 1. The call also pops the
        // parameter's table.
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setfield(L, -2, "params");
}

// The type test comes first because lua_tostring would convert a number inside the stack slot. The
// text is copied before the pop; a missing or non-string field gives "".
std::string FieldText(lua_State* L, int idx, const char* field)
{
    lua_getfield(L, idx, field);
    std::string text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
}

bool FieldBool(lua_State* L, int idx, const char* field)
{
    lua_getfield(L, idx, field);
    bool value = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return value;
}

// One line of the printed member list, from the table host.members made.
std::string MemberLine(lua_State* L, int idx)
{
    // Fields are pushed while idx is still in use, and MembersToString passes -1.
    idx = lua_absindex(L, idx);
    std::string kind = FieldText(L, idx, "kind");
    std::string line = "  " + kind + " " + FieldText(L, idx, "name");
    lua_getfield(L, idx, "params");
    lua_Integer count = lua_istable(L, -1) ? luaL_len(L, -1) : 0;
    // Methods and events show parentheses even when empty, as in "method Close()"; a property
    // shows them only if it takes arguments.
    if (kind != "property" || count > 0) {
        line += "(";
        for (lua_Integer i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            if (i > 1)
                line += ", ";
            if (FieldBool(L, -1, "optional"))
                line += "[optional] ";
            line += FieldText(L, -1, "type");
            std::string name = FieldText(L, -1, "name");
            if (!name.empty())
                line += " " + name;
            lua_pop(L, 1);
        }
        line += ")";
    }
    lua_pop(L, 1);
    std::string type = FieldText(L, idx, "type");
    if (!type.empty())
        line += " : " + type;
    if (kind == "property") {
        bool get = FieldBool(L, idx, "get");
        bool put = FieldBool(L, idx, "put");
        line += get && put ? "  (get, put)" : get ? "  (get)" : "  (put)";
    }
    std::string doc = FieldText(L, idx, "doc");
    if (!doc.empty())
        line += "  -- " + doc;
    return line;
}

// The __tostring of a host.members result. It reads the table rather than the type information, so
// the text follows changes a script has made to the entries.
int MembersToString(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    std::string text;
    std::string iface = FieldText(L, 1, "interface");
    std::string events = FieldText(L, 1, "events");
    text += "interface " + (iface.empty() ? std::string("(no type information)") : iface) + "\n";
    bool eventsShown = false;
    lua_Integer count = luaL_len(L, 1);
    for (lua_Integer i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        if (!eventsShown && FieldText(L, -1, "kind") == "event") {
            text += "events " + events + "\n";
            eventsShown = true;
        }
        text += MemberLine(L, -1) + "\n";
        lua_pop(L, 1);
    }
    // The last newline goes because print adds its own.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

CE_LUA_FUNCTION(HostMembers)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.members", &failed);
    if (failed)
        return -1;
    Description d = Describe(*ref);
    // Room for the members as an array plus the three named fields class, interface and events,
    // each set only when known.
    lua_createtable(L, static_cast<int>(d.members.size()), 3);
    for (size_t i = 0; i < d.members.size(); ++i) {
        PushMember(L, d.members[i]);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    if (!d.className.empty())
        SetString(L, "class", d.className);
    if (!d.interfaceName.empty())
        SetString(L, "interface", d.interfaceName);
    if (!d.eventsName.empty())
        SetString(L, "events", d.eventsName);
    luaL_setmetatable(L, kMembersMeta);
    return 1;
}

// The __tostring of a host.dump result, in two passes: the first finds the longest name, the
// second pads each name to it. With the names Key and Caption the width is 7, so Key gets four
// spaces before " = ". The width counts bytes.
int DumpToString(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Integer count = luaL_len(L, 1);
    size_t width = 0;
    for (lua_Integer i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        width = std::max(width, FieldText(L, -1, "name").size());
        lua_pop(L, 1);
    }
    std::string text;
    for (lua_Integer i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        std::string name = FieldText(L, -1, "name");
        name.resize(width, ' ');
        lua_getfield(L, -1, "error");
        std::string value;
        // An entry holds either an error or a value. A property that read as nil has neither field
        // and prints as nil.
        if (!lua_isnil(L, -1)) {
            value = std::string("error ") + luaL_tolstring(L, -1, nullptr);
            // Removes the string luaL_tolstring pushed, so that the error field and the entry are
            // the two slots popped below.
            lua_pop(L, 1);
        } else {
            lua_getfield(L, -2, "value");
            value = FormatValue(L, -1);
            lua_pop(L, 1);
        }
        // Pops the error field, which is nil in the value case, together with the entry.
        lua_pop(L, 2);
        text += name + " = " + value + "\n";
    }
    if (!text.empty())
        text.pop_back();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// The result holds each property twice: as a {name, value or error} entry in listing order, and
// directly under its name when the get succeeded, so a script can write d.Caption. Reading can run
// the object's own code, hence the fresh lookup before each get.
CE_LUA_FUNCTION(HostDump)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.dump", &failed);
    if (failed)
        return -1;
    // Drops extra arguments, so the object stays at index 1 and the result table lands at index 2.
    lua_settop(L, 1);
    std::vector<std::string> readable;
    {
        // Only the names outlive this block; the full description is freed before the first get.
        Description d = Describe(*ref);
        for (const auto& m : d.members) {
            // Write-only properties and those that need an argument cannot be read by name alone.
            // One whose arguments are all optional is kept.
            if (m.kind == "property" && m.get && m.required == 0)
                readable.push_back(m.name);
        }
    }
    lua_createtable(L, static_cast<int>(readable.size()), static_cast<int>(readable.size()));
    int result = lua_gettop(L);
    lua_Integer n = 0;
    for (const auto& name : readable) {
        // The object may go away during a get (a handler releases it).
        ref = ToObject(L, 1);
        // Stops early but still returns the properties read so far.
        if (!ref || !ref->unknown)
            break;
        lua_createtable(L, 0, 2);
        SetString(L, "name", name);
        int got = InvokeMember(L, *ref, name.c_str(), DISPATCH_PROPERTYGET, 0, 0, false);
        // A negative result means the get failed and the value on top is the error. It is stored
        // in the entry, so one failing property does not end the dump.
        if (got < 0) {
            lua_setfield(L, -2, "error");
        } else {
            // Each lua_setfield pops its value, so a copy is needed to store it both by name and
            // in the entry.
            lua_pushvalue(L, -1);
            lua_setfield(L, result, name.c_str());
            lua_setfield(L, -2, "value");
        }
        lua_rawseti(L, result, ++n);
    }
    luaL_setmetatable(L, kDumpMeta);
    return 1;
}

const luaL_Reg kInspectFunctions[] = {
    { "members", HostMembers },
    { "dump", HostDump },
    { nullptr, nullptr },
};

} // namespace

// Expects the host table on top and leaves it there. Both metatables are popped before
// luaL_setfuncs, which writes to whatever table is on top; OpenLogEvents then reads connect from
// that same table, so connect must already be registered.
void OpenInspect(lua_State* L)
{
    luaL_newmetatable(L, kMembersMeta);
    lua_pushcfunction(L, MembersToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
    luaL_newmetatable(L, kDumpMeta);
    lua_pushcfunction(L, DumpToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
    luaL_setfuncs(L, kInspectFunctions, 0);
    OpenLogEvents(L);
}

} // namespace ce::host
