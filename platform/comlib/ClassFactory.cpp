/*
 * Supplies the reference counting, interface lookup and server locks that class factories share.
 * CreateInstance checks its arguments and leaves the making of the object to the derived class's
 * CreateObject. The factory counts the module locks taken through LockServer, so an unlock or the
 * destructor gives back only locks it holds.
 */
#include "comlib/ClassFactory.h"

namespace ce {

ClassFactoryBase::~ClassFactoryBase()
{
    // A factory released while still locked gives its locks back, so the
    // server's count cannot stay up for ever.
    if (m_module) {
        for (LONG n = m_serverLocks.exchange(0); n > 0; --n)
            m_module->Unlock();
    }
}

HRESULT ClassFactoryBase::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
}

ULONG ClassFactoryBase::AddRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG ClassFactoryBase::Release()
{
    ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return count;
}

HRESULT ClassFactoryBase::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    HRESULT hr = CreateObject(riid, ppv);
    // Whatever a failing CreateObject stored, the caller sees null.
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

HRESULT ClassFactoryBase::LockServer(BOOL fLock)
{
    if (fLock) {
        m_serverLocks.fetch_add(1, std::memory_order_acq_rel);
        if (m_module)
            m_module->Lock();
        return S_OK;
    }
    LONG held = m_serverLocks.load(std::memory_order_acquire);
    // A failed exchange reloads held and the zero test runs again, so two threads unlocking a
    // count of 1 cannot both succeed.
    do {
        if (held <= 0)
            return E_UNEXPECTED;
    } while (!m_serverLocks.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel));
    if (m_module)
        m_module->Unlock();
    return S_OK;
}

} // namespace ce
