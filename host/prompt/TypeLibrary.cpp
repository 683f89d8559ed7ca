// Reading a control's type library into plain records (TypeLibrary.h),
// and the types of its members as text.
#include "prompt/TypeLibrary.h"

#include "prompt/TypeDoc.h"

#include "container/Utf.h"

#include "com/Com.h"
#include "com/ComIfaces.h"
#include "com/Module.h"
#include "oleaut/OleAuto.h"
#include "oleaut/TypeInfo.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace ce::host {

namespace {

// The automation type as an interface definition spells it (--members).
const char* TypeName(VARTYPE vt)
{
    // Callers pass the type already masked with VT_TYPEMASK, so no array or by-reference flag
    // arrives here. Pointers, safe arrays and user-defined types have no case: DescribeType
    // handles them first, and null tells it that there is no name.
    switch (vt) {
    case VT_EMPTY:
    case VT_VOID:
        return "void";
    case VT_I2:
        return "short";
    case VT_I4:
        return "long";
    case VT_INT:
        return "int";
    case VT_UINT:
        return "unsigned int";
    case VT_R4:
        return "float";
    case VT_R8:
        return "double";
    case VT_CY:
        return "CURRENCY";
    case VT_DATE:
        return "DATE";
    case VT_BSTR:
        return "BSTR";
    case VT_DISPATCH:
        return "IDispatch*";
    case VT_ERROR:
        return "SCODE";
    case VT_BOOL:
        return "VARIANT_BOOL";
    case VT_VARIANT:
        return "VARIANT";
    case VT_UNKNOWN:
        return "IUnknown*";
    case VT_DECIMAL:
        return "DECIMAL";
    case VT_I1:
        return "char";
    case VT_UI1:
        return "unsigned char";
    case VT_UI2:
        return "unsigned short";
    case VT_UI4:
        return "unsigned long";
    case VT_I8:
        return "hyper";
    case VT_UI8:
        return "unsigned hyper";
    case VT_HRESULT:
        return "HRESULT";
    default:
        return nullptr;
    }
}

// The same type as the reference names it for script writers.
const char* FriendlyName(VARTYPE vt)
{
    // Types without a case fall back to TypeName, so VT_DATE reads "DATE" in both forms, and an
    // unknown type still comes out as null.
    switch (vt) {
    case VT_I2:
        return "short";
    case VT_I4:
        return "long";
    // A 32-bit number too, but a sink that checks the VARTYPE sees VT_INT.
    case VT_INT:
        return "int";
    case VT_R4:
        return "single";
    case VT_R8:
        return "double";
    case VT_BSTR:
        return "text";
    case VT_DISPATCH:
        return "object";
    case VT_BOOL:
        return "boolean";
    case VT_VARIANT:
        return "variant";
    case VT_UI1:
        return "byte";
    default:
        return TypeName(vt);
    }
}

} // namespace

