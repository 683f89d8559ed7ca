// ctlheader: writes the C and C++ header of an in-process server from its
// type library, as a COM interface compiler writes one.
//
//     ctlheader SERVER.so OUTPUT.h [CHECK.cpp]
//
// The header holds, for each interface of the library in vtable order, a C
// struct of function pointers (IUnknown's and IDispatch's slots first) and a
// C++ struct of pure virtual functions (get_Name / put_Name / putref_Name for
// properties); the DISPIDs of every interface and dispinterface; the
// enumerations; the result codes (an enumeration whose every value has the
// failure bit set) as HRESULT constants; and the class, interface,
// dispinterface and library identifiers. CHECK.cpp, when asked for, is a
// program that compares the server's own C++ declarations (namespace ce)
// with the generated ones, slot by slot.
//
// Only the platform's public headers are used: the library is read through
// ITypeLib and ITypeInfo as any client reads it.
#include <ceplatform/ceplatform.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Narrow(BSTR text)
{
    std::string out;
    for (UINT i = 0, n = SysStringLen(text); i < n; ++i) {
        char16_t c = text[i];
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

void Check(HRESULT hr, const std::string& what)
{
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        throw std::runtime_error(what + " failed: " + code);
    }
}

// A COM pointer that releases what it holds.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref()
    {
        if (p)
            p->Release();
    }
    T* operator->() const { return p; }
    T** operator&() { return &p; }
};

struct Attr {
    ITypeInfo* info;
    TYPEATTR* attr = nullptr;
    explicit Attr(ITypeInfo* i) : info(i) { Check(info->GetTypeAttr(&attr), "GetTypeAttr"); }
    ~Attr() { info->ReleaseTypeAttr(attr); }
    TYPEATTR* operator->() const { return attr; }
};

struct Func {
    ITypeInfo* info;
    FUNCDESC* desc = nullptr;
    Func(ITypeInfo* i, UINT index) : info(i) { Check(info->GetFuncDesc(index, &desc), "GetFuncDesc"); }
    ~Func() { info->ReleaseFuncDesc(desc); }
};

std::string NameOf(ITypeInfo* info, MEMBERID memid, std::string* doc = nullptr)
{
    BSTR name = nullptr;
    BSTR text = nullptr;
    Check(info->GetDocumentation(memid, &name, doc ? &text : nullptr, nullptr, nullptr), "GetDocumentation");
    std::string out = Narrow(name);
    if (doc)
        *doc = Narrow(text);
    SysFreeString(name);
    SysFreeString(text);
    return out;
}

