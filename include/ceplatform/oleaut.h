// OLE Automation: BSTR, VARIANT, SAFEARRAY, DISPPARAMS, EXCEPINFO and
// IDispatch with the standard layouts of a 64-bit platform (VARIANT is 24
// bytes, a BSTR points just past a 4-byte byte-length prefix); the run time
// that works on them (BSTR allocation, VARIANT coercion, SAFEARRAY, code
// pages); error information; type information (ITypeInfo, ITypeLib and
// their structures, LoadTypeLib, LoadRegTypeLib).
//
//     BSTR text = SysAllocString(u"42");
//     VARIANT v;
//     VariantInit(&v);
//     v.vt = VT_BSTR;
//     v.bstrVal = text;
//     VariantChangeType(&v, &v, 0, VT_I4);   // v.vt == VT_I4, v.lVal == 42
//     VariantClear(&v);
//
// A null BSTR is a valid empty text everywhere. Every allocation fails
// cleanly with a null result or E_OUTOFMEMORY.
//
// Thread safety: the functions keep no shared state and may be called from
// any thread; a given BSTR, VARIANT or SAFEARRAY must not be changed by two
// threads at once. Error information has one slot per thread. Type
// information objects are immutable and keep atomic reference counts.
#pragma once

#include <ceplatform/unknown.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;

typedef int16_t VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef USHORT VARTYPE;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef double DATE;

typedef union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
} CY;

typedef struct tagDEC {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    ULONGLONG Lo64;
} DECIMAL;

enum VARENUM CE_ENUM_BASE(VARTYPE) {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xffff,
    VT_ILLEGALMASKED = 0x0fff,
    VT_TYPEMASK = 0x0fff
};

typedef struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND, *LPSAFEARRAYBOUND;

typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY, *LPSAFEARRAY;

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800
#define FADF_RESERVED 0xF008

CE_FORWARD_INTERFACE(IDispatch);
CE_FORWARD_INTERFACE(IRecordInfo);
CE_FORWARD_INTERFACE(ITypeInfo);
CE_FORWARD_INTERFACE(ITypeLib);
CE_FORWARD_INTERFACE(ITypeComp);

typedef struct tagVARIANT VARIANT;
typedef struct tagVARIANT {
    union {
        struct {
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                FLOAT fltVal;
                DOUBLE dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                BYTE* pbVal;
                SHORT* piVal;
                LONG* plVal;
                LONGLONG* pllVal;
                FLOAT* pfltVal;
                DOUBLE* pdblVal;
                VARIANT_BOOL* pboolVal;
                SCODE* pscode;
                CY* pcyVal;
                DATE* pdate;
                BSTR* pbstrVal;
                IUnknown** ppunkVal;
                IDispatch** ppdispVal;
                SAFEARRAY** pparray;
                VARIANT* pvarVal;
                PVOID byref;
                CHAR cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                DECIMAL* pdecVal;
                CHAR* pcVal;
                USHORT* puiVal;
                ULONG* pulVal;
                ULONGLONG* pullVal;
                INT* pintVal;
                UINT* puintVal;
                struct {
                    PVOID pvRecord;
                    IRecordInfo* pRecInfo;
                };
            };
        };
        DECIMAL decVal;
    };
} VARIANT;
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;
typedef VARIANT* LPVARIANTARG;

CE_STATIC_ASSERT(sizeof(VARIANT) == 24, "VARIANT must have the standard 64-bit layout");
CE_STATIC_ASSERT(sizeof(SAFEARRAY) == 32, "SAFEARRAY must have the standard 64-bit layout");

#define V_VT(X) ((X)->vt)
#define V_I4(X) ((X)->lVal)
#define V_BSTR(X) ((X)->bstrVal)
#define V_BOOL(X) ((X)->boolVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_ARRAY(X) ((X)->parray)
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
#define V_ISARRAY(X) (V_VT(X) & VT_ARRAY)

typedef struct tagDISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
    SCODE scode;
} EXCEPINFO, *LPEXCEPINFO;