// Recurses through pointers and safe arrays to the innermost type and builds the text around it on
// the way back: a VT_PTR to a user-defined type named IFoo gives "IFoo*". The same info goes down
// every level because an hreftype has meaning only to the type information that holds it.
std::string DescribeType(ITypeInfo* info, const TYPEDESC& type, bool friendly)
{
    VARTYPE vt = type.vt;
    // A VT_PTR without a target type falls through to the end and prints as "vartype 0x001A".
    if (vt == VT_PTR && type.lptdesc)
        return DescribeType(info, *type.lptdesc, friendly) + "*";
    if (vt == VT_SAFEARRAY && type.lptdesc)
        return (friendly ? "array of " : "SAFEARRAY(") + DescribeType(info, *type.lptdesc, friendly)
            + (friendly ? "" : ")");
    // The name comes from the referenced type's own documentation; "user-defined" stays when the
    // reference or its name cannot be had.
    if (vt == VT_USERDEFINED) {
        ITypeInfo* ref = nullptr;
        std::string name = "user-defined";
        if (SUCCEEDED(info->GetRefTypeInfo(type.hreftype, &ref)) && ref) {
            BSTR text = nullptr;
            if (SUCCEEDED(ref->GetDocumentation(MEMBERID_NIL, &text, nullptr, nullptr, nullptr)) && text)
                name = BstrToUtf8(text);
            // Stands outside the test above because SysFreeString accepts null.
            SysFreeString(text);
            ref->Release();
        }
        return name;
    }
    // The mask drops VT_ARRAY and VT_BYREF, which are read from vt itself below. VT_ARRAY | VT_UI1
    // (0x2011) leaves 0x11, so the result is "array of byte" or "SAFEARRAY(unsigned char)".
    const char* base = friendly ? FriendlyName(vt & VT_TYPEMASK) : TypeName(vt & VT_TYPEMASK);
    if (vt & VT_ARRAY)
        return std::string(friendly ? "array of " : "SAFEARRAY(") + (base ? base : "?") + (friendly ? "" : ")");
    if (base)
        return std::string(base) + ((vt & VT_BYREF) ? "*" : "");
    // Prints the unmasked value, so flags stay visible; the longest text, "vartype 0xFFFF", is 14
    // characters and fits.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "vartype 0x%04X", vt);
    return buffer;
}

namespace {

using namespace typelib;

// Returns the help string of a member, or of the type itself for MEMBERID_NIL. On failure the
// result is empty and *name is left as it was, so callers start with an empty name.
std::string Documentation(ITypeInfo* info, MEMBERID memid, std::string* name = nullptr, DWORD* context = nullptr)
{
    BSTR n = nullptr;
    BSTR doc = nullptr;
    if (FAILED(info->GetDocumentation(memid, name ? &n : nullptr, &doc, context, nullptr)))
        return {};
    if (name)
        *name = BstrToUtf8(n);
    std::string text = BstrToUtf8(doc);
    SysFreeString(n);
    SysFreeString(doc);
    return text;
}

// Reads one interface with its functions. If the attributes cannot be read, the record still
// carries name and help string, but its iid stays zero and it has no functions; a function whose
// description fails is left out.
Interface ReadInterface(ITypeInfo* info, bool events)
{
    Interface out;
    out.events = events;
    out.doc = Documentation(info, MEMBERID_NIL, &out.name);
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return out;
    out.iid = attr->guid;
    out.dual = (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func)))
            continue;
        Function f;
        f.memid = func->memid;
        f.invkind = func->invkind;
        // GetNames puts the member's name first and the parameters' names after it, so 16 slots
        // cover the member and 15 parameters; later parameters stay unnamed.
        BSTR names[16] = {};
        UINT got = 0;
        info->GetNames(func->memid, names, 16, &got);
        f.name = got ? BstrToUtf8(names[0]) : std::string();
        for (SHORT p = 0; p < func->cParams; ++p) {
            // This refers into func's memory, so func must not be released before the loops and
            // the result type below are done.
            const ELEMDESC& e = func->lprgelemdescParam[p];
            Param param;
            param.type = DescribeType(info, e.tdesc, false);
            param.friendlyType = DescribeType(info, e.tdesc, true);
            param.optional = (e.paramdesc.wParamFlags & PARAMFLAG_FOPT) != 0;
            // Parameter p has its name at p + 1. Since got is at most 16, the test also keeps the
            // index inside the array.
            param.name = static_cast<UINT>(p + 1) < got ? BstrToUtf8(names[p + 1]) : std::string();
            // The new value of a property put usually has no name in the library. For a put with
            // one parameter, got is 1, so p = 0 finds none and becomes "value"; an index parameter
            // before it keeps its own name.
            if (param.name.empty() && func->invkind == INVOKE_PROPERTYPUT && p == func->cParams - 1)
                param.name = "value";
            f.params.push_back(param);
        }
        VARTYPE result = func->elemdescFunc.tdesc.vt;
        // An HRESULT is the call's status and not a value for the script, so it leaves both result
        // texts empty, as void does.
        if (result != VT_VOID && result != VT_EMPTY && result != VT_HRESULT) {
            f.result = DescribeType(info, func->elemdescFunc.tdesc, false);
            f.friendlyResult = DescribeType(info, func->elemdescFunc.tdesc, true);
        }
        f.doc = Documentation(info, func->memid);
        // The strings GetNames returns belong to the caller.
        for (UINT n = 0; n < got && n < 16; ++n)
            SysFreeString(names[n]);
        info->ReleaseFuncDesc(func);
        out.functions.push_back(f);
    }
    info->ReleaseTypeAttr(attr);
    return out;
}

