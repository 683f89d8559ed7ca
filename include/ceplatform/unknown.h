// The base of every COM interface: GUIDs, IUnknown and IClassFactory, and the
// macros that declare an interface once for both languages.
//
// In C++ an interface is a struct of pure virtual functions in the standard
// member order with no virtual destructor (the Itanium ABI then lays out its
// vtable as the standard one); in C (or with CINTERFACE defined) it is a
// struct whose first member points to a struct of function pointers, the
// object's own pointer first:
//
//     IUnknown* unknown = ...;
//     unknown->Release();                       // C++
//     unknown->lpVtbl->Release(unknown);        // C
//
// GUID parameters (REFGUID, REFIID, REFCLSID) are references in C++ and
// pointers in C: CoCreateInstance(CLSID_X, NULL, ..., IID_IDispatch, ...) in
// C++, CoCreateInstance(&CLSID_X, NULL, ..., &IID_IDispatch, ...) in C.
//
// An interface is declared as
//
//     #undef INTERFACE
//     #define INTERFACE IFoo
//     #define CE_IFoo_METHODS CE_INHERIT(CE_IUnknown_METHODS) STDMETHOD(Bar)(THIS_ LONG value) PURE;
//     CE_INTERFACE_(IFoo, IUnknown)
//         CE_IFoo_METHODS
//     CE_INTERFACE_END
//
// where CE_IFoo_METHODS lists the base's members first: in C the vtable
// struct holds them all, in C++ CE_INHERIT drops them and the struct
// inherits them from its base.
//
// Thread safety: declarations only. The IID constants are immutable.
#pragma once

#include <ceplatform/kernel.h>

#ifdef __cplusplus
#include <cstring>
#else
#include <string.h>
#endif

#if defined(__cplusplus) && !defined(CINTERFACE)
#define CE_CXX_INTERFACES 1
#define CE_INTERFACE(name) struct name {
#define CE_INTERFACE_(name, base) struct name : public base {
#define CE_INTERFACE_END };
#define CE_FORWARD_INTERFACE(name) struct name
#define CE_INHERIT(methods)
#ifndef STDMETHOD
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define PURE = 0
#define THIS_
#define THIS void
#endif
#else
#define CE_INTERFACE(name)                  \
    typedef struct name name;               \
    typedef struct name##Vtbl name##Vtbl;   \
    struct name {                           \
        const struct name##Vtbl* lpVtbl;    \
    };                                      \
    struct name##Vtbl {
#define CE_INTERFACE_(name, base) CE_INTERFACE(name)
#define CE_INTERFACE_END };
#define CE_FORWARD_INTERFACE(name) typedef struct name name
#define CE_INHERIT(methods) methods
#ifndef STDMETHOD
#define STDMETHOD(method) HRESULT (*method)
#define STDMETHOD_(type, method) type (*method)
#define PURE
#define THIS_ INTERFACE* This,
#define THIS INTERFACE* This
#endif
#endif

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
#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
#else
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#endif

#ifdef __cplusplus
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#else
static inline BOOL IsEqualGUID(REFGUID a, REFGUID b)
{
    return memcmp(a, b, sizeof(GUID)) == 0;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#endif

// Defines a GUID constant in one translation unit (CE_DEFINE_GUID) and
// declares it everywhere else (CE_DECLARE_GUID; in C the `extern` keeps the
// declaration from being a definition of a zero GUID of its own).
#ifdef __cplusplus
#define CE_DECLARE_GUID(name) extern "C" CEAPI const GUID name
#else
#define CE_DECLARE_GUID(name) extern CEAPI const GUID name
#endif
#define CE_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    CE_EXTERN_C CEAPI const GUID name = { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }

CE_DECLARE_GUID(GUID_NULL);
CE_DECLARE_GUID(IID_IUnknown);
CE_DECLARE_GUID(IID_IClassFactory);
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

#undef INTERFACE
#define INTERFACE IUnknown
#define CE_IUnknown_METHODS                                              \
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppvObject) PURE; \
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;                                \
    STDMETHOD_(ULONG, Release)(THIS) PURE;
CE_INTERFACE(IUnknown)
    CE_IUnknown_METHODS
CE_INTERFACE_END
typedef IUnknown* LPUNKNOWN;

#undef INTERFACE
#define INTERFACE IClassFactory
#define CE_IClassFactory_METHODS CE_INHERIT(CE_IUnknown_METHODS)                              \
    STDMETHOD(CreateInstance)(THIS_ IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE; \
    STDMETHOD(LockServer)(THIS_ BOOL fLock) PURE;
CE_INTERFACE_(IClassFactory, IUnknown)
    CE_IClassFactory_METHODS
CE_INTERFACE_END