// Invoke flags and reserved DISPIDs.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)
#define DISPID_CONSTRUCTOR (-6)
#define DISPID_DESTRUCTOR (-7)

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_NEUTRAL 0x0000

CE_DECLARE_GUID(IID_IDispatch);

#undef INTERFACE
#define INTERFACE IDispatch
#define CE_IDispatch_METHODS CE_INHERIT(CE_IUnknown_METHODS)                                                                                                                     \
    STDMETHOD(GetTypeInfoCount)(THIS_ UINT* pctinfo) PURE;                                                                                                                       \
    STDMETHOD(GetTypeInfo)(THIS_ UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;                                                                                              \
    STDMETHOD(GetIDsOfNames)(THIS_ REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;                                                             \
    STDMETHOD(Invoke)(THIS_ DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
CE_INTERFACE_(IDispatch, IUnknown)
    CE_IDispatch_METHODS
CE_INTERFACE_END
typedef IDispatch* LPDISPATCH;

// ---------------------------------------------------------------------------
// The automation run time.

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

// Code pages and conversion flags.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113
#endif

CE_BEGIN_DECLS

// BSTR: a 4-byte byte length, the UTF-16 text, and a terminating NUL.
CEAPI BSTR SysAllocString(const OLECHAR* psz);
CEAPI BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
CEAPI BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
CEAPI INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
CEAPI INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
CEAPI void SysFreeString(BSTR bstrString);
CEAPI UINT SysStringLen(BSTR pbstr);
CEAPI UINT SysStringByteLen(BSTR bstr);

// VARIANT.
CEAPI void VariantInit(VARIANTARG* pvarg);
CEAPI HRESULT VariantClear(VARIANTARG* pvarg);
CEAPI HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
CEAPI HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
CEAPI HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                VARTYPE vt);
CEAPI HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                                  USHORT wFlags, VARTYPE vt);

// SAFEARRAY. Indices passed to Get/PutElement and PtrOfIndex list the first
// dimension first; the first dimension varies fastest in memory.
CEAPI SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
CEAPI SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
CEAPI HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut);
CEAPI HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut);
CEAPI HRESULT SafeArrayAllocData(SAFEARRAY* psa);
CEAPI HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);
CEAPI HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
CEAPI HRESULT SafeArrayDestroy(SAFEARRAY* psa);
CEAPI HRESULT SafeArrayLock(SAFEARRAY* psa);
CEAPI HRESULT SafeArrayUnlock(SAFEARRAY* psa);
CEAPI HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
CEAPI HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
CEAPI UINT SafeArrayGetDim(SAFEARRAY* psa);
CEAPI UINT SafeArrayGetElemsize(SAFEARRAY* psa);
CEAPI HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
CEAPI HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
CEAPI HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);
CEAPI HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
CEAPI HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
CEAPI HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
CEAPI HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);

// Code pages. CP_ACP (and CP_OEMCP, CP_MACCP, CP_THREAD_ACP, 1252) is
// Windows-1252 with its five unassigned bytes mapped to the C1 controls of
// the same value; CP_UTF8 is UTF-8.
CEAPI UINT GetACP(void);
CEAPI int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                              LPWSTR lpWideCharStr, int cchWideChar);
CEAPI int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                              LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                              LPBOOL lpUsedDefaultChar);

CE_END_DECLS

// ---------------------------------------------------------------------------
// Error information: the rich error description that travels beside a
// failed HRESULT. A failing method builds one with CreateErrorInfo, fills it
// through ICreateErrorInfo, and stores it for its thread with SetErrorInfo;
// the caller takes it with GetErrorInfo.
//
//     ICreateErrorInfo* create = nullptr;
//     if (SUCCEEDED(CreateErrorInfo(&create))) {
//         create->SetDescription(const_cast<LPOLESTR>(u"Port busy"));
//         IErrorInfo* info = nullptr;
//         if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, (void**)&info))) {
//             SetErrorInfo(0, info);
//             info->Release();
//         }
//         create->Release();
//     }
//
// Each thread has its own slot; GetErrorInfo empties the slot
// of the calling thread only. The objects made by CreateErrorInfo may be
// used from any thread.

