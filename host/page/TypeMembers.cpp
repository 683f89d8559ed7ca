// The members and enumerations of an object's type information for the live
// page (TypeMembers.h).
#include "page/TypeMembers.h"

#include "bridge/LuaHost.h"
#include "container/Utf.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace ce::host {

namespace {

// The VARTYPE a type description names, seen through one pointer level.
const TYPEDESC& Through(const TYPEDESC& type)
{
    // A pointer to VT_BSTR gives VT_BSTR, while a pointer to a pointer still gives VT_PTR. The
    // result refers into the caller's description and is valid only as long as that is.
    if (type.vt == VT_PTR && type.lptdesc)
        return *type.lptdesc;
    return type;
}

// The name of the enumeration a user-defined type is, or "".
std::string EnumName(ITypeInfo* info, const TYPEDESC& type)
{
    const TYPEDESC& t = Through(type);
    // hreftype shares a union with the other type details and has a meaning only for
    // VT_USERDEFINED, so this test must come first.
    if (t.vt != VT_USERDEFINED)
        return "";
    ITypeInfo* ref = nullptr;
    // The handle is relative to the type information it was read from, so info must be the one
    // that supplied the description.
    if (FAILED(info->GetRefTypeInfo(t.hreftype, &ref)) || !ref)
        return "";
    std::string name;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(ref->GetTypeAttr(&attr)) && attr) {
        if (attr->typekind == TKIND_ENUM) {
            BSTR text = nullptr;
            // MEMBERID_NIL asks for the name of the type itself rather than of one of its members.
            ref->GetDocumentation(MEMBERID_NIL, &text, nullptr, nullptr, nullptr);
            name = BstrToUtf8(text);
            SysFreeString(text);
        }
        ref->ReleaseTypeAttr(attr);
    }
    ref->Release();
    return name;
}

struct Param {
    std::string name;
    VARTYPE vt { VT_EMPTY };
    bool optional { false };
    std::string enumName;
};

// One member as the page shows it, merged from all the function descriptions that share its
// DISPID: a property's get and put end up in one record. args leaves out the result and the value
// of a put.
struct MemberInfo {
    std::string name;
    std::string help;
    DISPID id { 0 };
    bool get { false };
    bool put { false };
    bool method { false };
    int args { 0 };
    VARTYPE vt { VT_EMPTY };
    std::string enumName;
    std::vector<Param> params;
    int order { 0 };
};

// The arguments of a function, by the names the type information gives
// (the value of a put and the result left out).
std::vector<Param> Params(ITypeInfo* info, const FUNCDESC* func, bool put)
{
    // GetNames puts the member's own name first, so the name of argument p is at p + 1. The array
    // starts out null, and each name filled in has to be freed at the end.
    BSTR names[32] {};
    UINT count = 0;
    info->GetNames(func->memid, names, 32, &count);
    std::vector<Param> params;
    // The last argument of a put is the new value. A put with an index and a value has cParams 2,
    // so last becomes 1 and only the index is listed.
    SHORT last = func->cParams;
    if (put && last > 0)
        --last;
    for (SHORT p = 0; p < last; ++p) {
        const ELEMDESC& elem = func->lprgelemdescParam[p];
        if (elem.paramdesc.wParamFlags & PARAMFLAG_FRETVAL)
            continue;
        Param param;
        // Type information may name fewer arguments than there are. With count 1, which is only
        // the member's name, the first argument is called "Arg1".
        param.name = static_cast<UINT>(p + 1) < count ? BstrToUtf8(names[p + 1]) : "Arg" + std::to_string(p + 1);
        param.vt = Through(elem.tdesc).vt;
        // An argument is optional by its own flag or by standing among the last cParamsOpt: with 3
        // arguments and cParamsOpt 1, that is p = 2. A cParamsOpt of -1, used for a variable
        // argument list, marks none this way.
        param.optional = (elem.paramdesc.wParamFlags & PARAMFLAG_FOPT) != 0
            || p >= func->cParams - func->cParamsOpt;
        param.enumName = EnumName(info, elem.tdesc);
        params.push_back(std::move(param));
    }
    for (UINT i = 0; i < count && i < 32; ++i)
        SysFreeString(names[i]);
    return params;
}