std::string GuidText(const GUID& g)
{
    char text[128];
    std::snprintf(text, sizeof text,
        "{ 0x%08X, 0x%04X, 0x%04X, { 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X } }",
        static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
        g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string GuidComment(const GUID& g)
{
    OLECHAR text[CE_GUID_STRING_CHARS];
    StringFromGUID2(g, text, CE_GUID_STRING_CHARS);
    std::string out;
    for (const OLECHAR* c = text; *c; ++c)
        out += static_cast<char>(*c);
    return out;
}

// The help text as comment lines of at most 100 characters.
std::string Comment(const std::string& text, const std::string& indent)
{
    if (text.empty())
        return "";
    std::string out;
    std::string line;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (!line.empty() && indent.size() + 3 + line.size() + 1 + word.size() > 100) {
            out += indent + "// " + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        out += indent + "// " + line + "\n";
    return out;
}

std::string TypeName(ITypeInfo* info, const TYPEDESC& t)
{
    switch (t.vt) {
    case VT_I2: return "SHORT";
    case VT_I4: return "LONG";
    case VT_R4: return "FLOAT";
    case VT_R8: return "DOUBLE";
    case VT_CY: return "CY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_ERROR: return "SCODE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_DECIMAL: return "DECIMAL";
    case VT_I1: return "CHAR";
    case VT_UI1: return "BYTE";
    case VT_UI2: return "USHORT";
    case VT_UI4: return "ULONG";
    case VT_I8: return "LONGLONG";
    case VT_UI8: return "ULONGLONG";
    case VT_INT: return "INT";
    case VT_UINT: return "UINT";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_LPSTR: return "LPSTR";
    case VT_LPWSTR: return "LPWSTR";
    case VT_SAFEARRAY: return "SAFEARRAY*";
    case VT_PTR: return TypeName(info, *t.lptdesc) + "*";
    case VT_USERDEFINED: {
        Ref<ITypeInfo> ref;
        Check(info->GetRefTypeInfo(t.hreftype, &ref), "GetRefTypeInfo");
        return NameOf(ref.p, MEMBERID_NIL);
    }
    default:
        throw std::runtime_error("a parameter of type " + std::to_string(t.vt) + " has no C spelling");
    }
}

struct Param {
    std::string type;
    std::string name;
};

struct Method {
    std::string name; // with get_ / put_ / putref_
    std::string member;
    std::string doc;
    MEMBERID memid = 0;
    int slot = 0;
    std::string result;
    std::vector<Param> params;
};

struct Interface {
    std::string name;
    std::string base; // IDispatch, or an interface of the library
    std::string doc;
    GUID iid {};
    bool dispinterface = false; // events: IDispatch only, members by DISPID
    std::vector<Method> methods; // own members, in vtable order
    std::vector<std::pair<std::string, MEMBERID>> dispids;
};

struct Enumeration {
    std::string name;
    std::string doc;
    bool results = false;
    std::vector<std::pair<std::string, LONG>> values;
    std::vector<std::string> docs;
};

Method MethodOf(ITypeInfo* info, const FUNCDESC* f)
{
    Method m;
    m.member = NameOf(info, f->memid, &m.doc);
    m.memid = f->memid;
    m.slot = f->oVft / static_cast<int>(sizeof(void*));
    const char* prefix = f->invkind == INVOKE_PROPERTYGET ? "get_"
        : f->invkind == INVOKE_PROPERTYPUT               ? "put_"
        : f->invkind == INVOKE_PROPERTYPUTREF            ? "putref_"
                                                         : "";
    m.name = prefix + m.member;
    m.result = TypeName(info, f->elemdescFunc.tdesc);
    std::vector<BSTR> names(f->cParams + 1, nullptr);
    UINT got = 0;
    info->GetNames(f->memid, names.data(), static_cast<UINT>(names.size()), &got);
    for (SHORT i = 0; i < f->cParams; ++i) {
        Param p;
        p.type = TypeName(info, f->lprgelemdescParam[i].tdesc);
        p.name = static_cast<UINT>(i + 1) < got && names[i + 1] ? Narrow(names[i + 1]) : "";
        if (p.name.empty())
            p.name = f->invkind == INVOKE_FUNC ? "arg" + std::to_string(i + 1) : "value";
        m.params.push_back(p);
    }
    for (BSTR n : names)
        SysFreeString(n);
    return m;
}

class Library {
public:
    explicit Library(const std::string& path)
    {
        std::u16string file = Widen(path);
        Check(LoadTypeLib(file.c_str(), &lib_), "LoadTypeLib(" + path + ")");
        TLIBATTR* attr = nullptr;
        Check(lib_->GetLibAttr(&attr), "GetLibAttr");
        libid_ = attr->guid;
        major_ = attr->wMajorVerNum;
        minor_ = attr->wMinorVerNum;
        lib_->ReleaseTLibAttr(attr);
        BSTR name = nullptr;
        BSTR doc = nullptr;
        Check(lib_->GetDocumentation(-1, &name, &doc, nullptr, nullptr), "GetDocumentation");
        name_ = Narrow(name);
        doc_ = Narrow(doc);
        SysFreeString(name);
        SysFreeString(doc);
        Read();
    }

    void WriteHeader(std::ostream& out, const std::string& file) const;
    void WriteCheck(std::ostream& out, const std::string& header) const;

private:
    void Read();
    void ReadInterface(ITypeInfo* info, const TYPEATTR* attr);
    void ReadEnum(ITypeInfo* info, const TYPEATTR* attr);

    Ref<ITypeLib> lib_;
    GUID libid_ {};
    WORD major_ = 0;
    WORD minor_ = 0;
    std::string name_;
    std::string doc_;
    std::vector<Interface> interfaces_;
    std::vector<Enumeration> enums_;
    std::vector<std::pair<std::string, GUID>> classes_;
};

void Library::Read()
{
    UINT count = lib_->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        Ref<ITypeInfo> info;
        Check(lib_->GetTypeInfo(i, &info), "GetTypeInfo");
        Attr attr(info.p);
        switch (attr->typekind) {
        case TKIND_ENUM:
            ReadEnum(info.p, attr.attr);
            break;
        case TKIND_DISPATCH:
        case TKIND_INTERFACE:
            ReadInterface(info.p, attr.attr);
            break;
        case TKIND_COCLASS:
            classes_.emplace_back(NameOf(info.p, MEMBERID_NIL), attr->guid);
            break;
        default:
            break;
        }
    }
}

void Library::ReadEnum(ITypeInfo* info, const TYPEATTR* attr)
{
    Enumeration e;
    e.name = NameOf(info, MEMBERID_NIL, &e.doc);
    e.results = attr->cVars > 0;
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* var = nullptr;
        Check(info->GetVarDesc(i, &var), "GetVarDesc");
        std::string doc;
        std::string name = NameOf(info, var->memid, &doc);
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = VariantChangeType(&value, var->lpvarValue, 0, VT_I4);
        info->ReleaseVarDesc(var);
        Check(hr, "the value of " + name);
        e.values.emplace_back(name, value.lVal);
        e.docs.push_back(doc);
        e.results = e.results && value.lVal < 0;
    }
    enums_.push_back(e);
}

void Library::ReadInterface(ITypeInfo* info, const TYPEATTR* attr)
{
    Interface itf;
    itf.name = NameOf(info, MEMBERID_NIL, &itf.doc);
    itf.iid = attr->guid;
    itf.base = "IDispatch";
    bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
    // DISPIDs: one per member name, from the dispatch view.
    std::set<MEMBERID> seen;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        Func f(info, i);
        if (seen.insert(f.desc->memid).second)
            itf.dispids.emplace_back(NameOf(info, f.desc->memid), f.desc->memid);
    }
    if (attr->typekind == TKIND_DISPATCH && !dual) {
        itf.dispinterface = true;
        for (UINT i = 0; i < attr->cFuncs; ++i) {
            Func f(info, i);
            Method m = MethodOf(info, f.desc);
            m.name = m.member;
            itf.methods.push_back(m);
        }
        interfaces_.push_back(itf);
        return;
    }
    // The vtable half of a dual interface (or the interface itself).
    Ref<ITypeInfo> half;
    if (dual) {
        HREFTYPE ref = 0;
        Check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), "GetRefTypeOfImplType(-1)");
        Check(info->GetRefTypeInfo(ref, &half), "the vtable half of " + itf.name);
    } else {
        info->AddRef();
        half.p = info;
    }
    Attr halfAttr(half.p);
    if (halfAttr->cImplTypes > 0) {
        HREFTYPE ref = 0;
        Ref<ITypeInfo> base;
        Check(half->GetRefTypeOfImplType(0, &ref), "GetRefTypeOfImplType(0)");
        Check(half->GetRefTypeInfo(ref, &base), "the base of " + itf.name);
        itf.base = NameOf(base.p, MEMBERID_NIL);
    }
    for (UINT i = 0; i < halfAttr->cFuncs; ++i) {
        Func f(half.p, i);
        itf.methods.push_back(MethodOf(half.p, f.desc));
    }
    std::sort(itf.methods.begin(), itf.methods.end(),
        [](const Method& a, const Method& b) { return a.slot < b.slot; });
    interfaces_.push_back(itf);
}