CE_DECLARE_GUID(IID_IErrorInfo);
CE_DECLARE_GUID(IID_ICreateErrorInfo);
CE_DECLARE_GUID(IID_ISupportErrorInfo);

#undef INTERFACE
#define INTERFACE IErrorInfo
#define CE_IErrorInfo_METHODS CE_INHERIT(CE_IUnknown_METHODS)     \
    STDMETHOD(GetGUID)(THIS_ GUID* pGUID) PURE;                   \
    STDMETHOD(GetSource)(THIS_ BSTR* pBstrSource) PURE;           \
    STDMETHOD(GetDescription)(THIS_ BSTR* pBstrDescription) PURE; \
    STDMETHOD(GetHelpFile)(THIS_ BSTR* pBstrHelpFile) PURE;       \
    STDMETHOD(GetHelpContext)(THIS_ DWORD* pdwHelpContext) PURE;
CE_INTERFACE_(IErrorInfo, IUnknown)
    CE_IErrorInfo_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE ICreateErrorInfo
#define CE_ICreateErrorInfo_METHODS CE_INHERIT(CE_IUnknown_METHODS) \
    STDMETHOD(SetGUID)(THIS_ REFGUID rguid) PURE;                   \
    STDMETHOD(SetSource)(THIS_ LPOLESTR szSource) PURE;             \
    STDMETHOD(SetDescription)(THIS_ LPOLESTR szDescription) PURE;   \
    STDMETHOD(SetHelpFile)(THIS_ LPOLESTR szHelpFile) PURE;         \
    STDMETHOD(SetHelpContext)(THIS_ DWORD dwHelpContext) PURE;
CE_INTERFACE_(ICreateErrorInfo, IUnknown)
    CE_ICreateErrorInfo_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE ISupportErrorInfo
#define CE_ISupportErrorInfo_METHODS CE_INHERIT(CE_IUnknown_METHODS) \
    STDMETHOD(InterfaceSupportsErrorInfo)(THIS_ REFIID riid) PURE;
CE_INTERFACE_(ISupportErrorInfo, IUnknown)
    CE_ISupportErrorInfo_METHODS
CE_INTERFACE_END

CE_BEGIN_DECLS

// A new, empty error object holding one reference, reached as
// ICreateErrorInfo; it also answers IErrorInfo.
CEAPI HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Stores perrinfo (AddRef) as the calling thread's error information and
// releases the one stored before; null empties the slot. dwReserved must be 0.
CEAPI HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands out the calling thread's error information and empties the slot:
// S_OK with the object, or S_FALSE and null when there is none.
CEAPI HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

CE_END_DECLS

// ---------------------------------------------------------------------------
// Type information: ITypeInfo and ITypeLib with their standard structures.
//
// An interface is seen as a dispinterface (TKIND_DISPATCH, TYPEFLAG_FDUAL for
// a dual one) whose functions are FUNC_DISPATCH with the automation types of
// their parameters and results, derived from IDispatch (implemented type 0).
// A dual interface also has its vtable half, reached through
// GetRefTypeOfImplType(-1): TKIND_INTERFACE, FUNC_PUREVIRTUAL functions that
// return HRESULT, with the [out, retval] as a last pointer parameter and each
// function's byte offset in the vtable in oVft, so a client can call the
// vtable directly. A coclass lists its default interface and its default
// source interface; an enumeration lists its constants (VAR_CONST).
//
// A server carries its library as resource 1 of type RT_TYPELIB; the
// registry names the file (TypeLib\{libid}\<major.minor>\0\linux64).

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

CE_STATIC_ASSERT(sizeof(TYPEDESC) == 16, "TYPEDESC must have the standard 64-bit layout");
CE_STATIC_ASSERT(sizeof(ELEMDESC) == 32, "ELEMDESC must have the standard 64-bit layout");
CE_STATIC_ASSERT(sizeof(TYPEATTR) == 96, "TYPEATTR must have the standard 64-bit layout");
CE_STATIC_ASSERT(sizeof(FUNCDESC) == 88, "FUNCDESC must have the standard 64-bit layout");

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