// The texts of a result constant: its help context names string resources
// of the module, 16 bits each.
std::vector<std::string> ErrorTexts(HMODULE module, DWORD context)
{
    std::vector<std::string> texts;
    // The low half comes first: context 0x00650064 loads string 100, then string 101. A zero half
    // means no text, so a context of 0 gives an empty list.
    for (DWORD id : { context & 0xFFFFu, context >> 16 }) {
        if (!id || !module)
            continue;
        char16_t buffer[512] = {};
        // LoadString returns the length without the terminator and cuts longer texts to 511
        // characters.
        int n = LoadString(module, id, buffer, 512);
        if (n > 0)
            texts.push_back(Utf16ToUtf8(std::u16string_view(buffer, static_cast<size_t>(n))));
    }
    return texts;
}

Enumeration ReadEnum(ITypeInfo* info, HMODULE module)
{
    Enumeration out;
    out.doc = Documentation(info, MEMBERID_NIL, &out.name);
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return out;
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var)))
            continue;
        Constant c;
        // Stays 0 if the documentation cannot be read, and then ErrorTexts finds nothing to load.
        DWORD context = 0;
        c.doc = Documentation(info, var->memid, &c.name, &context);
        // Only VT_I4 constants are taken over; any other kind keeps the value 0.
        if (var->varkind == VAR_CONST && var->lpvarValue && var->lpvarValue->vt == VT_I4)
            c.value = var->lpvarValue->lVal;
        c.texts = ErrorTexts(module, context);
        info->ReleaseVarDesc(var);
        out.values.push_back(c);
    }
    info->ReleaseTypeAttr(attr);
    return out;
}

// The module that carries the library: the registered file, already loaded
// for the control.
HMODULE LibraryModule(const GUID& libid, WORD major, WORD minor)
{
    BSTR path = nullptr;
    if (FAILED(QueryPathOfRegTypeLib(libid, major, minor, 0, &path)))
        return nullptr;
    // GetModuleHandle adds no reference, so the handle must not be freed and is good only while
    // the module stays loaded. Null, when the file is not loaded, just leaves the constants
    // without texts.
    HMODULE module = GetModuleHandle(path);
    SysFreeString(path);
    return module;
}

bool SameGuid(const GUID& a, const GUID& b)
{
    return IsEqualGUID(a, b) != 0;
}

} // namespace

