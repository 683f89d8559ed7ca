// COM: the loader and module resources, the run time (task memory, GUID
// text, activation of in-process servers through the registry, memory
// streams, storages and property bags), the registry, and the interfaces of
// connection points, class information, streams, storages, property bags,
// persistence and OLE embedding, in the standard member order with the
// standard IIDs. The base (GUID, IUnknown, IClassFactory) is
// <ceplatform/unknown.h>; IDispatch and the automation types are
// <ceplatform/oleaut.h>.
//
//     CLSID clsid;
//     IDispatch* control = NULL;
//     if (SUCCEEDED(CLSIDFromProgID(u"serialctl.SerialControl", &clsid)))
//         CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&control);   // C
//
// Thread safety: every function may be called from any thread. The stream,
// storage and property bag objects guard their contents with a lock of their
// own. The IID constants are immutable.
#pragma once

#include <ceplatform/oleaut.h>
#include <ceplatform/user.h>

// ---------------------------------------------------------------------------
// Plain data types: 64-bit integers as unions with QuadPart, FILETIME.


#ifndef _FILETIME_
#define _FILETIME_
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
#endif

#ifndef CE_HAVE_LARGE_INTEGER
#define CE_HAVE_LARGE_INTEGER
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;
#endif

// ---------------------------------------------------------------------------
// Loadable modules and their resources.
//
//     HMODULE lib = LoadLibrary(u"/path/libserver.so");
//     auto entry = (HRESULT (*)(void))GetProcAddress(lib, "DllRegisterServer");
//     FreeLibrary(lib);
//
// An HMODULE (= HINSTANCE) is a small integer from the platform's own table,
// never the dlopen pointer. Loading the same path again only counts up; the
// first load calls the module's exported DllMain(hinst, DLL_PROCESS_ATTACH, 0)
// and the last FreeLibrary calls DllMain(hinst, DLL_PROCESS_DETACH, 0) before
// the library is unmapped. A FALSE from attach fails the load with
// ERROR_DLL_INIT_FAILED.
//
// Resources are compiled-in data that a module registers for its HINSTANCE,
// normally from DllMain on attach:
//
//     static const CeResource kResources[] = {
//         { RT_REGISTRY_ID, 101, kScript, sizeof kScript - 1 },
//         { RT_STRING_ID, 103, u"Port is open", sizeof(u"Port is open") - 2 },
//     };
//     CeRegisterModuleResources(hinst, kResources, 2);
//
// A module linked straight into a program gets an HINSTANCE from
// CeCreateModuleHandle and calls its own DllMain with it.
//
// Thread safety: every function may be called from any thread; DllMain runs
// under the loader lock, which it may take again (LoadLibrary from DllMain).


#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Resource types by number. RT_REGISTRY is the type of registry scripts; the
// type name L"REGISTRY" finds it too, as L"TYPELIB" finds RT_TYPELIB.
#ifndef MAKEINTRESOURCE
#define MAKEINTRESOURCE(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
#endif
#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#endif
#define RT_STRING_ID 6
#define RT_RCDATA_ID 10
#define RT_REGISTRY_ID 0x4000
// Type libraries: the data is the library's description (the platform's type descriptions).
#define RT_TYPELIB_ID 0x4001
#define RT_STRING MAKEINTRESOURCE(RT_STRING_ID)
#define RT_RCDATA MAKEINTRESOURCE(RT_RCDATA_ID)
#define RT_REGISTRY MAKEINTRESOURCE(RT_REGISTRY_ID)
#define RT_TYPELIB MAKEINTRESOURCE(RT_TYPELIB_ID)

typedef BOOL (*CE_DLLMAIN)(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);
typedef void (*FARPROC)(void);

// One compiled-in resource. For RT_STRING the data is UTF-16 text and size
// its length in bytes without a terminator; registry scripts are UTF-8 text.
typedef struct CeResource {
    UINT type;
    UINT id;
    const void* data;
    DWORD size;
} CeResource;

CE_BEGIN_DECLS