// Collects the members first, then releases the type information and builds the Lua tables from
// the copies. Each failure before the loop returns nil, having released what was obtained so far.
CE_LUA_FUNCTION(WebMembers)
{
    ObjectRef* ref = ToObject(L, 1);
    if (!ref || !ref->dispatch) {
        lua_pushnil(L);
        return 1;
    }
    ITypeInfo* info = nullptr;
    if (FAILED(ref->dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info)) || !info) {
        lua_pushnil(L);
        return 1;
    }
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)) || !attr) {
        info->Release();
        lua_pushnil(L);
        return 1;
    }
    BSTR interfaceName = nullptr;
    info->GetDocumentation(MEMBERID_NIL, &interfaceName, nullptr, nullptr, nullptr);
    std::string group = BstrToUtf8(interfaceName);
    SysFreeString(interfaceName);
    // Keyed by DISPID so that the accessors of one property meet in one entry. The map sorts by
    // id, so the declaration order is kept separately in order.
    std::map<DISPID, MemberInfo> members;
    int order = 0;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func)) || !func)
            continue;
        // The entry is created only inside this test, so a hidden or restricted function leaves no
        // empty member behind. Its description is still released below.
        if (!(func->wFuncFlags & (FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN))) {
            MemberInfo& m = members[func->memid];
            // Only the first description of a DISPID sets the name, the help and the position;
            // later ones add to the same entry.
            if (m.name.empty()) {
                BSTR name = nullptr;
                BSTR doc = nullptr;
                DWORD context = 0;
                info->GetDocumentation(func->memid, &name, &doc, &context, nullptr);
                m.name = BstrToUtf8(name);
                m.help = BstrToUtf8(doc);
                SysFreeString(name);
                SysFreeString(doc);
                m.id = func->memid;
                m.order = order++;
            }
            int args = 0;
            // The result is the function's return type unless an argument is marked as the return
            // value, as in interfaces whose functions return an HRESULT. For HRESULT Item([in]
            // long i, [out, retval] BSTR* text), args is 1 and the type is VT_BSTR.
            const TYPEDESC* result = &func->elemdescFunc.tdesc;
            for (SHORT p = 0; p < func->cParams; ++p) {
                const ELEMDESC& param = func->lprgelemdescParam[p];
                if (param.paramdesc.wParamFlags & PARAMFLAG_FRETVAL)
                    result = &param.tdesc;
                else
                    ++args;
            }
            // A get always writes the type and the arguments, while a put writes them only if no
            // get has been seen. The get therefore decides in whichever order the two are
            // declared.
            if (func->invkind == INVOKE_PROPERTYGET) {
                m.get = true;
                m.args = args;
                m.vt = Through(*result).vt;
                m.enumName = EnumName(info, *result);
                m.params = Params(info, func, false);
            } else if (func->invkind == INVOKE_PROPERTYPUT || func->invkind == INVOKE_PROPERTYPUTREF) {
                m.put = true;
                if (!m.get) {
                    // The new value is not counted, so an indexed put with two arguments reports
                    // 1. The test keeps a put described without arguments from reporting -1.
                    m.args = args > 0 ? args - 1 : 0;
                    if (func->cParams > 0) {
                        const TYPEDESC& value = func->lprgelemdescParam[func->cParams - 1].tdesc;
                        m.vt = Through(value).vt;
                        m.enumName = EnumName(info, value);
                    }
                    m.params = Params(info, func, true);
                }
            } else {
                // Everything that is no property accessor lands here. enumName stays empty, so a
                // method has no enum field for its result.
                m.method = true;
                m.args = args;
                m.vt = Through(*result).vt;
                m.params = Params(info, func, false);
            }
        }
        info->ReleaseFuncDesc(func);
    }
    info->ReleaseTypeAttr(attr);
    info->Release();
    // Pointers into the map stay valid because nothing is added to it or removed from it after
    // this.
    std::vector<const MemberInfo*> sorted;
    for (auto& [id, m] : members)
        sorted.push_back(&m);
    std::sort(sorted.begin(), sorted.end(), [](const MemberInfo* a, const MemberInfo* b) { return a->order < b->order; });
    lua_createtable(L, static_cast<int>(sorted.size()), 0);
    int n = 0;
    for (const MemberInfo* m : sorted) {
        lua_createtable(L, 0, 12);
        lua_pushstring(L, m->name.c_str());
        lua_setfield(L, -2, "name");
        lua_pushinteger(L, m->id);
        lua_setfield(L, -2, "id");
        // A DISPID described both as a method and as a property accessor is reported as a
        // property.
        lua_pushstring(L, m->method && !m->get && !m->put ? "method" : "property");
        lua_setfield(L, -2, "kind");
        lua_pushboolean(L, m->get);
        lua_setfield(L, -2, "get");
        lua_pushboolean(L, m->put);
        lua_setfield(L, -2, "put");
        lua_pushinteger(L, m->args);
        lua_setfield(L, -2, "args");
        lua_pushinteger(L, m->vt);
        lua_setfield(L, -2, "vt");
        lua_pushstring(L, m->help.c_str());
        lua_setfield(L, -2, "help");
        lua_pushstring(L, group.c_str());
        lua_setfield(L, -2, "group");
        // Left unset rather than set to an empty string, so that a script reads nil when there is
        // no enumeration.
        if (!m->enumName.empty()) {
            lua_pushstring(L, m->enumName.c_str());
            lua_setfield(L, -2, "enum");
        }
        lua_createtable(L, static_cast<int>(m->params.size()), 0);
        int p = 0;
        for (const Param& param : m->params) {
            lua_createtable(L, 0, 4);
            lua_pushstring(L, param.name.c_str());
            lua_setfield(L, -2, "name");
            lua_pushinteger(L, param.vt);
            lua_setfield(L, -2, "vt");
            lua_pushboolean(L, param.optional);
            lua_setfield(L, -2, "optional");
            if (!param.enumName.empty()) {
                lua_pushstring(L, param.enumName.c_str());
                lua_setfield(L, -2, "enum");
            }
            // Stores the finished table and pops it, leaving the list on top for the next one. The
            // increment comes first, since Lua lists start at 1.
            lua_rawseti(L, -2, ++p);
        }
        lua_setfield(L, -2, "params");
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

CE_LUA_FUNCTION(WebEnums)
{
    // Pushed before anything can fail, so each early return below hands back this empty table.
    lua_newtable(L);
    ObjectRef* ref = ToObject(L, 1);
    if (!ref || !ref->dispatch)
        return 1;
    ITypeInfo* info = nullptr;
    if (FAILED(ref->dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info)) || !info)
        return 1;
    ITypeLib* lib = nullptr;
    UINT at = 0;
    HRESULT hr = info->GetContainingTypeLib(&lib, &at);
    // Released before the result is checked, so it happens on both paths; the library holds its
    // own reference and does not need info.
    info->Release();
    if (FAILED(hr) || !lib)
        return 1;
    int n = 0;
    UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind {};
        // The kind can be asked by index alone, which avoids loading the type information of
        // everything that is no enumeration.
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM)
            continue;
        ITypeInfo* e = nullptr;
        if (FAILED(lib->GetTypeInfo(i, &e)) || !e)
            continue;
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(e->GetTypeAttr(&attr)) && attr) {
            BSTR name = nullptr;
            BSTR doc = nullptr;
            lib->GetDocumentation(static_cast<INT>(i), &name, &doc, nullptr, nullptr);
            lua_createtable(L, 0, 3);
            lua_pushstring(L, BstrToUtf8(name).c_str());
            lua_setfield(L, -2, "name");
            lua_pushstring(L, BstrToUtf8(doc).c_str());
            lua_setfield(L, -2, "help");
            SysFreeString(name);
            SysFreeString(doc);
            // cVars is only a size hint. v grows only for constants that are stored, so skipped
            // ones leave no gaps in the list.
            lua_createtable(L, attr->cVars, 0);
            int v = 0;
            for (UINT j = 0; j < attr->cVars; ++j) {
                VARDESC* var = nullptr;
                if (FAILED(e->GetVarDesc(j, &var)) || !var)
                    continue;
                VARIANT value;
                VariantInit(&value);
                // lpvarValue shares a union with another field and may be read only for VAR_CONST,
                // so the kind is tested first. The conversion writes to a local variant and leaves
                // the library's own value unchanged; a constant that cannot become a 32-bit
                // integer is left out.
                if (var->varkind == VAR_CONST && var->lpvarValue
                    && SUCCEEDED(VariantChangeType(&value, var->lpvarValue, 0, VT_I4))) {
                    BSTR names[1] {};
                    UINT got = 0;
                    e->GetNames(var->memid, names, 1, &got);
                    lua_createtable(L, 0, 2);
                    lua_pushstring(L, got ? BstrToUtf8(names[0]).c_str() : "");
                    lua_setfield(L, -2, "name");
                    lua_pushinteger(L, value.lVal);
                    lua_setfield(L, -2, "value");
                    lua_rawseti(L, -2, ++v);
                    if (got)
                        SysFreeString(names[0]);
                }
                // Also right when the conversion was not tried, since VariantInit has made the
                // variant empty.
                VariantClear(&value);
                e->ReleaseVarDesc(var);
            }
            lua_setfield(L, -2, "values");
            // An enumeration with no usable constants is still listed, with an empty values table.
            lua_rawseti(L, -2, ++n);
            e->ReleaseTypeAttr(attr);
        }
        e->Release();
    }
    lib->Release();
    return 1;
}

} // namespace

// Each lua_setfield pops the function just pushed, so the caller's table is back on top, at index
// -2 for the next call and unchanged in position on return.
void AddTypeFunctions(lua_State* L)
{
    lua_pushcfunction(L, WebMembers);
    lua_setfield(L, -2, "members");
    lua_pushcfunction(L, WebEnums);
    lua_setfield(L, -2, "enums");
}

} // namespace ce::host