const Interface* Find(const std::vector<Interface>& list, const std::string& name)
{
    for (const auto& itf : list)
        if (itf.name == name)
            return &itf;
    return nullptr;
}

std::string Params(const Method& m, const std::string& self)
{
    std::string out = self;
    for (const auto& p : m.params)
        out += (out.empty() ? "" : ", ") + p.type + " " + p.name;
    return out.empty() ? "void" : out;
}

void Library::WriteHeader(std::ostream& out, const std::string& file) const
{
    out << "// " << file << ": the interfaces, identifiers, enumerations and result codes of " << name_ << " "
        << major_ << "." << minor_ << ",\n"
        << "// written from its type library by ctlheader. Do not edit: the build writes it again.\n";
    out << Comment(doc_, "");
    out << "#pragma once\n\n#include <ceplatform/ceplatform.h>\n\n";

    out << "#if defined(__cplusplus) && !defined(CINTERFACE)\n";
    for (const auto& itf : interfaces_)
        out << "struct " << itf.name << ";\n";
    out << "#else\n";
    for (const auto& itf : interfaces_)
        out << "typedef struct " << itf.name << " " << itf.name << ";\n";
    out << "#endif\n\n";

    out << "// The library, the classes and the interfaces.\n";
    out << "// " << GuidComment(libid_) << "\nstatic const GUID LIBID_" << name_ << " = " << GuidText(libid_) << ";\n";
    for (const auto& [name, clsid] : classes_)
        out << "// " << GuidComment(clsid) << "\nstatic const CLSID CLSID_" << name << " = " << GuidText(clsid)
            << ";\n";
    for (const auto& itf : interfaces_)
        out << "// " << GuidComment(itf.iid) << "\nstatic const IID " << (itf.dispinterface ? "DIID_" : "IID_")
            << itf.name << " = " << GuidText(itf.iid) << ";\n";
    out << "\n";

    for (const auto& e : enums_) {
        out << Comment(e.doc, "");
        if (e.results) {
            out << "// (" << e.name << ": result codes.)\n";
            for (size_t i = 0; i < e.values.size(); ++i) {
                char value[16];
                std::snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(e.values[i].second));
                // A code the platform already names (E_FAIL, ...) keeps its definition.
                out << Comment(e.docs[i], "") << "#ifndef " << e.values[i].first << "\n#define " << e.values[i].first
                    << " ((HRESULT)" << value << "u)\n#endif\n";
            }
        } else {
            out << "typedef enum " << e.name << " {\n";
            for (size_t i = 0; i < e.values.size(); ++i)
                out << Comment(e.docs[i], "    ") << "    " << e.values[i].first << " = " << e.values[i].second
                    << ",\n";
            out << "} " << e.name << ";\n";
        }
        out << "\n";
    }

    out << "// DISPIDs, for IDispatch::Invoke and for event sinks.\n";
    for (const auto& itf : interfaces_)
        for (const auto& [member, id] : itf.dispids)
            out << "#define DISPID_" << itf.name << "_" << member << " " << id << "\n";
    out << "\n";

    out << "#if defined(__cplusplus) && !defined(CINTERFACE)\n\n";
    for (const auto& itf : interfaces_) {
        out << Comment(itf.doc, "");
        if (itf.dispinterface) {
            out << "// A dispinterface: a sink implements IDispatch and is called through Invoke with\n"
                << "// the DISPIDs above.\n";
            for (const auto& m : itf.methods)
                out << "//     " << m.member << "(" << Params(m, "") << ")\n";
        }
        out << "struct " << itf.name << " : public " << itf.base << " {\n";
        for (const auto& m : itf.dispinterface ? std::vector<Method> {} : itf.methods)
            out << Comment(m.doc, "    ") << "    virtual " << m.result << " " << m.name << "(" << Params(m, "")
                << ") = 0;\n";
        out << "};\n\n";
    }
    out << "#else\n\n";
    for (const auto& itf : interfaces_) {
        std::string self = itf.name + "* This";
        out << "typedef struct " << itf.name << "Vtbl {\n"
            << "    HRESULT (*QueryInterface)(" << self << ", REFIID riid, void** ppvObject);\n"
            << "    ULONG (*AddRef)(" << self << ");\n"
            << "    ULONG (*Release)(" << self << ");\n"
            << "    HRESULT (*GetTypeInfoCount)(" << self << ", UINT* pctinfo);\n"
            << "    HRESULT (*GetTypeInfo)(" << self << ", UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo);\n"
            << "    HRESULT (*GetIDsOfNames)(" << self
            << ", REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId);\n"
            << "    HRESULT (*Invoke)(" << self << ", DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,\n"
            << "        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);\n";
        // The bases' members, then the interface's own.
        std::vector<const Interface*> chain;
        for (const Interface* i = &itf; i && !i->dispinterface; i = Find(interfaces_, i->base))
            chain.insert(chain.begin(), i);
        int slot = 7;
        for (const Interface* i : chain)
            for (const auto& m : i->methods) {
                if (m.slot != slot)
                    throw std::runtime_error(itf.name + "::" + m.name + " is in slot " + std::to_string(m.slot)
                        + ", expected " + std::to_string(slot));
                ++slot;
                out << "    " << m.result << " (*" << m.name << ")(" << Params(m, self) << ");\n";
            }
        out << "} " << itf.name << "Vtbl;\n"
            << "struct " << itf.name << " {\n    const struct " << itf.name << "Vtbl* lpVtbl;\n};\n\n";
    }
    out << "#endif\n";
}