CEAPI HMODULE LoadLibrary(LPCWSTR lpLibFileName);
CEAPI BOOL FreeLibrary(HMODULE hLibModule);
CEAPI FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
CEAPI FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName);
// Characters copied without the NUL. A short buffer gets the truncated name
// with a NUL, the call returns nSize and sets ERROR_INSUFFICIENT_BUFFER. Null
// hModule names the program itself.
CEAPI DWORD GetModuleFileName(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// A module already loaded under this path (no count taken), or, for null,
// the program's own handle.
CEAPI HMODULE GetModuleHandle(LPCWSTR lpModuleName);

// A module handle for code linked into the program; fileName is what
// GetModuleFileName reports (may be null). Destroy drops its resources.
CEAPI HINSTANCE CeCreateModuleHandle(LPCWSTR fileName);
CEAPI BOOL CeDestroyModuleHandle(HINSTANCE hInstance);

// The table (and the data it points to) must stay valid until unregistered;
// registering again for the same handle replaces the table.
CEAPI BOOL CeRegisterModuleResources(HINSTANCE hInstance, const CeResource* table, UINT count);
CEAPI BOOL CeUnregisterModuleResources(HINSTANCE hInstance);

CEAPI HRSRC FindResource(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
CEAPI HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
CEAPI LPVOID LockResource(HGLOBAL hResData);
CEAPI DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
CEAPI BOOL FreeResource(HGLOBAL hResData);
// Copies string resource uID and returns its length; with cchBufferMax 0 the
// buffer receives a read-only pointer to the text instead. 0 when missing.
CEAPI int LoadString(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

CE_END_DECLS

#define LoadLibraryW LoadLibrary
#define GetModuleFileNameW GetModuleFileName
#define GetModuleHandleW GetModuleHandle
#define FindResourceW FindResource
#define LoadStringW LoadString

// ---------------------------------------------------------------------------
// The interfaces of connection points, class information, streams,
// storages, property bags and persistence, in the standard member order.
//
//     IStream* stream = nullptr;
//     CreateStreamOnHGlobal(nullptr, TRUE, &stream);
//     stream->Write(bytes, count, nullptr);
//     stream->Release();
//
// Like IUnknown, every interface is a class of pure virtual functions with no
// virtual destructor, so its vtable has the standard layout.


CE_FORWARD_INTERFACE(ITypeInfo);
CE_FORWARD_INTERFACE(IEnumSTATSTG);
CE_FORWARD_INTERFACE(IConnectionPoint);
CE_FORWARD_INTERFACE(IConnectionPointContainer);
CE_FORWARD_INTERFACE(IEnumConnections);
CE_FORWARD_INTERFACE(IEnumConnectionPoints);
CE_FORWARD_INTERFACE(IStream);
CE_FORWARD_INTERFACE(IStorage);
CE_FORWARD_INTERFACE(IErrorLog);

CE_DECLARE_GUID(IID_IConnectionPointContainer);
CE_DECLARE_GUID(IID_IConnectionPoint);
CE_DECLARE_GUID(IID_IEnumConnections);
CE_DECLARE_GUID(IID_IEnumConnectionPoints);
CE_DECLARE_GUID(IID_IProvideClassInfo);
CE_DECLARE_GUID(IID_IProvideClassInfo2);
CE_DECLARE_GUID(IID_ISequentialStream);
CE_DECLARE_GUID(IID_IStream);
CE_DECLARE_GUID(IID_IStorage);
CE_DECLARE_GUID(IID_IEnumSTATSTG);
CE_DECLARE_GUID(IID_IPropertyBag);
CE_DECLARE_GUID(IID_IErrorLog);
CE_DECLARE_GUID(IID_IPersist);
CE_DECLARE_GUID(IID_IPersistStream);
CE_DECLARE_GUID(IID_IPersistStreamInit);
CE_DECLARE_GUID(IID_IPersistPropertyBag);
CE_DECLARE_GUID(IID_IPersistStorage);
CE_DECLARE_GUID(IID_IEnumVARIANT);

// ---------------------------------------------------------------------------
// Connection points.

typedef struct tagCONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
} CONNECTDATA, *LPCONNECTDATA;

#undef INTERFACE
#define INTERFACE IConnectionPointContainer
#define CE_IConnectionPointContainer_METHODS CE_INHERIT(CE_IUnknown_METHODS)         \
    STDMETHOD(EnumConnectionPoints)(THIS_ IEnumConnectionPoints** ppEnum) PURE;      \
    STDMETHOD(FindConnectionPoint)(THIS_ REFIID riid, IConnectionPoint** ppCP) PURE;
CE_INTERFACE_(IConnectionPointContainer, IUnknown)
    CE_IConnectionPointContainer_METHODS
CE_INTERFACE_END
typedef IConnectionPointContainer* LPCONNECTIONPOINTCONTAINER;

#undef INTERFACE
#define INTERFACE IConnectionPoint
#define CE_IConnectionPoint_METHODS CE_INHERIT(CE_IUnknown_METHODS)                       \
    STDMETHOD(GetConnectionInterface)(THIS_ IID* pIID) PURE;                              \
    STDMETHOD(GetConnectionPointContainer)(THIS_ IConnectionPointContainer** ppCPC) PURE; \
    STDMETHOD(Advise)(THIS_ IUnknown* pUnkSink, DWORD* pdwCookie) PURE;                   \
    STDMETHOD(Unadvise)(THIS_ DWORD dwCookie) PURE;                                       \
    STDMETHOD(EnumConnections)(THIS_ IEnumConnections** ppEnum) PURE;
CE_INTERFACE_(IConnectionPoint, IUnknown)
    CE_IConnectionPoint_METHODS
CE_INTERFACE_END
typedef IConnectionPoint* LPCONNECTIONPOINT;

#undef INTERFACE
#define INTERFACE IEnumConnections
#define CE_IEnumConnections_METHODS CE_INHERIT(CE_IUnknown_METHODS)                      \
    STDMETHOD(Next)(THIS_ ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) PURE; \
    STDMETHOD(Skip)(THIS_ ULONG cConnections) PURE;                                      \
    STDMETHOD(Reset)(THIS) PURE;                                                         \
    STDMETHOD(Clone)(THIS_ IEnumConnections** ppEnum) PURE;
CE_INTERFACE_(IEnumConnections, IUnknown)
    CE_IEnumConnections_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IEnumConnectionPoints
#define CE_IEnumConnectionPoints_METHODS CE_INHERIT(CE_IUnknown_METHODS)                       \
    STDMETHOD(Next)(THIS_ ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) PURE; \
    STDMETHOD(Skip)(THIS_ ULONG cConnections) PURE;                                            \
    STDMETHOD(Reset)(THIS) PURE;                                                               \
    STDMETHOD(Clone)(THIS_ IEnumConnectionPoints** ppEnum) PURE;
CE_INTERFACE_(IEnumConnectionPoints, IUnknown)
    CE_IEnumConnectionPoints_METHODS
CE_INTERFACE_END

// ---------------------------------------------------------------------------
// Class information.

#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1

#undef INTERFACE
#define INTERFACE IProvideClassInfo
#define CE_IProvideClassInfo_METHODS CE_INHERIT(CE_IUnknown_METHODS) \
    STDMETHOD(GetClassInfo)(THIS_ ITypeInfo** ppTI) PURE;
CE_INTERFACE_(IProvideClassInfo, IUnknown)
    CE_IProvideClassInfo_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IProvideClassInfo2
#define CE_IProvideClassInfo2_METHODS CE_INHERIT(CE_IProvideClassInfo_METHODS) \
    STDMETHOD(GetGUID)(THIS_ DWORD dwGuidKind, GUID* pGUID) PURE;
CE_INTERFACE_(IProvideClassInfo2, IProvideClassInfo)
    CE_IProvideClassInfo2_METHODS
CE_INTERFACE_END

// ---------------------------------------------------------------------------
// Streams and storages.

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

#define STGTY_STORAGE 1
#define STGTY_STREAM 2
#define STGTY_LOCKBYTES 3
#define STGTY_PROPERTY 4

#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define STATFLAG_NOOPEN 2

#define STGM_DIRECT 0x00000000u
#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u
#define STGM_SHARE_DENY_NONE 0x00000040u
#define STGM_SHARE_DENY_READ 0x00000030u
#define STGM_SHARE_DENY_WRITE 0x00000020u
#define STGM_SHARE_EXCLUSIVE 0x00000010u
#define STGM_CREATE 0x00001000u
#define STGM_TRANSACTED 0x00010000u
#define STGM_FAILIFTHERE 0x00000000u

#define STGC_DEFAULT 0

#define LOCK_WRITE 1
#define LOCK_EXCLUSIVE 2
#define LOCK_ONLYONCE 4

typedef struct tagSTATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

typedef OLECHAR** SNB;

#undef INTERFACE
#define INTERFACE ISequentialStream
#define CE_ISequentialStream_METHODS CE_INHERIT(CE_IUnknown_METHODS)          \
    STDMETHOD(Read)(THIS_ void* pv, ULONG cb, ULONG* pcbRead) PURE;           \
    STDMETHOD(Write)(THIS_ const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
CE_INTERFACE_(ISequentialStream, IUnknown)
    CE_ISequentialStream_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IStream
#define CE_IStream_METHODS CE_INHERIT(CE_ISequentialStream_METHODS)                                                      \
    STDMETHOD(Seek)(THIS_ LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;                 \
    STDMETHOD(SetSize)(THIS_ ULARGE_INTEGER libNewSize) PURE;                                                            \
    STDMETHOD(CopyTo)(THIS_ IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE; \
    STDMETHOD(Commit)(THIS_ DWORD grfCommitFlags) PURE;                                                                  \
    STDMETHOD(Revert)(THIS) PURE;                                                                                        \
    STDMETHOD(LockRegion)(THIS_ ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;                     \
    STDMETHOD(UnlockRegion)(THIS_ ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;                   \
    STDMETHOD(Stat)(THIS_ STATSTG* pstatstg, DWORD grfStatFlag) PURE;                                                    \
    STDMETHOD(Clone)(THIS_ IStream** ppstm) PURE;
CE_INTERFACE_(IStream, ISequentialStream)
    CE_IStream_METHODS
CE_INTERFACE_END
typedef IStream* LPSTREAM;

#undef INTERFACE
#define INTERFACE IStorage
#define CE_IStorage_METHODS CE_INHERIT(CE_IUnknown_METHODS)                                                                                              \
    STDMETHOD(CreateStream)(THIS_ const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2, IStream** ppstm) PURE;                       \
    STDMETHOD(OpenStream)(THIS_ const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2, IStream** ppstm) PURE;                         \
    STDMETHOD(CreateStorage)(THIS_ const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2, IStorage** ppstg) PURE;                     \
    STDMETHOD(OpenStorage)(THIS_ const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved, IStorage** ppstg) PURE; \
    STDMETHOD(CopyTo)(THIS_ DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) PURE;                                        \
    STDMETHOD(MoveElementTo)(THIS_ const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName, DWORD grfFlags) PURE;                        \
    STDMETHOD(Commit)(THIS_ DWORD grfCommitFlags) PURE;                                                                                                  \
    STDMETHOD(Revert)(THIS) PURE;                                                                                                                        \
    STDMETHOD(EnumElements)(THIS_ DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) PURE;                                        \
    STDMETHOD(DestroyElement)(THIS_ const OLECHAR* pwcsName) PURE;                                                                                       \
    STDMETHOD(RenameElement)(THIS_ const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) PURE;                                                         \
    STDMETHOD(SetElementTimes)(THIS_ const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime, const FILETIME* pmtime) PURE;              \
    STDMETHOD(SetClass)(THIS_ REFCLSID clsid) PURE;                                                                                                      \
    STDMETHOD(SetStateBits)(THIS_ DWORD grfStateBits, DWORD grfMask) PURE;                                                                               \
    STDMETHOD(Stat)(THIS_ STATSTG* pstatstg, DWORD grfStatFlag) PURE;
CE_INTERFACE_(IStorage, IUnknown)
    CE_IStorage_METHODS
CE_INTERFACE_END
typedef IStorage* LPSTORAGE;

// ---------------------------------------------------------------------------
// Property bags.

#undef INTERFACE
#define INTERFACE IErrorLog
#define CE_IErrorLog_METHODS CE_INHERIT(CE_IUnknown_METHODS)                      \
    STDMETHOD(AddError)(THIS_ LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) PURE;
CE_INTERFACE_(IErrorLog, IUnknown)
    CE_IErrorLog_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IPropertyBag
#define CE_IPropertyBag_METHODS CE_INHERIT(CE_IUnknown_METHODS)                             \
    STDMETHOD(Read)(THIS_ LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE; \
    STDMETHOD(Write)(THIS_ LPCOLESTR pszPropName, VARIANT* pVar) PURE;
CE_INTERFACE_(IPropertyBag, IUnknown)
    CE_IPropertyBag_METHODS
CE_INTERFACE_END
typedef IPropertyBag* LPPROPERTYBAG;

// ---------------------------------------------------------------------------
// Persistence.

#undef INTERFACE
#define INTERFACE IPersist
#define CE_IPersist_METHODS CE_INHERIT(CE_IUnknown_METHODS) \
    STDMETHOD(GetClassID)(THIS_ CLSID* pClassID) PURE;
CE_INTERFACE_(IPersist, IUnknown)
    CE_IPersist_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IPersistStream
#define CE_IPersistStream_METHODS CE_INHERIT(CE_IPersist_METHODS) \
    STDMETHOD(IsDirty)(THIS) PURE;                                \
    STDMETHOD(Load)(THIS_ IStream* pStm) PURE;                    \
    STDMETHOD(Save)(THIS_ IStream* pStm, BOOL fClearDirty) PURE;  \
    STDMETHOD(GetSizeMax)(THIS_ ULARGE_INTEGER* pcbSize) PURE;
CE_INTERFACE_(IPersistStream, IPersist)
    CE_IPersistStream_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IPersistStreamInit
#define CE_IPersistStreamInit_METHODS CE_INHERIT(CE_IPersist_METHODS) \
    STDMETHOD(IsDirty)(THIS) PURE;                                    \
    STDMETHOD(Load)(THIS_ IStream* pStm) PURE;                        \
    STDMETHOD(Save)(THIS_ IStream* pStm, BOOL fClearDirty) PURE;      \
    STDMETHOD(GetSizeMax)(THIS_ ULARGE_INTEGER* pCbSize) PURE;        \
    STDMETHOD(InitNew)(THIS) PURE;
CE_INTERFACE_(IPersistStreamInit, IPersist)
    CE_IPersistStreamInit_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IPersistPropertyBag
#define CE_IPersistPropertyBag_METHODS CE_INHERIT(CE_IPersist_METHODS)                             \
    STDMETHOD(InitNew)(THIS) PURE;                                                                 \
    STDMETHOD(Load)(THIS_ IPropertyBag* pPropBag, IErrorLog* pErrorLog) PURE;                      \
    STDMETHOD(Save)(THIS_ IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) PURE;
CE_INTERFACE_(IPersistPropertyBag, IPersist)
    CE_IPersistPropertyBag_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IPersistStorage
#define CE_IPersistStorage_METHODS CE_INHERIT(CE_IPersist_METHODS)    \
    STDMETHOD(IsDirty)(THIS) PURE;                                    \
    STDMETHOD(InitNew)(THIS_ IStorage* pStg) PURE;                    \
    STDMETHOD(Load)(THIS_ IStorage* pStg) PURE;                       \
    STDMETHOD(Save)(THIS_ IStorage* pStgSave, BOOL fSameAsLoad) PURE; \
    STDMETHOD(SaveCompleted)(THIS_ IStorage* pStgNew) PURE;           \
    STDMETHOD(HandsOffStorage)(THIS) PURE;
CE_INTERFACE_(IPersistStorage, IPersist)
    CE_IPersistStorage_METHODS
CE_INTERFACE_END

// ---------------------------------------------------------------------------
// Enumeration of automation values.

#undef INTERFACE
#define INTERFACE IEnumVARIANT
#define CE_IEnumVARIANT_METHODS CE_INHERIT(CE_IUnknown_METHODS)                  \
    STDMETHOD(Next)(THIS_ ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) PURE; \
    STDMETHOD(Skip)(THIS_ ULONG celt) PURE;                                      \
    STDMETHOD(Reset)(THIS) PURE;                                                 \
    STDMETHOD(Clone)(THIS_ IEnumVARIANT** ppEnum) PURE;
CE_INTERFACE_(IEnumVARIANT, IUnknown)
    CE_IEnumVARIANT_METHODS
CE_INTERFACE_END

// ---------------------------------------------------------------------------
// The OLE embedding interfaces a control and its container speak: the object
// and its client site, in-place activation, the view, the control and its
// site, and advise sinks, in the standard member order with standard IIDs.
//
//     IOleObject* object = ...;
//     object->SetClientSite(site);
//     RECT r = { 10, 10, 210, 40 };
//     object->DoVerb(OLEIVERB_INPLACEACTIVATE, NULL, site, 0, form, &r);
//
// Interfaces the embedding protocol names but this system never calls
// (monikers, data objects, verb and advise enumerators, drop targets, the
// container) are declared as bare IUnknown-derived structures, so pointers
// to them can cross the interfaces above.


#undef INTERFACE
#define INTERFACE IMoniker
#define CE_IMoniker_METHODS CE_INHERIT(CE_IUnknown_METHODS)
CE_INTERFACE_(IMoniker, IUnknown)
    CE_IMoniker_METHODS
CE_INTERFACE_END
#undef INTERFACE
#define INTERFACE IDataObject
#define CE_IDataObject_METHODS CE_INHERIT(CE_IUnknown_METHODS)
CE_INTERFACE_(IDataObject, IUnknown)
    CE_IDataObject_METHODS
CE_INTERFACE_END
#undef INTERFACE
#define INTERFACE IEnumOLEVERB
#define CE_IEnumOLEVERB_METHODS CE_INHERIT(CE_IUnknown_METHODS)
CE_INTERFACE_(IEnumOLEVERB, IUnknown)
    CE_IEnumOLEVERB_METHODS
CE_INTERFACE_END
#undef INTERFACE
#define INTERFACE IEnumSTATDATA
#define CE_IEnumSTATDATA_METHODS CE_INHERIT(CE_IUnknown_METHODS)
CE_INTERFACE_(IEnumSTATDATA, IUnknown)
    CE_IEnumSTATDATA_METHODS
CE_INTERFACE_END
#undef INTERFACE
#define INTERFACE IDropTarget
#define CE_IDropTarget_METHODS CE_INHERIT(CE_IUnknown_METHODS)
CE_INTERFACE_(IDropTarget, IUnknown)
    CE_IDropTarget_METHODS
CE_INTERFACE_END
#undef INTERFACE
#define INTERFACE IOleContainer
#define CE_IOleContainer_METHODS CE_INHERIT(CE_IUnknown_METHODS)
CE_INTERFACE_(IOleContainer, IUnknown)
    CE_IOleContainer_METHODS
CE_INTERFACE_END
#undef INTERFACE
#define INTERFACE IBindCtx
#define CE_IBindCtx_METHODS CE_INHERIT(CE_IUnknown_METHODS)
CE_INTERFACE_(IBindCtx, IUnknown)
    CE_IBindCtx_METHODS
CE_INTERFACE_END

CE_FORWARD_INTERFACE(IOleClientSite);
CE_FORWARD_INTERFACE(IOleInPlaceActiveObject);
CE_FORWARD_INTERFACE(IOleInPlaceFrame);
CE_FORWARD_INTERFACE(IOleInPlaceUIWindow);

CE_DECLARE_GUID(IID_IOleObject);
CE_DECLARE_GUID(IID_IOleClientSite);
CE_DECLARE_GUID(IID_IOleWindow);
CE_DECLARE_GUID(IID_IOleInPlaceObject);
CE_DECLARE_GUID(IID_IOleInPlaceObjectWindowless);
CE_DECLARE_GUID(IID_IOleInPlaceActiveObject);
CE_DECLARE_GUID(IID_IOleInPlaceUIWindow);
CE_DECLARE_GUID(IID_IOleInPlaceFrame);
CE_DECLARE_GUID(IID_IOleInPlaceSite);
CE_DECLARE_GUID(IID_IOleInPlaceSiteEx);
CE_DECLARE_GUID(IID_IOleControl);
CE_DECLARE_GUID(IID_IOleControlSite);
CE_DECLARE_GUID(IID_IViewObject);
CE_DECLARE_GUID(IID_IViewObject2);
CE_DECLARE_GUID(IID_IViewObjectEx);
CE_DECLARE_GUID(IID_IAdviseSink);
CE_DECLARE_GUID(IID_IOleContainer);
CE_DECLARE_GUID(IID_IDataObject);
CE_DECLARE_GUID(IID_IMoniker);
CE_DECLARE_GUID(IID_IEnumOLEVERB);
CE_DECLARE_GUID(IID_IEnumSTATDATA);
CE_DECLARE_GUID(IID_IDropTarget);

// ---------------------------------------------------------------------------
// Constants.

#define OLEIVERB_PRIMARY 0L
#define OLEIVERB_SHOW (-1L)
#define OLEIVERB_OPEN (-2L)
#define OLEIVERB_HIDE (-3L)
#define OLEIVERB_UIACTIVATE (-4L)
#define OLEIVERB_INPLACEACTIVATE (-5L)
#define OLEIVERB_DISCARDUNDOSTATE (-6L)

#define OLEMISC_RECOMPOSEONRESIZE 0x00000001u
#define OLEMISC_ONLYICONIC 0x00000002u
#define OLEMISC_INSERTNOTREPLACE 0x00000004u
#define OLEMISC_STATIC 0x00000008u
#define OLEMISC_CANTLINKINSIDE 0x00000010u
#define OLEMISC_CANLINKBYOLE1 0x00000020u
#define OLEMISC_ISLINKOBJECT 0x00000040u
#define OLEMISC_INSIDEOUT 0x00000080u
#define OLEMISC_ACTIVATEWHENVISIBLE 0x00000100u
#define OLEMISC_RENDERINGISDEVICEINDEPENDENT 0x00000200u
#define OLEMISC_INVISIBLEATRUNTIME 0x00000400u
#define OLEMISC_ALWAYSRUN 0x00000800u
#define OLEMISC_ACTSLIKEBUTTON 0x00001000u
#define OLEMISC_ACTSLIKELABEL 0x00002000u
#define OLEMISC_NOUIACTIVATE 0x00004000u
#define OLEMISC_ALIGNABLE 0x00008000u
#define OLEMISC_SIMPLEFRAME 0x00010000u
#define OLEMISC_SETCLIENTSITEFIRST 0x00020000u
#define OLEMISC_IMEMODE 0x00040000u
#define OLEMISC_IGNOREACTIVATEWHENVISIBLE 0x00080000u
#define OLEMISC_WANTSTOMENUMERGE 0x00100000u
#define OLEMISC_SUPPORTSMULTILEVELUNDO 0x00200000u

#define OLECLOSE_SAVEIFDIRTY 0u
#define OLECLOSE_NOSAVE 1u
#define OLECLOSE_PROMPTSAVE 2u

#define USERCLASSTYPE_FULL 1u
#define USERCLASSTYPE_SHORT 2u
#define USERCLASSTYPE_APPNAME 3u

#define OLEGETMONIKER_ONLYIFTHERE 1u
#define OLEGETMONIKER_FORCEASSIGN 2u
#define OLEWHICHMK_CONTAINER 1u
#define OLEWHICHMK_OBJREL 2u
#define OLEWHICHMK_OBJFULL 3u

#define DVASPECT_CONTENT 1u
#define DVASPECT_THUMBNAIL 2u
#define DVASPECT_ICON 4u
#define DVASPECT_DOCPRINT 8u

#define ADVF_NODATA 1u
#define ADVF_PRIMEFIRST 2u
#define ADVF_ONLYONCE 4u

#define VIEWSTATUS_OPAQUE 1u
#define VIEWSTATUS_SOLIDBKGND 2u
#define VIEWSTATUS_DVASPECTOPAQUE 4u
#define VIEWSTATUS_DVASPECTTRANSPARENT 8u
#define VIEWSTATUS_SURFACE 16u
#define VIEWSTATUS_3DSURFACE 32u

#define HITRESULT_OUTSIDE 0u
#define HITRESULT_TRANSPARENT 1u
#define HITRESULT_CLOSE 2u
#define HITRESULT_HIT 3u

#define XFORMCOORDS_POSITION 0x1u
#define XFORMCOORDS_SIZE 0x2u
#define XFORMCOORDS_HIMETRICTOCONTAINER 0x4u
#define XFORMCOORDS_CONTAINERTOHIMETRIC 0x8u

#define DVEXTENT_CONTENT 0u
#define DVEXTENT_INTEGRAL 1u

#define KEYMOD_SHIFT 0x1u
#define KEYMOD_CONTROL 0x2u
#define KEYMOD_ALT 0x4u

#ifndef INPLACE_E_NOTOOLSPACE
#define INPLACE_E_NOTOOLSPACE CE_HR(0x800401A1)
#endif
#ifndef INPLACE_E_NOTUNDOABLE
#define INPLACE_E_NOTUNDOABLE CE_HR(0x800401A0)
#endif

// ---------------------------------------------------------------------------
// Structures. Device descriptions, palettes, formats and media are opaque
// here: they only travel as pointers.

typedef struct tagDVTARGETDEVICE DVTARGETDEVICE;
typedef struct tagLOGPALETTE LOGPALETTE;
typedef struct tagFORMATETC FORMATETC;
typedef struct tagSTGMEDIUM STGMEDIUM;

typedef RECT RECTL;
typedef RECTL* LPRECTL;
typedef const RECTL* LPCRECTL;
typedef POINT POINTL;

typedef struct tagPOINTF {
    FLOAT x;
    FLOAT y;
} POINTF;

typedef RECT BORDERWIDTHS;
typedef RECT* LPBORDERWIDTHS;
typedef const RECT* LPCBORDERWIDTHS;

typedef struct tagOleMenuGroupWidths {
    LONG width[6];
} OLEMENUGROUPWIDTHS, *LPOLEMENUGROUPWIDTHS;
typedef HGLOBAL HOLEMENU;

typedef struct tagOIFI {
    UINT cb;
    BOOL fMDIApp;
    HWND hwndFrame;
    HACCEL haccel;
    UINT cAccelEntries;
} OLEINPLACEFRAMEINFO, *LPOLEINPLACEFRAMEINFO;

typedef struct tagCONTROLINFO {
    ULONG cb;
    HACCEL hAccel;
    USHORT cAccel;
    DWORD dwFlags;
} CONTROLINFO, *LPCONTROLINFO;

#define CTRLINFO_EATS_RETURN 1u
#define CTRLINFO_EATS_ESCAPE 2u

typedef struct tagExtentInfo {
    ULONG cb;
    DWORD dwExtentMode;
    SIZEL sizelProposed;
} DVEXTENTINFO;

// ---------------------------------------------------------------------------
// Advise sinks.

#undef INTERFACE
#define INTERFACE IAdviseSink
#define CE_IAdviseSink_METHODS CE_INHERIT(CE_IUnknown_METHODS)                            \
    STDMETHOD_(void, OnDataChange)(THIS_ FORMATETC* pFormatetc, STGMEDIUM* pStgmed) PURE; \
    STDMETHOD_(void, OnViewChange)(THIS_ DWORD dwAspect, LONG lindex) PURE;               \
    STDMETHOD_(void, OnRename)(THIS_ IMoniker* pmk) PURE;                                 \
    STDMETHOD_(void, OnSave)(THIS) PURE;                                                  \
    STDMETHOD_(void, OnClose)(THIS) PURE;
CE_INTERFACE_(IAdviseSink, IUnknown)
    CE_IAdviseSink_METHODS
CE_INTERFACE_END

// ---------------------------------------------------------------------------
// The object and its client site.

#undef INTERFACE
#define INTERFACE IOleClientSite
#define CE_IOleClientSite_METHODS CE_INHERIT(CE_IUnknown_METHODS)                            \
    STDMETHOD(SaveObject)(THIS) PURE;                                                        \
    STDMETHOD(GetMoniker)(THIS_ DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) PURE; \
    STDMETHOD(GetContainer)(THIS_ IOleContainer** ppContainer) PURE;                         \
    STDMETHOD(ShowObject)(THIS) PURE;                                                        \
    STDMETHOD(OnShowWindow)(THIS_ BOOL fShow) PURE;                                          \
    STDMETHOD(RequestNewObjectLayout)(THIS) PURE;
CE_INTERFACE_(IOleClientSite, IUnknown)
    CE_IOleClientSite_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IOleObject
#define CE_IOleObject_METHODS CE_INHERIT(CE_IUnknown_METHODS)                                                                              \
    STDMETHOD(SetClientSite)(THIS_ IOleClientSite* pClientSite) PURE;                                                                      \
    STDMETHOD(GetClientSite)(THIS_ IOleClientSite** ppClientSite) PURE;                                                                    \
    STDMETHOD(SetHostNames)(THIS_ LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) PURE;                                                \
    STDMETHOD(Close)(THIS_ DWORD dwSaveOption) PURE;                                                                                       \
    STDMETHOD(SetMoniker)(THIS_ DWORD dwWhichMoniker, IMoniker* pmk) PURE;                                                                 \
    STDMETHOD(GetMoniker)(THIS_ DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) PURE;                                               \
    STDMETHOD(InitFromData)(THIS_ IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) PURE;                                        \
    STDMETHOD(GetClipboardData)(THIS_ DWORD dwReserved, IDataObject** ppDataObject) PURE;                                                  \
    STDMETHOD(DoVerb)(THIS_ LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent, LPCRECT lprcPosRect) PURE; \
    STDMETHOD(EnumVerbs)(THIS_ IEnumOLEVERB** ppEnumOleVerb) PURE;                                                                         \
    STDMETHOD(Update)(THIS) PURE;                                                                                                          \
    STDMETHOD(IsUpToDate)(THIS) PURE;                                                                                                      \
    STDMETHOD(GetUserClassID)(THIS_ CLSID* pClsid) PURE;                                                                                   \
    STDMETHOD(GetUserType)(THIS_ DWORD dwFormOfType, LPOLESTR* pszUserType) PURE;                                                          \
    STDMETHOD(SetExtent)(THIS_ DWORD dwDrawAspect, SIZEL* psizel) PURE;                                                                    \
    STDMETHOD(GetExtent)(THIS_ DWORD dwDrawAspect, SIZEL* psizel) PURE;                                                                    \
    STDMETHOD(Advise)(THIS_ IAdviseSink* pAdvSink, DWORD* pdwConnection) PURE;                                                             \
    STDMETHOD(Unadvise)(THIS_ DWORD dwConnection) PURE;                                                                                    \
    STDMETHOD(EnumAdvise)(THIS_ IEnumSTATDATA** ppenumAdvise) PURE;                                                                        \
    STDMETHOD(GetMiscStatus)(THIS_ DWORD dwAspect, DWORD* pdwStatus) PURE;                                                                 \
    STDMETHOD(SetColorScheme)(THIS_ LOGPALETTE* pLogpal) PURE;
CE_INTERFACE_(IOleObject, IUnknown)
    CE_IOleObject_METHODS
CE_INTERFACE_END

// ---------------------------------------------------------------------------
// In-place activation.

#undef INTERFACE
#define INTERFACE IOleWindow
#define CE_IOleWindow_METHODS CE_INHERIT(CE_IUnknown_METHODS)    \
    STDMETHOD(GetWindow)(THIS_ HWND* phwnd) PURE;                \
    STDMETHOD(ContextSensitiveHelp)(THIS_ BOOL fEnterMode) PURE;
CE_INTERFACE_(IOleWindow, IUnknown)
    CE_IOleWindow_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IOleInPlaceObject
#define CE_IOleInPlaceObject_METHODS CE_INHERIT(CE_IOleWindow_METHODS)               \
    STDMETHOD(InPlaceDeactivate)(THIS) PURE;                                         \
    STDMETHOD(UIDeactivate)(THIS) PURE;                                              \
    STDMETHOD(SetObjectRects)(THIS_ LPCRECT lprcPosRect, LPCRECT lprcClipRect) PURE; \
    STDMETHOD(ReactivateAndUndo)(THIS) PURE;
CE_INTERFACE_(IOleInPlaceObject, IOleWindow)
    CE_IOleInPlaceObject_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IOleInPlaceObjectWindowless
#define CE_IOleInPlaceObjectWindowless_METHODS CE_INHERIT(CE_IOleInPlaceObject_METHODS)               \
    STDMETHOD(OnWindowMessage)(THIS_ UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) PURE; \
    STDMETHOD(GetDropTarget)(THIS_ IDropTarget** ppDropTarget) PURE;
CE_INTERFACE_(IOleInPlaceObjectWindowless, IOleInPlaceObject)
    CE_IOleInPlaceObjectWindowless_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IOleInPlaceActiveObject
#define CE_IOleInPlaceActiveObject_METHODS CE_INHERIT(CE_IOleWindow_METHODS)                                  \
    STDMETHOD(TranslateAccelerator)(THIS_ LPMSG lpmsg) PURE;                                                  \
    STDMETHOD(OnFrameWindowActivate)(THIS_ BOOL fActivate) PURE;                                              \
    STDMETHOD(OnDocWindowActivate)(THIS_ BOOL fActivate) PURE;                                                \
    STDMETHOD(ResizeBorder)(THIS_ LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) PURE; \
    STDMETHOD(EnableModeless)(THIS_ BOOL fEnable) PURE;
CE_INTERFACE_(IOleInPlaceActiveObject, IOleWindow)
    CE_IOleInPlaceActiveObject_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IOleInPlaceUIWindow
#define CE_IOleInPlaceUIWindow_METHODS CE_INHERIT(CE_IOleWindow_METHODS)                                 \
    STDMETHOD(GetBorder)(THIS_ LPRECT lprectBorder) PURE;                                                \
    STDMETHOD(RequestBorderSpace)(THIS_ LPCBORDERWIDTHS pborderwidths) PURE;                             \
    STDMETHOD(SetBorderSpace)(THIS_ LPCBORDERWIDTHS pborderwidths) PURE;                                 \
    STDMETHOD(SetActiveObject)(THIS_ IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) PURE;
CE_INTERFACE_(IOleInPlaceUIWindow, IOleWindow)
    CE_IOleInPlaceUIWindow_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IOleInPlaceFrame
#define CE_IOleInPlaceFrame_METHODS CE_INHERIT(CE_IOleInPlaceUIWindow_METHODS)                  \
    STDMETHOD(InsertMenus)(THIS_ HMENU hmenuShared, LPOLEMENUGROUPWIDTHS lpMenuWidths) PURE;    \
    STDMETHOD(SetMenu)(THIS_ HMENU hmenuShared, HOLEMENU holemenu, HWND hwndActiveObject) PURE; \
    STDMETHOD(RemoveMenus)(THIS_ HMENU hmenuShared) PURE;                                       \
    STDMETHOD(SetStatusText)(THIS_ LPCOLESTR pszStatusText) PURE;                               \
    STDMETHOD(EnableModeless)(THIS_ BOOL fEnable) PURE;                                         \
    STDMETHOD(TranslateAccelerator)(THIS_ LPMSG lpmsg, WORD wID) PURE;
CE_INTERFACE_(IOleInPlaceFrame, IOleInPlaceUIWindow)
    CE_IOleInPlaceFrame_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IOleInPlaceSite
#define CE_IOleInPlaceSite_METHODS CE_INHERIT(CE_IOleWindow_METHODS)                                                                                                             \
    STDMETHOD(CanInPlaceActivate)(THIS) PURE;                                                                                                                                    \
    STDMETHOD(OnInPlaceActivate)(THIS) PURE;                                                                                                                                     \
    STDMETHOD(OnUIActivate)(THIS) PURE;                                                                                                                                          \
    STDMETHOD(GetWindowContext)(THIS_ IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect, LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) PURE; \
    STDMETHOD(Scroll)(THIS_ SIZE scrollExtant) PURE;                                                                                                                             \
    STDMETHOD(OnUIDeactivate)(THIS_ BOOL fUndoable) PURE;                                                                                                                        \
    STDMETHOD(OnInPlaceDeactivate)(THIS) PURE;                                                                                                                                   \
    STDMETHOD(DiscardUndoState)(THIS) PURE;                                                                                                                                      \
    STDMETHOD(DeactivateAndUndo)(THIS) PURE;                                                                                                                                     \
    STDMETHOD(OnPosRectChange)(THIS_ LPCRECT lprcPosRect) PURE;
CE_INTERFACE_(IOleInPlaceSite, IOleWindow)
    CE_IOleInPlaceSite_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IOleInPlaceSiteEx
#define CE_IOleInPlaceSiteEx_METHODS CE_INHERIT(CE_IOleInPlaceSite_METHODS)     \
    STDMETHOD(OnInPlaceActivateEx)(THIS_ BOOL* pfNoRedraw, DWORD dwFlags) PURE; \
    STDMETHOD(OnInPlaceDeactivateEx)(THIS_ BOOL fNoRedraw) PURE;                \
    STDMETHOD(RequestUIActivate)(THIS) PURE;
CE_INTERFACE_(IOleInPlaceSiteEx, IOleInPlaceSite)
    CE_IOleInPlaceSiteEx_METHODS
CE_INTERFACE_END

// ---------------------------------------------------------------------------
// Controls and their sites.

#undef INTERFACE
#define INTERFACE IOleControl
#define CE_IOleControl_METHODS CE_INHERIT(CE_IUnknown_METHODS)    \
    STDMETHOD(GetControlInfo)(THIS_ CONTROLINFO* pCI) PURE;       \
    STDMETHOD(OnMnemonic)(THIS_ MSG* pMsg) PURE;                  \
    STDMETHOD(OnAmbientPropertyChange)(THIS_ DISPID dispID) PURE; \
    STDMETHOD(FreezeEvents)(THIS_ BOOL bFreeze) PURE;
CE_INTERFACE_(IOleControl, IUnknown)
    CE_IOleControl_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IOleControlSite
#define CE_IOleControlSite_METHODS CE_INHERIT(CE_IUnknown_METHODS)                                     \
    STDMETHOD(OnControlInfoChanged)(THIS) PURE;                                                        \
    STDMETHOD(LockInPlaceActive)(THIS_ BOOL fLock) PURE;                                               \
    STDMETHOD(GetExtendedControl)(THIS_ IDispatch** ppDisp) PURE;                                      \
    STDMETHOD(TransformCoords)(THIS_ POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) PURE; \
    STDMETHOD(TranslateAccelerator)(THIS_ MSG* pMsg, DWORD grfModifiers) PURE;                         \
    STDMETHOD(OnFocus)(THIS_ BOOL fGotFocus) PURE;                                                     \
    STDMETHOD(ShowPropertyFrame)(THIS) PURE;
CE_INTERFACE_(IOleControlSite, IUnknown)
    CE_IOleControlSite_METHODS
CE_INTERFACE_END

// ---------------------------------------------------------------------------
// Views.

typedef BOOL (*CE_DRAW_CONTINUE)(ULONG_PTR dwContinue);

#undef INTERFACE
#define INTERFACE IViewObject
#define CE_IViewObject_METHODS CE_INHERIT(CE_IUnknown_METHODS)                                                                                                                                                                      \
    STDMETHOD(Draw)(THIS_ DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds, CE_DRAW_CONTINUE pfnContinue, ULONG_PTR dwContinue) PURE; \
    STDMETHOD(GetColorSet)(THIS_ DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hicTargetDev, LOGPALETTE** ppColorSet) PURE;                                                                             \
    STDMETHOD(Freeze)(THIS_ DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) PURE;                                                                                                                                \
    STDMETHOD(Unfreeze)(THIS_ DWORD dwFreeze) PURE;                                                                                                                                                                                 \
    STDMETHOD(SetAdvise)(THIS_ DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) PURE;                                                                                                                                              \
    STDMETHOD(GetAdvise)(THIS_ DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) PURE;
CE_INTERFACE_(IViewObject, IUnknown)
    CE_IViewObject_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IViewObject2
#define CE_IViewObject2_METHODS CE_INHERIT(CE_IViewObject_METHODS)                                          \
    STDMETHOD(GetExtent)(THIS_ DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, LPSIZEL lpsizel) PURE;
CE_INTERFACE_(IViewObject2, IViewObject)
    CE_IViewObject2_METHODS
CE_INTERFACE_END

#undef INTERFACE
#define INTERFACE IViewObjectEx
#define CE_IViewObjectEx_METHODS CE_INHERIT(CE_IViewObject2_METHODS)                                                                                       \
    STDMETHOD(GetRect)(THIS_ DWORD dwAspect, LPRECTL pRect) PURE;                                                                                          \
    STDMETHOD(GetViewStatus)(THIS_ DWORD* pdwStatus) PURE;                                                                                                 \
    STDMETHOD(QueryHitPoint)(THIS_ DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint, DWORD* pHitResult) PURE;                            \
    STDMETHOD(QueryHitRect)(THIS_ DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG lCloseHint, DWORD* pHitResult) PURE;                         \
    STDMETHOD(GetNaturalExtent)(THIS_ DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd, HDC hicTargetDev, DVEXTENTINFO* pExtentInfo, LPSIZEL pSizel) PURE;
CE_INTERFACE_(IViewObjectEx, IViewObject2)
    CE_IViewObjectEx_METHODS
CE_INTERFACE_END

// ---------------------------------------------------------------------------
// The COM run time.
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

// ---------------------------------------------------------------------------
// The registry: keys and values under the predefined roots, kept in one file
// that every process of the user shares.
//
//     HKEY key;
//     RegCreateKeyEx(HKEY_CLASSES_ROOT, u"CLSID\\{...}\\InprocServer32", 0, nullptr, 0,
//                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
//     RegSetValueEx(key, nullptr, 0, REG_SZ, (const BYTE*)path, bytes);
//     RegCloseKey(key);
//
// The file is named by the environment variable CEPLATFORM_REGISTRY, else by
// the program (SetDefaultRegistryFile), else it is
// $XDG_DATA_HOME/ceplatform/registry (or ~/.local/share/ceplatform/registry,
// or with no home $XDG_RUNTIME_DIR/ceplatform/registry; with none of them
// there is no registry). A path that is a symbolic link is resolved once and
// the file it names is the one read and replaced.
//
// The registry decides which libraries run, so the file and its folder must
// belong to the user or to root and be writable by no one else (group or
// others); otherwise every call answers ERROR_ACCESS_DENIED and a message
// saying why goes to stderr once. Activation loads a library the registry
// names only under the same rule.
//
// Every change takes an exclusive lock on FILE.lock (never through a link),
// reads the file again, applies the change and replaces the file atomically
// (a new file made beside it, flushed, renamed over it), so processes that
// register at the same time keep each other's keys. Keys nest at most 512
// levels below their root; a file holding a deeper one is damaged. Reads use the copy in
// memory while the file is unchanged. A file that fails to load is never
// overwritten by a worse one: the last good copy (FILE.bak) is used and a
// message goes to stderr once; when no good copy exists the calls answer
// ERROR_REGISTRY_CORRUPT.
//
// Key names compare without regard to case; RegDeleteKey removes the key with
// all its subkeys, as the device platform does. Open keys are small integers
// from the registry's own table; a key deleted while open answers
// ERROR_KEY_DELETED.

typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)

#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223
#endif

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

CE_BEGIN_DECLS

CEAPI LONG RegCreateKeyEx(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                          REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                          LPDWORD lpdwDisposition);
CEAPI LONG RegOpenKeyEx(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
CEAPI LONG RegCloseKey(HKEY hKey);
CEAPI LONG RegFlushKey(HKEY hKey);
CEAPI LONG RegSetValueEx(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                         DWORD cbData);
CEAPI LONG RegQueryValueEx(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                           LPDWORD lpcbData);
CEAPI LONG RegDeleteKey(HKEY hKey, LPCWSTR lpSubKey);
CEAPI LONG RegDeleteValue(HKEY hKey, LPCWSTR lpValueName);
CEAPI LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                        LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
CEAPI LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                        LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
CEAPI LONG RegQueryInfoKey(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                           LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                           LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                           LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

CE_END_DECLS

#define RegCreateKeyExW RegCreateKeyEx
#define RegOpenKeyExW RegOpenKeyEx
#define RegSetValueExW RegSetValueEx
#define RegQueryValueExW RegQueryValueEx
#define RegDeleteKeyW RegDeleteKey
#define RegDeleteValueW RegDeleteValue
#define RegEnumKeyExW RegEnumKeyEx
#define RegEnumValueW RegEnumValue
#define RegQueryInfoKeyW RegQueryInfoKey

// ---------------------------------------------------------------------------
// Registry scripts, as a server's DllRegisterServer runs them.

CE_BEGIN_DECLS

// C form. `replacements` is null or a list of name, value, name, value, ...
// texts ended by a null name.
CEAPI HRESULT CeRunRegistryScript(LPCWSTR script, BOOL doRegister, const LPCWSTR* replacements);

CE_END_DECLS
