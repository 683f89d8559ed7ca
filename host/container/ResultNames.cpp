/*
 * Turns an HRESULT into a readable constant name. PlatformResultName searches a fixed table, while
 * TypeLibraryResult goes from a type description to the library that contains it and passes its
 * enumerations to FindInEnum until one has a constant of the same value. The two lookups are
 * independent, so the caller chooses which to ask first. The type library path also yields a help
 * string; the table gives just the name.
 */
#include "container/ResultNames.h"

#include "container/Utf.h"

namespace ce::host {

namespace {

struct Named {
    HRESULT hr;
    const char* name;
};

// The results the platform defines. Where two names share a value the
// first is the one shown.
#define CE_RESULT(name) Named { name, #name }
// CE_RESULT makes the value and its spelling from one token, so the two cannot drift apart. The
// names are string literals, so the pointers handed out stay valid for the whole run.
const Named kPlatformResults[] = {
    CE_RESULT(CLASS_E_CLASSNOTAVAILABLE),
    CE_RESULT(CLASS_E_NOAGGREGATION),
    CE_RESULT(CONNECT_E_ADVISELIMIT),
    CE_RESULT(CONNECT_E_CANNOTCONNECT),
    CE_RESULT(CONNECT_E_NOCONNECTION),
    CE_RESULT(CONNECT_E_OVERRIDDEN),
    CE_RESULT(CO_E_CLASSSTRING),
    CE_RESULT(CO_E_DLLNOTFOUND),
    CE_RESULT(CO_E_ERRORINDLL),
    CE_RESULT(CO_E_NOTINITIALIZED),
    CE_RESULT(DISP_E_ARRAYISLOCKED),
    CE_RESULT(DISP_E_BADCALLEE),
    CE_RESULT(DISP_E_BADINDEX),
    CE_RESULT(DISP_E_BADPARAMCOUNT),
    CE_RESULT(DISP_E_BADVARTYPE),
    CE_RESULT(DISP_E_DIVBYZERO),
    CE_RESULT(DISP_E_EXCEPTION),
    CE_RESULT(DISP_E_MEMBERNOTFOUND),
    CE_RESULT(DISP_E_NONAMEDARGS),
    CE_RESULT(DISP_E_NOTACOLLECTION),
    CE_RESULT(DISP_E_OVERFLOW),
    CE_RESULT(DISP_E_PARAMNOTFOUND),
    CE_RESULT(DISP_E_PARAMNOTOPTIONAL),
    CE_RESULT(DISP_E_TYPEMISMATCH),
    CE_RESULT(DISP_E_UNKNOWNINTERFACE),
    CE_RESULT(DISP_E_UNKNOWNLCID),
    CE_RESULT(DISP_E_UNKNOWNNAME),
    CE_RESULT(DV_E_DVASPECT),
    CE_RESULT(E_ABORT),
    CE_RESULT(E_ACCESSDENIED),
    CE_RESULT(E_FAIL),
    CE_RESULT(E_HANDLE),
    CE_RESULT(E_INVALIDARG),
    CE_RESULT(E_NOINTERFACE),
    CE_RESULT(E_NOTIMPL),
    CE_RESULT(E_OUTOFMEMORY),
    CE_RESULT(E_PENDING),
    CE_RESULT(E_POINTER),
    CE_RESULT(E_UNEXPECTED),
    CE_RESULT(INPLACE_E_NOTOOLSPACE),
    CE_RESULT(INPLACE_E_NOTUNDOABLE),
    CE_RESULT(OLEOBJ_E_INVALIDVERB),
    CE_RESULT(OLEOBJ_E_NOVERBS),
    CE_RESULT(OLE_E_ADVISENOTSUPPORTED),
    CE_RESULT(OLE_E_CANT_BINDTOSOURCE),
    CE_RESULT(OLE_E_INVALIDRECT),
    CE_RESULT(OLE_E_NOCONNECTION),
    CE_RESULT(OLE_E_NOTRUNNING),
    CE_RESULT(OLE_E_NOT_INPLACEACTIVE),
    CE_RESULT(REGDB_E_CLASSNOTREG),
    CE_RESULT(REGDB_E_IIDNOTREG),
    CE_RESULT(REGDB_E_INVALIDVALUE),
    CE_RESULT(REGDB_E_KEYMISSING),
    CE_RESULT(REGDB_E_READREGDB),
    CE_RESULT(REGDB_E_WRITEREGDB),
    CE_RESULT(RPC_E_DISCONNECTED),
    CE_RESULT(RPC_E_WRONG_THREAD),
    CE_RESULT(STG_E_ACCESSDENIED),
    CE_RESULT(STG_E_DOCFILECORRUPT),
    CE_RESULT(STG_E_FILEALREADYEXISTS),
    CE_RESULT(STG_E_FILENOTFOUND),
    CE_RESULT(STG_E_INSUFFICIENTMEMORY),
    CE_RESULT(STG_E_INVALIDFUNCTION),
    CE_RESULT(STG_E_INVALIDHEADER),
    CE_RESULT(STG_E_INVALIDNAME),
    CE_RESULT(STG_E_INVALIDPARAMETER),
    CE_RESULT(STG_E_INVALIDPOINTER),
    CE_RESULT(STG_E_MEDIUMFULL),
    CE_RESULT(STG_E_READFAULT),
    CE_RESULT(STG_E_WRITEFAULT),
    CE_RESULT(TYPE_E_BADMODULEKIND),
    CE_RESULT(TYPE_E_CANTLOADLIBRARY),
    CE_RESULT(TYPE_E_ELEMENTNOTFOUND),
    CE_RESULT(TYPE_E_LIBNOTREGISTERED),
    CE_RESULT(TYPE_E_REGISTRYACCESS),
    CE_RESULT(VIEW_E_DRAW),
    CE_RESULT(SELFREG_E_CLASS),
    CE_RESULT(SELFREG_E_TYPELIB),
};
#undef CE_RESULT

// The constant of one enumeration equal to hr, if any.
bool FindInEnum(ITypeInfo* info, HRESULT hr, std::string* name, std::string* help)
{
    // The attributes and the variable descriptions must go back through ReleaseTypeAttr and
    // ReleaseVarDesc. That is why a match ends the loop through its condition and not by a return,
    // which would skip both releases.
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return false;
    bool found = false;
    for (UINT i = 0; i < attr->cVars && !found; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var)))
            continue;
        // Constants stored as another type than VT_I4 are passed over. The comparison is signed,
        // so the result 0x80070057 matches a constant held as -2147024809.
        if (var->varkind == VAR_CONST && var->lpvarValue && var->lpvarValue->vt == VT_I4
            && var->lpvarValue->lVal == hr) {
            BSTR n = nullptr;
            BSTR doc = nullptr;
            // A constant without a readable name does not count as a match, and the search goes
            // on. A null doc becomes an empty help string.
            if (SUCCEEDED(info->GetDocumentation(var->memid, &n, &doc, nullptr, nullptr)) && n) {
                *name = BstrToUtf8(n);
                *help = BstrToUtf8(doc);
                found = true;
            }
            // Reached when GetDocumentation failed as well; SysFreeString ignores null.
            SysFreeString(n);
            SysFreeString(doc);
        }
        info->ReleaseVarDesc(var);
    }
    info->ReleaseTypeAttr(attr);
    return found;
}

} // namespace