namespace typelib {

std::string GuidOf(const GUID& guid)
{
    char16_t text[CE_GUID_STRING_CHARS] = {};
    StringFromGUID2(guid, text, CE_GUID_STRING_CHARS);
    return Utf16ToUtf8(text);
}

// Interfaces and enumerations are appended and nothing is cleared, so pass a fresh Library. The
// control is held until the end, while its library is being read.
bool ReadLibrary(const std::string& progId, Library& out)
{
    out.progId = progId;
    std::u16string wide = Utf8ToUtf16(progId);
    HRESULT hr = CLSIDFromProgID(wide.c_str(), &out.clsid);
    if (FAILED(hr)) {
        std::fprintf(stderr, "ctlhost: unknown ProgID %s (0x%08X)\n", progId.c_str(), static_cast<unsigned>(hr));
        return false;
    }
    IUnknown* object = nullptr;
    hr = CoCreateInstance(out.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        std::fprintf(stderr, "ctlhost: cannot create %s (0x%08X)\n", progId.c_str(), static_cast<unsigned>(hr));
        return false;
    }
    ITypeInfo* coclass = nullptr;
    IProvideClassInfo* classInfo = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&classInfo)))) {
        // The result is not checked because coclass stays null on failure, which the next test
        // catches.
        classInfo->GetClassInfo(&coclass);
        classInfo->Release();
    }
    if (!coclass) {
        // No class information: the object's own interface is all there is.
        IDispatch* dispatch = nullptr;
        ITypeInfo* info = nullptr;
        if (SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
            if (SUCCEEDED(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info)) && info) {
                out.interfaces.push_back(ReadInterface(info, false));
                info->Release();
            }
            dispatch->Release();
        }
        object->Release();
        // On this path success means that the object gave type information; hasLib stays false and
        // no enumerations are read.
        return !out.interfaces.empty();
    }
    out.classDoc = Documentation(coclass, MEMBERID_NIL, &out.className);
    TYPEATTR* attr = nullptr;
    std::vector<GUID> sources;
    if (SUCCEEDED(coclass->GetTypeAttr(&attr))) {
        // The coclass's interfaces are read before the library walk, which puts them at the front
        // of the list.
        for (UINT i = 0; i < attr->cImplTypes; ++i) {
            INT flags = 0;
            HREFTYPE href = 0;
            ITypeInfo* iface = nullptr;
            // If this fails, flags stays 0 and the interface counts as an ordinary one, not as an
            // event source.
            coclass->GetImplTypeFlags(i, &flags);
            if (SUCCEEDED(coclass->GetRefTypeOfImplType(i, &href)) && SUCCEEDED(coclass->GetRefTypeInfo(href, &iface))
                && iface) {
                out.interfaces.push_back(ReadInterface(iface, (flags & IMPLTYPEFLAG_FSOURCE) != 0));
                if (flags & IMPLTYPEFLAG_FSOURCE)
                    sources.push_back(out.interfaces.back().iid);
                iface->Release();
            }
        }
        coclass->ReleaseTypeAttr(attr);
    }
    ITypeLib* lib = nullptr;
    UINT index = 0;
    if (SUCCEEDED(coclass->GetContainingTypeLib(&lib, &index)) && lib) {
        out.hasLib = true;
        BSTR name = nullptr;
        BSTR doc = nullptr;
        // Index -1 asks for the documentation of the library itself instead of one of its types.
        lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
        out.libName = BstrToUtf8(name);
        out.libDoc = BstrToUtf8(doc);
        SysFreeString(name);
        SysFreeString(doc);
        TLIBATTR* libAttr = nullptr;
        if (SUCCEEDED(lib->GetLibAttr(&libAttr))) {
            out.libid = libAttr->guid;
            out.major = libAttr->wMajorVerNum;
            out.minor = libAttr->wMinorVerNum;
            lib->ReleaseTLibAttr(libAttr);
        }
        HMODULE module = LibraryModule(out.libid, out.major, out.minor);
        for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
            TYPEKIND kind = TKIND_MAX;
            ITypeInfo* info = nullptr;
            if (FAILED(lib->GetTypeInfoType(i, &kind)) || FAILED(lib->GetTypeInfo(i, &info)) || !info)
                continue;
            if (kind == TKIND_DISPATCH || kind == TKIND_INTERFACE) {
                Interface iface = ReadInterface(info, false);
                bool known = false;
                // The walk meets the control's own interfaces again; comparing IIDs keeps the
                // entries already made and their place in the list.
                for (const Interface& seen : out.interfaces)
                    known = known || SameGuid(seen.iid, iface.iid);
                for (const GUID& source : sources)
                    iface.events = iface.events || SameGuid(source, iface.iid);
                if (!known)
                    out.interfaces.push_back(iface);
            } else if (kind == TKIND_ENUM) {
                out.enums.push_back(ReadEnum(info, module));
            }
            info->Release();
        }
        lib->Release();
    }
    coclass->Release();
    object->Release();
    return true;
}

} // namespace typelib

} // namespace ce::host