void Library::WriteCheck(std::ostream& out, const std::string& header) const
{
    out << "// Compares the server's own interface declarations with " << header << ", written\n"
        << "// by ctlheader: the same members with the same types in the same vtable slots.\n"
        << "#include <ceplatform/" << header << ">\n\n#include \"SdkCheck.h\"\n\n";
    // Each generated interface stands for the server's one of the same name.
    for (const auto& itf : interfaces_)
        if (!itf.dispinterface)
            out << "CE_SDK_PEER(" << itf.name << ");\n";
    out << "\nint main()\n{\n    int failures = 0;\n";
    for (const auto& itf : interfaces_) {
        if (itf.dispinterface)
            continue;
        out << "    CE_SDK_CHECK_BASE(" << itf.name << ", " << itf.base << ");\n";
        for (const auto& m : itf.methods)
            out << "    CE_SDK_CHECK_SLOT(" << itf.name << ", " << m.name << ");\n";
        out << "    CE_SDK_CHECK_SIZE(" << itf.name << ", " << itf.methods.back().slot + 1 << ");\n";
    }
    out << "    return CeSdkCheckDone(failures, \"" << header << "\");\n}\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: ctlheader SERVER.so OUTPUT.h [CHECK.cpp]\n");
        return 2;
    }
    try {
        std::string output = argv[2];
        std::string file = output.substr(output.find_last_of('/') + 1);
        std::ostringstream header;
        {
            Library lib(argv[1]);
            lib.WriteHeader(header, file);
            if (argc == 4) {
                std::ostringstream check;
                lib.WriteCheck(check, file);
                std::ofstream out(argv[3]);
                out << check.str();
                if (!out)
                    throw std::runtime_error(std::string("cannot write ") + argv[3]);
            }
        }
        // Written only when it changed, so that its users are not rebuilt for nothing.
        std::ifstream old(output);
        std::stringstream before;
        before << old.rdbuf();
        if (!old || before.str() != header.str()) {
            std::ofstream out(output);
            out << header.str();
            if (!out)
                throw std::runtime_error("cannot write " + output);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ctlheader: %s\n", e.what());
        return 1;
    }
    return 0;
}