const char* PlatformResultName(HRESULT hr)
{
    // Scans in table order, which is what makes the first of two equal values win.
    for (const Named& known : kPlatformResults) {
        if (known.hr == hr)
            return known.name;
    }
    return nullptr;
}

bool TypeLibraryResult(ITypeInfo* info, HRESULT hr, std::string* name, std::string* help)
{
    // Success codes are refused because ordinary enumeration values such as 0 and 1 would
    // otherwise match S_OK and S_FALSE.
    if (!info || SUCCEEDED(hr))
        return false;
    ITypeLib* lib = nullptr;
    UINT index = 0;
    // Hands out a reference to the library, released at the end; the index is not used.
    if (FAILED(info->GetContainingTypeLib(&lib, &index)) || !lib)
        return false;
    bool found = false;
    UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count && !found; ++i) {
        TYPEKIND kind {};
        // An entry whose kind cannot be read is skipped like one that is not an enumeration.
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM)
            continue;
        ITypeInfo* e = nullptr;
        if (SUCCEEDED(lib->GetTypeInfo(i, &e)) && e) {
            // name and help are written just on a match, so they keep the caller's values when the
            // search fails.
            found = FindInEnum(e, hr, name, help);
            e->Release();
        }
    }
    lib->Release();
    return found;
}

} // namespace ce::host
