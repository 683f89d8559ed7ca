// Type information: ITypeInfo and ITypeLib with their standard structures,
// made over the descriptions of oleaut/TypeDesc.h, and the registration of a
// type library description.
//
//     ITypeInfo* info = nullptr;
//     if (SUCCEEDED(ce::CreateTypeInfo(kISerialControl, &info))) {
//         TYPEATTR* attr = nullptr;
//         info->GetTypeAttr(&attr); // TKIND_DISPATCH, cFuncs, ...
//         info->ReleaseTypeAttr(attr);
//         info->Release();
//     }
//
// An interface is seen as a dispinterface (TKIND_DISPATCH, TYPEFLAG_FDUAL for
// a dual one) whose functions are FUNC_DISPATCH with the automation types of
// their parameters and results, derived from IDispatch (implemented type 0).
// A dual interface also has its vtable half, reached through
// GetRefTypeOfImplType(-1): TKIND_INTERFACE, FUNC_PUREVIRTUAL functions that
// return HRESULT, with the [out, retval] as a last pointer parameter and each
// function's byte offset in the vtable in oVft, so a client can call the
// vtable directly. IDispatch and IUnknown are named with their identifiers
// and vtable sizes; their members are not described. A coclass lists its
// default interface and its default source interface; an enumeration lists
// its constants (VAR_CONST, members 0x40000000 + position).
//
// A type info made from a description that a library announced (AnnounceTypeLib;
// the COM class library announces each server's libraries while it is loaded)
// knows that library: GetContainingTypeLib gives it and the type's index.
//
// A deliverable carries its library as resource 1 of type RT_TYPELIB; the
// registry names the file (TypeLib\{libid}\<major.minor>\0\linux64), and
// LoadTypeLib, LoadRegTypeLib and QueryPathOfRegTypeLib reach it from C.
//
// Thread safety: the objects are immutable after creation and keep atomic
// reference counts; any thread may use them.
#pragma once

#include "oleaut/AutoTypes.h"
#include "oleaut/TypeDesc.h"

typedef DWORD HREFTYPE;

typedef enum tagTYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7,
    TKIND_MAX = 8
} TYPEKIND;

typedef enum tagSYSKIND {
    SYS_WIN16 = 0,
    SYS_WIN32 = 1,
    SYS_MAC = 2,
    SYS_WIN64 = 3
} SYSKIND;

typedef enum tagFUNCKIND {
    FUNC_VIRTUAL = 0,
    FUNC_PUREVIRTUAL = 1,
    FUNC_NONVIRTUAL = 2,
    FUNC_STATIC = 3,
    FUNC_DISPATCH = 4
} FUNCKIND;

typedef enum tagINVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;

typedef enum tagCALLCONV {
    CC_FASTCALL = 0,
    CC_CDECL = 1,
    CC_MSCPASCAL = 2,
    CC_PASCAL = 2,
    CC_MACPASCAL = 3,
    CC_STDCALL = 4,
    CC_FPFASTCALL = 5,
    CC_SYSCALL = 6,
    CC_MPWCDECL = 7,
    CC_MPWPASCAL = 8,
    CC_MAX = 9
} CALLCONV;

typedef enum tagVARKIND {
    VAR_PERINSTANCE = 0,
    VAR_STATIC = 1,
    VAR_CONST = 2,
    VAR_DISPATCH = 3
} VARKIND;

struct tagARRAYDESC;

typedef struct tagTYPEDESC {
    union {
        struct tagTYPEDESC* lptdesc;
        struct tagARRAYDESC* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
} TYPEDESC;

typedef struct tagARRAYDESC {
    TYPEDESC tdescElem;
    USHORT cDims;
    SAFEARRAYBOUND rgbounds[1];
} ARRAYDESC;

typedef struct tagIDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
} IDLDESC, *LPIDLDESC;

typedef struct tagPARAMDESCEX {
    ULONG cBytes;
    VARIANTARG varDefaultValue;
} PARAMDESCEX, *LPPARAMDESCEX;

typedef struct tagPARAMDESC {
    LPPARAMDESCEX pparamdescex;
    USHORT wParamFlags;
} PARAMDESC, *LPPARAMDESC;

typedef struct tagELEMDESC {
    TYPEDESC tdesc;
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
} ELEMDESC, *LPELEMDESC;

typedef struct tagTYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
} TYPEATTR, *LPTYPEATTR;

typedef struct tagFUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
} FUNCDESC, *LPFUNCDESC;

typedef struct tagVARDESC {
    MEMBERID memid;
    LPOLESTR lpstrSchema;
    union {
        ULONG oInst;
        VARIANT* lpvarValue;
    };
    ELEMDESC elemdescVar;
    WORD wVarFlags;
    VARKIND varkind;
} VARDESC, *LPVARDESC;

typedef struct tagTLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
} TLIBATTR, *LPTLIBATTR;

