// The automation run time: BSTR allocation, VARIANT handling and coercion,
// SAFEARRAY management, and conversion between UTF-16 and the ANSI code page
// (Windows-1252, every byte one character) or UTF-8.
//
//     BSTR text = SysAllocString(u"42");
//     VARIANT v;
//     VariantInit(&v);
//     v.vt = VT_BSTR;
//     v.bstrVal = text;
//     VariantChangeType(&v, &v, 0, VT_I4);   // v.vt == VT_I4, v.lVal == 42
//     VariantClear(&v);
//
// A null BSTR is a valid empty text everywhere. Every allocation made here
// asks the failure injector (ce::ShouldFailAllocation) once and fails cleanly
// with a null result or E_OUTOFMEMORY.
//
// Thread safety: the functions keep no shared state and may be called from
// any thread; a given BSTR, VARIANT or SAFEARRAY must not be changed by two
// threads at once.
#pragma once

#include "oleaut/AutoTypes.h"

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
