/*
 * Looks interfaces up in a static table and keeps the state behind a COM object: its count, its
 * critical section and its single module lock. Releasing here just counts down; destruction is
 * left to the caller.
 */
#include "comlib/ObjectRoot.h"

#include "comlib/Module.h"

namespace ce {

HRESULT QueryInterfaceFromMap(void* self, std::span<const InterfaceEntry> map, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!self || map.empty())
        return E_NOINTERFACE;
    IUnknown* found = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
        // IUnknown must give the same pointer on every query, since COM compares objects by it.
        found = map.front().cast(self);
    } else {
        for (const InterfaceEntry& entry : map) {
            if (entry.iid && IsEqualIID(riid, *entry.iid)) {
                found = entry.cast(self);
                break;
            }
        }
    }
    if (!found)
        return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
}

ComObjectRoot::ComObjectRoot()
{
    InitializeCriticalSection(&m_lock);
}

ComObjectRoot::~ComObjectRoot()
{
    DeleteCriticalSection(&m_lock);
    // Last, so the server stays loaded until the object is gone.
    if (m_module)
        m_module->Unlock();
}

void ComObjectRoot::Lock()
{
    EnterCriticalSection(&m_lock);
}

void ComObjectRoot::Unlock()
{
    LeaveCriticalSection(&m_lock);
}

ULONG ComObjectRoot::InternalAddRef()
{
    // Relaxed order is enough because a caller already holds a reference.
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG ComObjectRoot::InternalRelease()
{
    // The thread that reaches 0 must see the other threads' earlier writes before it deletes.
    return m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

void ComObjectRoot::AttachToModule(ComModule* module)
{
    if (m_module || !module)
        return;
    m_module = module;
    m_module->Lock();
}

} // namespace ce
