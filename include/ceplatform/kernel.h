// The kernel: fixed-width types, handles, result codes and error numbers of
// the platform, and the kernel services (threads, critical sections, Sleep,
// the per-thread last error, local memory).
//
// Everything here is plain data with the device platform's sizes and values:
// LONG, ULONG, DWORD and HRESULT are 32 bits wide, WCHAR is char16_t, and a
// HANDLE holds a small integer (never a raw pointer) so that it survives a
// round trip through a 32-bit `long` property.
//
// Every public header of the platform compiles as C11 and as C++; the
// functions have C linkage.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define CEAPI __attribute__((visibility("default")))
#else
#define CEAPI
#endif

// C++ conveniences of the headers: a type-checked enumeration base and static
// assertions in both languages.
#ifdef __cplusplus
#define CE_ENUM_BASE(type) : type
#define CE_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define CE_ENUM_BASE(type)
#define CE_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#ifdef __cplusplus
#define CE_EXTERN_C extern "C"
#define CE_BEGIN_DECLS extern "C" {
#define CE_END_DECLS }
#else
#define CE_EXTERN_C
#define CE_BEGIN_DECLS
#define CE_END_DECLS
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int8_t CHAR;
typedef uint8_t UCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef int64_t INT_PTR;
typedef uint64_t UINT_PTR;
typedef int64_t LONG_PTR;
typedef uint64_t ULONG_PTR;
typedef uint64_t DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef float FLOAT;
typedef double DOUBLE;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;

typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR TCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;

typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef DWORD LCID;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;

// Handles are opaque pointer types that carry small integers. Each kind is a
// distinct type so the compiler keeps them apart.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
#define CE_DECLARE_HANDLE(name) \
    struct name##__ {           \
        int unused;             \
    };                          \
    typedef struct name##__* name
CE_DECLARE_HANDLE(HWND);
CE_DECLARE_HANDLE(HMENU);
CE_DECLARE_HANDLE(HINSTANCE);
CE_DECLARE_HANDLE(HIMAGELIST);
CE_DECLARE_HANDLE(HDC);
CE_DECLARE_HANDLE(HBRUSH);
CE_DECLARE_HANDLE(HICON);
CE_DECLARE_HANDLE(HCURSOR);
CE_DECLARE_HANDLE(HBITMAP);
CE_DECLARE_HANDLE(HFONT);
CE_DECLARE_HANDLE(HACCEL);
CE_DECLARE_HANDLE(HRSRC);
CE_DECLARE_HANDLE(HKEY);
typedef HINSTANCE HMODULE;
typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | (((WORD)((BYTE)(b))) << 8)))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | (((DWORD)((WORD)(b))) << 16)))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)(((DWORD_PTR)(w) >> 8) & 0xff))

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *LPSIZE;
typedef SIZE SIZEL;
typedef SIZE* LPSIZEL;

// ---------------------------------------------------------------------------
// Result codes. HRESULT constants are written as unsigned hex and cast, so
// they compare equal to the 32-bit values callers see.
#define CE_HR(x) ((HRESULT)(x))
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
#define FACILITY_CONTROL 10
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))
#define MAKE_HRESULT(sev, fac, code) \
    ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))

#define S_OK CE_HR(0)
#define S_FALSE CE_HR(1)
#define E_NOTIMPL CE_HR(0x80004001)
#define E_NOINTERFACE CE_HR(0x80004002)
#define E_POINTER CE_HR(0x80004003)
#define E_ABORT CE_HR(0x80004004)
#define E_FAIL CE_HR(0x80004005)
#define E_UNEXPECTED CE_HR(0x8000FFFF)
#define E_PENDING CE_HR(0x8000000A)
#define E_ACCESSDENIED CE_HR(0x80070005)
#define E_HANDLE CE_HR(0x80070006)
#define E_OUTOFMEMORY CE_HR(0x8007000E)
#define E_INVALIDARG CE_HR(0x80070057)

