// GUIDs, IUnknown and IClassFactory: the base of every COM interface.
//
// Interfaces are classes of pure virtual functions in the standard member
// order with no virtual destructor, so that the Itanium ABI lays out their
// vtables as any C or C++ client that knows the standard layout expects.
//
// Thread safety: declarations only. The IID constants are immutable.
#pragma once

#include "kernel/Types.h"

#include <cstring>

typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

// Defines a GUID constant in one translation unit (CE_DEFINE_GUID) and
// declares it everywhere else (CE_DECLARE_GUID).
#define CE_DECLARE_GUID(name) CE_EXTERN_C CEAPI const GUID name
#define CE_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    CE_EXTERN_C CEAPI const GUID name = { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }

CE_DECLARE_GUID(GUID_NULL);
CE_DECLARE_GUID(IID_IUnknown);
CE_DECLARE_GUID(IID_IClassFactory);
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};

// GUID <-> "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (StringFromGUID2 and
// CLSIDFromString / IIDFromString live in com/Com.h).