CE_DECLARE_GUID(IID_ITypeInfo);
CE_DECLARE_GUID(IID_ITypeLib);

#undef INTERFACE
#define INTERFACE ITypeInfo
#define CE_ITypeInfo_METHODS CE_INHERIT(CE_IUnknown_METHODS)                                                                                                          \
    STDMETHOD(GetTypeAttr)(THIS_ TYPEATTR** ppTypeAttr) PURE;                                                                                                         \
    STDMETHOD(GetTypeComp)(THIS_ ITypeComp** ppTComp) PURE;                                                                                                           \
    STDMETHOD(GetFuncDesc)(THIS_ UINT index, FUNCDESC** ppFuncDesc) PURE;                                                                                             \
    STDMETHOD(GetVarDesc)(THIS_ UINT index, VARDESC** ppVarDesc) PURE;                                                                                                \
    STDMETHOD(GetNames)(THIS_ MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) PURE;                                                                 \
    STDMETHOD(GetRefTypeOfImplType)(THIS_ UINT index, HREFTYPE* pRefType) PURE;                                                                                       \
    STDMETHOD(GetImplTypeFlags)(THIS_ UINT index, INT* pImplTypeFlags) PURE;                                                                                          \
    STDMETHOD(GetIDsOfNames)(THIS_ LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) PURE;                                                                          \
    STDMETHOD(Invoke)(THIS_ PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE; \
    STDMETHOD(GetDocumentation)(THIS_ MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) PURE;                        \
    STDMETHOD(GetDllEntry)(THIS_ MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal) PURE;                                      \
    STDMETHOD(GetRefTypeInfo)(THIS_ HREFTYPE hRefType, ITypeInfo** ppTInfo) PURE;                                                                                     \
    STDMETHOD(AddressOfMember)(THIS_ MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) PURE;                                                                            \
    STDMETHOD(CreateInstance)(THIS_ IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) PURE;                                                                            \
    STDMETHOD(GetMops)(THIS_ MEMBERID memid, BSTR* pBstrMops) PURE;                                                                                                   \
    STDMETHOD(GetContainingTypeLib)(THIS_ ITypeLib** ppTLib, UINT* pIndex) PURE;                                                                                      \
    STDMETHOD_(void, ReleaseTypeAttr)(THIS_ TYPEATTR* pTypeAttr) PURE;                                                                                                \
    STDMETHOD_(void, ReleaseFuncDesc)(THIS_ FUNCDESC* pFuncDesc) PURE;                                                                                                \
    STDMETHOD_(void, ReleaseVarDesc)(THIS_ VARDESC* pVarDesc) PURE;
CE_INTERFACE_(ITypeInfo, IUnknown)
    CE_ITypeInfo_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE ITypeLib
#define CE_ITypeLib_METHODS CE_INHERIT(CE_IUnknown_METHODS)                                                                               \
    STDMETHOD_(UINT, GetTypeInfoCount)(THIS) PURE;                                                                                        \
    STDMETHOD(GetTypeInfo)(THIS_ UINT index, ITypeInfo** ppTInfo) PURE;                                                                   \
    STDMETHOD(GetTypeInfoType)(THIS_ UINT index, TYPEKIND* pTKind) PURE;                                                                  \
    STDMETHOD(GetTypeInfoOfGuid)(THIS_ REFGUID guid, ITypeInfo** ppTinfo) PURE;                                                           \
    STDMETHOD(GetLibAttr)(THIS_ TLIBATTR** ppTLibAttr) PURE;                                                                              \
    STDMETHOD(GetTypeComp)(THIS_ ITypeComp** ppTComp) PURE;                                                                               \
    STDMETHOD(GetDocumentation)(THIS_ INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) PURE; \
    STDMETHOD(IsName)(THIS_ LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) PURE;                                                       \
    STDMETHOD(FindName)(THIS_ LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound) PURE;          \
    STDMETHOD_(void, ReleaseTLibAttr)(THIS_ TLIBATTR* pTLibAttr) PURE;
CE_INTERFACE_(ITypeLib, IUnknown)
    CE_ITypeLib_METHODS
CE_INTERFACE_END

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