static_assert(sizeof(TYPEDESC) == 16, "TYPEDESC must have the standard 64-bit layout");
static_assert(sizeof(ELEMDESC) == 32, "ELEMDESC must have the standard 64-bit layout");
static_assert(sizeof(TYPEATTR) == 96, "TYPEATTR must have the standard 64-bit layout");
static_assert(sizeof(FUNCDESC) == 88, "FUNCDESC must have the standard 64-bit layout");

#define MEMBERID_NIL DISPID_UNKNOWN

#ifndef TYPE_E_CANTLOADLIBRARY
#define TYPE_E_CANTLOADLIBRARY CE_HR(0x80029C4A)
#endif
#ifndef TYPE_E_REGISTRYACCESS
#define TYPE_E_REGISTRYACCESS CE_HR(0x8002801C)
#endif

#define TYPEFLAG_FAPPOBJECT 0x0001
#define TYPEFLAG_FCANCREATE 0x0002
#define TYPEFLAG_FLICENSED 0x0004
#define TYPEFLAG_FPREDECLID 0x0008
#define TYPEFLAG_FHIDDEN 0x0010
#define TYPEFLAG_FCONTROL 0x0020
#define TYPEFLAG_FDUAL 0x0040
#define TYPEFLAG_FNONEXTENSIBLE 0x0080
#define TYPEFLAG_FOLEAUTOMATION 0x0100
#define TYPEFLAG_FRESTRICTED 0x0200
#define TYPEFLAG_FAGGREGATABLE 0x0400
#define TYPEFLAG_FREPLACEABLE 0x0800
#define TYPEFLAG_FDISPATCHABLE 0x1000

#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4
#define IMPLTYPEFLAG_FDEFAULTVTABLE 0x8

#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20
#define PARAMFLAG_FHASCUSTDATA 0x40

#define FUNCFLAG_FRESTRICTED 0x0001
#define FUNCFLAG_FSOURCE 0x0002
#define FUNCFLAG_FBINDABLE 0x0004
#define FUNCFLAG_FHIDDEN 0x0040

#define LIBFLAG_FRESTRICTED 0x01
#define LIBFLAG_FCONTROL 0x02
#define LIBFLAG_FHIDDEN 0x04
#define LIBFLAG_FHASDISKIMAGE 0x08

struct ITypeComp;
struct ITypeLib;

CE_DECLARE_GUID(IID_ITypeInfo);
CE_DECLARE_GUID(IID_ITypeLib);

struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
    virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    virtual HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
        BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
        WORD* pwOrdinal) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
    virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
    virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;
};

struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
        BSTR* pBstrHelpFile) = 0;
    virtual HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
    virtual HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
        USHORT* pcFound) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};

namespace ce {

// New type information objects over descriptions that outlive them
// (descriptions are static data). E_POINTER for a null out pointer,
// E_OUTOFMEMORY when the allocation fails.
CEAPI HRESULT CreateTypeInfo(const InterfaceDesc& desc, ITypeInfo** ppTInfo);
CEAPI HRESULT CreateTypeInfo(const CoClassDesc& desc, ITypeInfo** ppTInfo);
CEAPI HRESULT CreateTypeLib(const TypeLibDesc& desc, ITypeLib** ppTLib);
// As CreateTypeLib; the library object owns one reference to module (from
// LoadLibrary) and frees it when it goes, or at once when it cannot be made.
CEAPI HRESULT CreateTypeLibOfModule(const TypeLibDesc& desc, HMODULE module, ITypeLib** ppTLib);

// Type infos made from the interfaces and classes of an announced library
// know it. Announcements count: each is withdrawn once.
CEAPI void AnnounceTypeLib(const TypeLibDesc& desc);
CEAPI void WithdrawTypeLib(const TypeLibDesc& desc);

// Writes HKEY_CLASSES_ROOT\TypeLib\{libid}\<major>.<minor> (the library's
// name, its 0\linux64 path, FLAGS and HELPDIR) and, for each interface,
// HKEY_CLASSES_ROOT\Interface\{iid} (its name, the automation proxy class and
// the library it lives in). E_INVALIDARG without a path or library id,
// TYPE_E_REGISTRYACCESS when the registry refuses a write.
CEAPI HRESULT RegisterTypeLibDesc(const TypeLibDesc& desc, LPCOLESTR path);
// Removes what RegisterTypeLibDesc wrote; TYPE_E_LIBNOTREGISTERED when the
// library's version was not registered.
CEAPI HRESULT UnregisterTypeLibDesc(const TypeLibDesc& desc);

} // namespace ce

CE_BEGIN_DECLS

// The type library of a module file (its RT_TYPELIB resource 1). The module
// stays loaded while the library object lives. E_POINTER for null pointers;
// TYPE_E_CANTLOADLIBRARY when the file does not load or carries no library.
CEAPI HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// The registered library of this identifier with this major version and at
// least this minor version (the highest registered), loaded from its file.
// TYPE_E_LIBNOTREGISTERED when the registry lists none.
CEAPI HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
// The file of that library as a new BSTR (the locale's entry, else the
// neutral one, 0).
CEAPI HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR* lpbstrPathName);

CE_END_DECLS
