// ClassFactory<T>: the class object of a creatable class T, as the module's
// object map makes it (ObjectEntry<T>).
//
//     static const ce::ObjectMapEntry kObjects[] = {
//         ce::ObjectEntry<SampleControl>(CLSID_SampleControl, u"Sample.Control.1", &kSampleLib),
//     };
//
// The factory itself holds no module lock, so the module's cache of
// factories does not keep the server loaded; LockServer(TRUE) takes one
// module lock until the matching LockServer(FALSE), and every object it
// creates holds a lock of its own.
//
// Thread safety: any thread may use a factory.
#pragma once

#include "comlib/ComObject.h"
#include "comlib/Module.h"

#include <atomic>

namespace ce {

class CEAPI ClassFactoryBase : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // E_POINTER for a null ppv, CLASS_E_NOAGGREGATION for an outer unknown,
    // else what CreateObject answers.
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    // TRUE takes a module lock, FALSE gives back one this factory took
    // (E_UNEXPECTED when it holds none, so a stray unlock cannot unload a
    // server that still has objects).
    HRESULT LockServer(BOOL fLock) override;

    LONG GetServerLocks() const { return m_serverLocks.load(std::memory_order_acquire); }

protected:
    explicit ClassFactoryBase(ComModule* module)
        : m_module(module)
    {
    }
    virtual ~ClassFactoryBase();
    // Makes the object and queries it for riid; *ppv is null on entry.
    virtual HRESULT CreateObject(REFIID riid, void** ppv) = 0;

private:
    ComModule* m_module { nullptr };
    std::atomic<ULONG> m_refCount { 1 };
    std::atomic<LONG> m_serverLocks { 0 };
};

template <class T>
class ClassFactory final : public ClassFactoryBase {
public:
    // A new factory holding one reference; E_OUTOFMEMORY when none can be made.
    static HRESULT Create(IClassFactory** out) { return CreateFor(&ThisModule(), out); }
    static HRESULT CreateFor(ComModule* module, IClassFactory** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (ShouldFailAllocation())
            return E_OUTOFMEMORY;
        auto* factory = new (std::nothrow) ClassFactory(module);
        if (!factory)
            return E_OUTOFMEMORY;
        *out = factory;
        return S_OK;
    }

private:
    explicit ClassFactory(ComModule* module)
        : ClassFactoryBase(module)
        , m_objectModule(module)
    {
    }
    HRESULT CreateObject(REFIID riid, void** ppv) override
    {
        ComObject<T>* object = nullptr;
        HRESULT hr = ComObject<T>::CreateInstanceFor(m_objectModule, &object);
        if (FAILED(hr))
            return hr;
        hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

    ComModule* m_objectModule { nullptr };
};

// An object map entry for the creatable class T.
template <class T>
constexpr ObjectMapEntry ObjectEntry(const CLSID& clsid, const char16_t* progId, const TypeLibDesc* typeLib = nullptr,
    UINT registryScript = 101)
{
    return ObjectMapEntry { &clsid, &ClassFactory<T>::Create, registryScript, progId, typeLib };
}

} // namespace ce
