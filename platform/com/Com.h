// The COM run time: task memory, GUID text forms, activation of in-process
// servers through the registry, and the memory-backed stream, storage and
// property bag that containers hand to controls.
//
//     CLSID clsid;
//     if (SUCCEEDED(CLSIDFromProgID(u"Serial.Control.1", &clsid))) {
//         IDispatch* control = nullptr;
//         CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&control);
//     }
//
// Activation reads HKCR\CLSID\{clsid}\InprocServer32 (its default value is
// the library path), loads the library with LoadLibrary and asks its
// DllGetClassObject. Loaded servers stay loaded until CoFreeUnusedLibraries
// finds that their DllCanUnloadNow answers S_OK.
//
// Thread safety: every function may be called from any thread. The stream,
// storage and property bag objects guard their contents with a lock of their
// own.
#pragma once

#include "com/ComIfaces.h"
#include "com/Module.h"

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u

// Length in characters of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" plus NUL.
#define CE_GUID_STRING_CHARS 39

typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
typedef HRESULT (*LPFNCANUNLOADNOW)(void);

CE_BEGIN_DECLS

// Task memory. Allocation fails cleanly (null) when the failure injector says so.
CEAPI LPVOID CoTaskMemAlloc(SIZE_T cb);
CEAPI LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
CEAPI void CoTaskMemFree(LPVOID pv);

// GUID text. StringFromGUID2 returns the characters written including the
// NUL, or 0 when the buffer is too small.
CEAPI int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
CEAPI HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
CEAPI HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Braced GUID text, or else a registered ProgID; CO_E_CLASSSTRING otherwise.
CEAPI HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// Braced GUID text only; E_INVALIDARG otherwise.
CEAPI HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// Apartments are only counted: the first call on a thread answers S_OK, later
// ones S_FALSE. Activation does not require them.
CEAPI HRESULT CoInitialize(LPVOID pvReserved);
CEAPI HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
CEAPI void CoUninitialize(void);

CEAPI HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
CEAPI HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
CEAPI HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
CEAPI HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
CEAPI void CoFreeUnusedLibraries(void);

// A growable memory stream. Only hGlobal == NULL is supported (the stream
// owns its memory); anything else gives E_INVALIDARG.
CEAPI HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
// A memory stream holding a copy of the bytes, positioned at the start.
CEAPI HRESULT CeCreateStreamOnBytes(const BYTE* data, ULONG size, LPSTREAM* ppstm);
// The whole content of any stream (its seek position is kept), in memory
// from CoTaskMemAlloc that the caller frees with CoTaskMemFree.
CEAPI HRESULT CeGetStreamBytes(LPSTREAM pstm, BYTE** ppData, ULONG* pSize);

// An in-memory storage of named streams (names compare without regard to
// case, at most 31 characters). Its bytes form round-trips through
// CeGetStorageBytes and CeCreateStorageOnBytes.
CEAPI HRESULT CeCreateMemoryStorage(LPSTORAGE* ppstg);
CEAPI HRESULT CeCreateStorageOnBytes(const BYTE* data, ULONG size, LPSTORAGE* ppstg);
// Only storages made by the two calls above; E_INVALIDARG for others.
CEAPI HRESULT CeGetStorageBytes(LPSTORAGE pstg, BYTE** ppData, ULONG* pSize);

// A property bag over a name -> VARIANT map (names compare without regard to
// case). Read with a typed VARIANT (vt set) converts to that type.
CEAPI HRESULT CeCreatePropertyBag(IPropertyBag** ppBag);
// The number of properties and the name and value at a position (0-based,
// in the order of first writing); for containers that show or save a bag.
CEAPI HRESULT CePropertyBagCount(IPropertyBag* pBag, ULONG* pCount);
CEAPI HRESULT CePropertyBagItem(IPropertyBag* pBag, ULONG index, BSTR* pName, VARIANT* pValue);

CE_END_DECLS
