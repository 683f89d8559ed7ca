#include "TypeDoc.h"

#include "Utf.h"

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

std::string NameOf(BSTR text)
{
    return text ? Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

std::string GuidOf(const GUID& guid)
{
    char16_t text[CE_GUID_STRING_CHARS] = {};
    StringFromGUID2(guid, text, CE_GUID_STRING_CHARS);
    return Utf16ToUtf8(text);
}

// The automation type as an interface definition spells it (--members).
const char* TypeName(VARTYPE vt)
{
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
    switch (vt) {
    case VT_I2:
        return "short";
    case VT_I4:
    case VT_INT:
        return "long";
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

std::string DescribeType(ITypeInfo* info, const TYPEDESC& type, bool friendly)
{
    VARTYPE vt = type.vt;
    if (vt == VT_PTR && type.lptdesc)
        return DescribeType(info, *type.lptdesc, friendly) + "*";
    if (vt == VT_SAFEARRAY && type.lptdesc)
        return (friendly ? "array of " : "SAFEARRAY(") + DescribeType(info, *type.lptdesc, friendly)
            + (friendly ? "" : ")");
    if (vt == VT_USERDEFINED) {
        ITypeInfo* ref = nullptr;
        std::string name = "user-defined";
        if (SUCCEEDED(info->GetRefTypeInfo(type.hreftype, &ref)) && ref) {
            BSTR text = nullptr;
            if (SUCCEEDED(ref->GetDocumentation(MEMBERID_NIL, &text, nullptr, nullptr, nullptr)) && text)
                name = NameOf(text);
            SysFreeString(text);
            ref->Release();
        }
        return name;
    }
    const char* base = friendly ? FriendlyName(vt & VT_TYPEMASK) : TypeName(vt & VT_TYPEMASK);
    if (vt & VT_ARRAY)
        return std::string(friendly ? "array of " : "SAFEARRAY(") + (base ? base : "?") + (friendly ? "" : ")");
    if (base)
        return std::string(base) + ((vt & VT_BYREF) ? "*" : "");
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "vartype 0x%04X", vt);
    return buffer;
}

namespace {

// ---------------------------------------------------------------------------
// The library of a control, read once.

struct Param {
    std::string name;
    std::string type;
    std::string friendlyType;
    bool optional { false };
};

// One FUNCDESC of the dispatch half.
struct Function {
    MEMBERID memid { 0 };
    INVOKEKIND invkind { INVOKE_FUNC };
    std::string name;
    std::vector<Param> params;
    std::string result;
    std::string friendlyResult;
    std::string doc;
};

struct Interface {
    std::string name;
    std::string doc;
    GUID iid {};
    bool dual { false };
    bool events { false };
    std::vector<Function> functions;
};

struct Constant {
    std::string name;
    LONG value { 0 };
    std::string doc;
    std::vector<std::string> texts;
};

struct Enumeration {
    std::string name;
    std::string doc;
    std::vector<Constant> values;
};

struct Library {
    std::string progId;
    std::string className;
    std::string classDoc;
    GUID clsid {};
    bool hasLib { false };
    std::string libName;
    std::string libDoc;
    GUID libid {};
    WORD major { 0 };
    WORD minor { 0 };
    // The control's own interfaces first (default, then source), then the
    // library's others in its order.
    std::vector<Interface> interfaces;
    std::vector<Enumeration> enums;
};

std::string Documentation(ITypeInfo* info, MEMBERID memid, std::string* name = nullptr, DWORD* context = nullptr)
{
    BSTR n = nullptr;
    BSTR doc = nullptr;
    if (FAILED(info->GetDocumentation(memid, name ? &n : nullptr, &doc, context, nullptr)))
        return {};
    if (name)
        *name = NameOf(n);
    std::string text = NameOf(doc);
    SysFreeString(n);
    SysFreeString(doc);
    return text;
}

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
        BSTR names[16] = {};
        UINT got = 0;
        info->GetNames(func->memid, names, 16, &got);
        f.name = got ? NameOf(names[0]) : std::string();
        for (SHORT p = 0; p < func->cParams; ++p) {
            const ELEMDESC& e = func->lprgelemdescParam[p];
            Param param;
            param.type = DescribeType(info, e.tdesc, false);
            param.friendlyType = DescribeType(info, e.tdesc, true);
            param.optional = (e.paramdesc.wParamFlags & PARAMFLAG_FOPT) != 0;
            param.name = static_cast<UINT>(p + 1) < got ? NameOf(names[p + 1]) : std::string();
            if (param.name.empty() && func->invkind == INVOKE_PROPERTYPUT && p == func->cParams - 1)
                param.name = "value";
            f.params.push_back(param);
        }
        VARTYPE result = func->elemdescFunc.tdesc.vt;
        if (result != VT_VOID && result != VT_EMPTY && result != VT_HRESULT) {
            f.result = DescribeType(info, func->elemdescFunc.tdesc, false);
            f.friendlyResult = DescribeType(info, func->elemdescFunc.tdesc, true);
        }
        f.doc = Documentation(info, func->memid);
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
    for (DWORD id : { context & 0xFFFFu, context >> 16 }) {
        if (!id || !module)
            continue;
        char16_t buffer[512] = {};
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
        DWORD context = 0;
        c.doc = Documentation(info, var->memid, &c.name, &context);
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
    HMODULE module = GetModuleHandle(path);
    SysFreeString(path);
    return module;
}

bool SameGuid(const GUID& a, const GUID& b)
{
    return IsEqualGUID(a, b) != 0;
}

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
        return !out.interfaces.empty();
    }
    out.classDoc = Documentation(coclass, MEMBERID_NIL, &out.className);
    TYPEATTR* attr = nullptr;
    std::vector<GUID> sources;
    if (SUCCEEDED(coclass->GetTypeAttr(&attr))) {
        for (UINT i = 0; i < attr->cImplTypes; ++i) {
            INT flags = 0;
            HREFTYPE href = 0;
            ITypeInfo* iface = nullptr;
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
        lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
        out.libName = NameOf(name);
        out.libDoc = NameOf(doc);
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

// ---------------------------------------------------------------------------
// --members

// Help text wrapped at 100 columns under a member.
void PrintHelp(const std::string& text, const char* indent)
{
    if (text.empty())
        return;
    std::istringstream words(text);
    std::string word;
    std::string line;
    const size_t width = 100;
    while (words >> word) {
        if (!line.empty() && std::string_view(indent).size() + line.size() + 1 + word.size() > width) {
            std::printf("%s%s\n", indent, line.c_str());
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        std::printf("%s%s\n", indent, line.c_str());
}

std::string ValueText(LONG value)
{
    char buffer[16];
    if (value < 0)
        std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    else
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    return buffer;
}

void PrintInterface(const Interface& iface)
{
    std::printf("%s %s%s\n", iface.events ? "events" : "interface", iface.name.c_str(), iface.dual ? " (dual)" : "");
    PrintHelp(iface.doc, "    ");
    std::vector<MEMBERID> documented;
    for (const Function& f : iface.functions) {
        const char* member = "method";
        if (iface.events)
            member = "event";
        else if (f.invkind == INVOKE_PROPERTYGET)
            member = "get";
        else if (f.invkind == INVOKE_PROPERTYPUT)
            member = "put";
        else if (f.invkind == INVOKE_PROPERTYPUTREF)
            member = "putref";
        std::string line = std::string("  ") + member + " " + f.name + "(";
        for (size_t p = 0; p < f.params.size(); ++p) {
            if (p)
                line += ", ";
            if (f.params[p].optional)
                line += "[optional] ";
            line += f.params[p].type;
            if (!f.params[p].name.empty())
                line += " " + f.params[p].name;
        }
        line += ")";
        if (!f.result.empty())
            line += " : " + f.result;
        std::printf("%s    [id %d]\n", line.c_str(), static_cast<int>(f.memid));
        // A property's help once, under its first entry.
        bool seen = false;
        for (MEMBERID id : documented)
            seen = seen || id == f.memid;
        if (!seen) {
            documented.push_back(f.memid);
            PrintHelp(f.doc, "      ");
        }
    }
}

void PrintEnum(const Enumeration& e)
{
    std::printf("enum %s\n", e.name.c_str());
    PrintHelp(e.doc, "    ");
    for (const Constant& c : e.values) {
        std::printf("  %s = %s\n", c.name.c_str(), ValueText(c.value).c_str());
        std::string help = c.doc;
        for (size_t i = 0; i < c.texts.size(); ++i)
            help += (i ? " or \"" : " Error description: \"") + c.texts[i] + "\"";
        PrintHelp(help, "      ");
    }
}

// ---------------------------------------------------------------------------
// --doc

// Text for a Markdown table cell.
std::string Cell(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// GitHub's heading anchor: lower case, spaces to '-', most punctuation dropped.
std::string Anchor(const std::string& heading)
{
    std::string out;
    for (char c : heading) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out += c;
        else if (c == ' ')
            out += '-';
    }
    return out;
}

struct Property {
    MEMBERID memid { 0 };
    std::string name;
    std::string type;
    bool get { false };
    bool put { false };
    std::string doc;
};

void WriteInterface(std::ostream& out, const Interface& iface)
{
    out << "### " << (iface.events ? "Events: " : "") << iface.name << "\n\n";
    if (!iface.doc.empty())
        out << iface.doc << "\n\n";
    out << "Interface `" << GuidOf(iface.iid) << "`" << (iface.dual ? ", dual" : "")
        << (iface.events ? ", the source of the control's events" : "") << ".\n\n";
    if (iface.events) {
        out << "| Event | Arguments | Description |\n|---|---|---|\n";
        for (const Function& f : iface.functions) {
            std::string args;
            for (const Param& p : f.params)
                args += (args.empty() ? "" : ", ") + p.name + ": " + p.friendlyType;
            out << "| `" << f.name << "` | " << (args.empty() ? "none" : Cell(args)) << " | " << Cell(f.doc)
                << " |\n";
        }
        out << "\n";
        return;
    }
    // Properties gather their get and put; parameterised ones show their
    // indices.
    std::vector<Property> properties;
    std::vector<const Function*> methods;
    for (const Function& f : iface.functions) {
        if (f.invkind == INVOKE_FUNC) {
            methods.push_back(&f);
            continue;
        }
        Property* p = nullptr;
        for (Property& known : properties) {
            if (known.memid == f.memid)
                p = &known;
        }
        if (!p) {
            properties.emplace_back();
            p = &properties.back();
            p->memid = f.memid;
            p->name = f.name;
            size_t indices = f.invkind == INVOKE_PROPERTYGET ? f.params.size()
                                                               : (f.params.empty() ? 0 : f.params.size() - 1);
            if (indices) {
                p->name += "(";
                for (size_t i = 0; i < indices; ++i)
                    p->name += (i ? ", " : "") + f.params[i].name;
                p->name += ")";
            }
        }
        if (p->doc.empty())
            p->doc = f.doc;
        if (f.invkind == INVOKE_PROPERTYGET) {
            p->get = true;
            p->type = f.friendlyResult;
        } else {
            p->put = true;
            if (p->type.empty() && !f.params.empty())
                p->type = f.params.back().friendlyType;
        }
    }
    if (!properties.empty()) {
        out << "| Property | Type | Access | Description |\n|---|---|---|---|\n";
        for (const Property& p : properties) {
            std::string access = p.get && p.put ? "get, put" : p.get ? "get" : "put";
            out << "| `" << p.name << "` | " << Cell(p.type) << " | " << access << " | " << Cell(p.doc) << " |\n";
        }
        out << "\n";
    }
    if (!methods.empty()) {
        out << "| Method | Parameters | Returns | Description |\n|---|---|---|---|\n";
        for (const Function* f : methods) {
            std::string params;
            for (const Param& p : f->params)
                params += (params.empty() ? "" : ", ") + p.name + ": " + p.friendlyType
                    + (p.optional ? " (optional)" : "");
            out << "| `" << f->name << "` | " << (params.empty() ? "none" : Cell(params)) << " | "
                << (f->friendlyResult.empty() ? "nothing" : Cell(f->friendlyResult)) << " | " << Cell(f->doc)
                << " |\n";
        }
        out << "\n";
    }
}

void WriteEnum(std::ostream& out, const Enumeration& e)
{
    bool texts = false;
    for (const Constant& c : e.values)
        texts = texts || !c.texts.empty();
    out << "### " << e.name << "\n\n";
    if (!e.doc.empty())
        out << e.doc << "\n\n";
    out << (texts ? "| Name | Value | Meaning | Error description |\n|---|---|---|---|\n"
                  : "| Name | Value | Meaning |\n|---|---|---|\n");
    for (const Constant& c : e.values) {
        out << "| `" << c.name << "` | " << ValueText(c.value) << " | " << Cell(c.doc) << " |";
        if (texts) {
            std::string joined;
            for (const std::string& t : c.texts)
                joined += (joined.empty() ? "" : "; ") + ("\"" + t + "\"");
            out << " " << (joined.empty() ? "none" : Cell(joined)) << " |";
        }
        out << "\n";
    }
    out << "\n";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int ListMembers(const std::string& progId)
{
    Library lib;
    if (!ReadLibrary(progId, lib))
        return 1;
    if (!lib.className.empty()) {
        std::printf("coclass %s %s (%s)\n", lib.className.c_str(), GuidOf(lib.clsid).c_str(), progId.c_str());
        PrintHelp(lib.classDoc, "    ");
    }
    if (lib.hasLib)
        std::printf("library %s %u.%u %s%s%s\n", lib.libName.c_str(), lib.major, lib.minor, GuidOf(lib.libid).c_str(),
            lib.libDoc.empty() ? "" : ": ", lib.libDoc.c_str());
    for (const Interface& iface : lib.interfaces)
        PrintInterface(iface);
    for (const Enumeration& e : lib.enums)
        PrintEnum(e);
    if (lib.interfaces.empty()) {
        std::fprintf(stderr, "ctlhost: %s has no type information\n", progId.c_str());
        return 1;
    }
    return 0;
}

const std::vector<std::string>& ReferenceControls()
{
    static const std::vector<std::string> controls { "serialctl.SerialControl", "uictl.CommandBarControl" };
    return controls;
}

int WriteReference(const std::vector<std::string>& progIds, const std::string& examplesDir)
{
    std::vector<Library> libs;
    for (const std::string& progId : progIds) {
        libs.emplace_back();
        if (!ReadLibrary(progId, libs.back()))
            return 1;
    }
    std::ostringstream out;
    out << "# The controls: a reference\n\n"
           "<!-- Made by `ctlhost --doc` from the controls' type libraries; a ctest test checks that it matches.\n"
           "     Change the help strings in the interface tables, then run: build/bin/ctlhost --doc > docs/controls.md -->\n\n"
           "Every property, method and event of the controls and of the objects they hand out, with the values and\n"
           "result codes they use. The same text is the help string of each member in the type library, which\n"
           "`ctlhost --members PROGID` prints and any container can read (`ITypeInfo::GetDocumentation`).\n\n"
           "How to read it:\n\n"
           "- Types: `boolean` (true or false; any nonzero value counts as true), `long` (32-bit integer),\n"
           "  `short` (16-bit integer), `single` (32-bit floating point), `text`, `variant` (any value),\n"
           "  `object` (another automation object: the members of its interface below).\n"
           "- Access: `get` reads the property, `put` writes it (`obj.Name = value` in a ctlhost script).\n"
           "  Properties with a parameter are read as `obj:Name(i)` and written with\n"
           "  `host.put(obj, \"Name\", i, value)`.\n"
           "- Units: widths and heights are twips, 1/1440 inch: 15 twips are one pixel of the device's 96 DPI.\n"
           "- Positions: items and menu entries count from 1, the texts of a combo box's list from 0.\n"
           "- Results: a call that fails answers an HRESULT; in a ctlhost script it raises an error whose\n"
           "  `hresult` is the code and whose `description` is the error description the control set (empty\n"
           "  when it sets none). The codes are listed per control under its result enumeration.\n\n";
    for (const Library& lib : libs)
        out << "- [" << lib.progId << "](#" << Anchor(lib.progId) << ")\n";
    out << "\n";
    for (const Library& lib : libs) {
        out << "## " << lib.progId << "\n\n";
        if (!lib.classDoc.empty())
            out << lib.classDoc << "\n\n";
        out << "Class `" << lib.className << "` `" << GuidOf(lib.clsid) << "`";
        if (lib.hasLib)
            out << "; type library `" << lib.libName << "` " << lib.major << "." << lib.minor << " `"
                << GuidOf(lib.libid) << "`";
        out << ".\n\n";
        std::string example = ReadFile(examplesDir + "/reference/" + lib.progId + ".lua");
        if (!example.empty())
            out << "### Example\n\n```lua\n" << example << (example.back() == '\n' ? "" : "\n") << "```\n\n";
        for (const Interface& iface : lib.interfaces)
            WriteInterface(out, iface);
        for (const Enumeration& e : lib.enums)
            WriteEnum(out, e);
    }
    std::string text = out.str();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

} // namespace ce::host