#define CLASS_E_NOAGGREGATION CE_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE CE_HR(0x80040111)
#define REGDB_E_READREGDB CE_HR(0x80040150)
#define REGDB_E_WRITEREGDB CE_HR(0x80040151)
#define REGDB_E_KEYMISSING CE_HR(0x80040152)
#define REGDB_E_INVALIDVALUE CE_HR(0x80040153)
#define REGDB_E_CLASSNOTREG CE_HR(0x80040154)
#define REGDB_E_IIDNOTREG CE_HR(0x80040155)
#define CO_E_CLASSSTRING CE_HR(0x800401F3)
#define CO_E_DLLNOTFOUND CE_HR(0x800401F8)
#define CO_E_ERRORINDLL CE_HR(0x800401F9)
#define CO_E_NOTINITIALIZED CE_HR(0x800401F0)
#define SELFREG_E_TYPELIB CE_HR(0x80040200)
#define SELFREG_E_CLASS CE_HR(0x80040201)

#define DISP_E_UNKNOWNINTERFACE CE_HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND CE_HR(0x80020003)
#define DISP_E_PARAMNOTFOUND CE_HR(0x80020004)
#define DISP_E_TYPEMISMATCH CE_HR(0x80020005)
#define DISP_E_UNKNOWNNAME CE_HR(0x80020006)
#define DISP_E_NONAMEDARGS CE_HR(0x80020007)
#define DISP_E_BADVARTYPE CE_HR(0x80020008)
#define DISP_E_EXCEPTION CE_HR(0x80020009)
#define DISP_E_OVERFLOW CE_HR(0x8002000A)
#define DISP_E_BADINDEX CE_HR(0x8002000B)
#define DISP_E_UNKNOWNLCID CE_HR(0x8002000C)
#define DISP_E_ARRAYISLOCKED CE_HR(0x8002000D)
#define DISP_E_BADPARAMCOUNT CE_HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL CE_HR(0x8002000F)
#define DISP_E_BADCALLEE CE_HR(0x80020010)
#define DISP_E_NOTACOLLECTION CE_HR(0x80020011)
#define DISP_E_DIVBYZERO CE_HR(0x80020012)
#define TYPE_E_ELEMENTNOTFOUND CE_HR(0x8002802B)
#define TYPE_E_LIBNOTREGISTERED CE_HR(0x8002801D)
#define TYPE_E_BADMODULEKIND CE_HR(0x800288BD)

#define CONNECT_E_NOCONNECTION CE_HR(0x80040200)
#define CONNECT_E_ADVISELIMIT CE_HR(0x80040201)
#define CONNECT_E_CANNOTCONNECT CE_HR(0x80040202)
#define CONNECT_E_OVERRIDDEN CE_HR(0x80040203)

#define OLE_E_ADVISENOTSUPPORTED CE_HR(0x80040003)
#define OLE_E_NOCONNECTION CE_HR(0x80040004)
#define OLE_E_NOTRUNNING CE_HR(0x80040005)
#define OLE_E_INVALIDRECT CE_HR(0x8004000D)
#define OLE_E_NOT_INPLACEACTIVE CE_HR(0x80040010)
#define OLE_E_CANT_BINDTOSOURCE CE_HR(0x8004000A)
#define OLE_S_USEREG CE_HR(0x00040000)
#define OLEOBJ_E_NOVERBS CE_HR(0x80040180)
#define OLEOBJ_S_INVALIDVERB CE_HR(0x00040180)
#define OLEOBJ_E_INVALIDVERB CE_HR(0x80040181)
#define DV_E_DVASPECT CE_HR(0x8004006B)
#define VIEW_E_DRAW CE_HR(0x80040140)

