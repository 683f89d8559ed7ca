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
#pragma once

#include "kernel/Types.h"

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
// Type libraries: the data is the library's description (oleaut/TypeDesc.h).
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
