// The kernel services: handles, threads, critical sections, Sleep, the
// per-thread last error, and local memory with a failure injector for tests.
//
//     HANDLE h = CreateThread(nullptr, 0, Worker, arg, CREATE_SUSPENDED, nullptr);
//     ResumeThread(h);
//     WaitForSingleObject(h, INFINITE);
//     CloseHandle(h);
//
// HANDLE values are small positive integers (slot index and generation), so a
// stale or forged handle is detected instead of dereferenced. Platform pieces
// that hand out handles (threads, serial devices, ...) put a KernelObject into
// the table with ce::InsertHandle and find it again with ce::LookupHandle.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include "kernel/Types.h"

#include <memory>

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

namespace ce {

// Asks the failure injector whether the allocation about to be made must
// fail. Every platform allocator calls this once per allocation.
CEAPI bool ShouldFailAllocation();

// An object reachable through a HANDLE. CloseHandle removes it from the table
// and calls close(); wait() serves WaitForSingleObject.
class CEAPI KernelObject {
public:
    virtual ~KernelObject();
    virtual void close() { }
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
    virtual DWORD wait(DWORD milliseconds);
};

// Adds an object to the handle table; nullptr (with ERROR_NOT_ENOUGH_MEMORY)
// when the table is full.
CEAPI HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The live object behind h, or null for a closed, stale or forged handle.
CEAPI std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Removes h from the table and returns its object (null when h is not live).
CEAPI std::shared_ptr<KernelObject> RemoveHandle(HANDLE h);

} // namespace ce