#define STG_E_INVALIDFUNCTION CE_HR(0x80030001)
#define STG_E_FILENOTFOUND CE_HR(0x80030002)
#define STG_E_ACCESSDENIED CE_HR(0x80030005)
#define STG_E_INSUFFICIENTMEMORY CE_HR(0x80030008)
#define STG_E_INVALIDPOINTER CE_HR(0x80030009)
#define STG_E_WRITEFAULT CE_HR(0x8003001D)
#define STG_E_READFAULT CE_HR(0x8003001E)
#define STG_E_INVALIDPARAMETER CE_HR(0x80030057)
#define STG_E_MEDIUMFULL CE_HR(0x80030070)
#define STG_E_FILEALREADYEXISTS CE_HR(0x80030050)
#define STG_E_INVALIDHEADER CE_HR(0x800300FB)
#define STG_E_INVALIDNAME CE_HR(0x800300FC)
#define STG_E_DOCFILECORRUPT CE_HR(0x80030109)

#define RPC_E_DISCONNECTED CE_HR(0x80010108)
#define RPC_E_WRONG_THREAD CE_HR(0x8001010E)

// ---------------------------------------------------------------------------
// Error numbers reported through GetLastError.
#define ERROR_SUCCESS 0
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_BAD_FORMAT 11
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_BAD_COMMAND 22
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BAD_NET_NAME 67
#define ERROR_BROKEN_PIPE 109
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_ALREADY_EXISTS 183
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_OPERATION_ABORTED 995
#define ERROR_IO_PENDING 997
#define ERROR_BADDB 1009
#define ERROR_BADKEY 1010
#define ERROR_CANTOPEN 1011
#define ERROR_CANTREAD 1012
#define ERROR_CANTWRITE 1013
#define ERROR_REGISTRY_CORRUPT 1015
#define ERROR_KEY_DELETED 1018
#define ERROR_DLL_INIT_FAILED 1114
#define ERROR_CONNECTION_REFUSED 1225
#define ERROR_NETWORK_UNREACHABLE 1231
#define ERROR_HOST_UNREACHABLE 1232
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_INVALID_MENU_HANDLE 1401
#define ERROR_CANNOT_FIND_WND_CLASS 1407
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_CLASS_DOES_NOT_EXIST 1411
#define ERROR_TIMEOUT 1460
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_NOT_ENOUGH_QUOTA 1816
#define ERROR_DEVICE_NOT_AVAILABLE 4319

// Wait results and infinite time-out.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

// ---------------------------------------------------------------------------
// Kernel services.
//
//     HANDLE h = CreateThread(NULL, 0, Worker, arg, CREATE_SUSPENDED, NULL);
//     ResumeThread(h);
//     WaitForSingleObject(h, INFINITE);
//     CloseHandle(h);
//
// HANDLE values are small positive integers (slot index and generation), so a
// stale or forged handle is detected instead of dereferenced.

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

#define CREATE_SUSPENDED 0x00000004u

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// A recursive lock. The storage is opaque; InitializeCriticalSection makes it.
typedef struct _CRITICAL_SECTION {
    void* impl;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

CE_BEGIN_DECLS

CEAPI BOOL CloseHandle(HANDLE hObject);
CEAPI DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

CEAPI HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, DWORD dwStackSize,
                          LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                          DWORD dwCreationFlags, LPDWORD lpThreadId);
CEAPI DWORD ResumeThread(HANDLE hThread);
CEAPI BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
CEAPI DWORD GetCurrentThreadId(void);
CEAPI void Sleep(DWORD dwMilliseconds);
CEAPI DWORD GetTickCount(void);

CEAPI void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
CEAPI void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
CEAPI void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
CEAPI void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
CEAPI BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

CEAPI DWORD GetLastError(void);
CEAPI void SetLastError(DWORD dwErrCode);

CEAPI HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
CEAPI HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags);
CEAPI HLOCAL LocalFree(HLOCAL hMem);
CEAPI SIZE_T LocalSize(HLOCAL hMem);

// Test hooks. The next `count` allocations made through the platform's
// allocators (LocalAlloc, SysAlloc*, SafeArray*, object creation, ...) fail;
// 0 turns injection off. Counted across all threads.
CEAPI void CeFailNextAllocations(LONG count);
// How many allocations are still to fail.
CEAPI LONG CeAllocationFailuresPending(void);
// Number of live handles in the handle table (for leak checks).
CEAPI LONG CeHandleCount(void);

CE_END_DECLS
