// The kernel inside the platform: the handle table that platform pieces put
// their objects in, and the allocation-failure hook. The C services
// (threads, critical sections, Sleep, last error, local memory) are declared
// in the public kernel header.
//
// Platform pieces that hand out handles (threads, serial devices, ...) put a
// KernelObject into the table with ce::InsertHandle and find it again with
// ce::LookupHandle.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include "ceplatform/kernel.h"

#include <memory>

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
