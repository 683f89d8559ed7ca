// ComObject<T>: IUnknown for a class T built on ComObjectRoot, from T's
// interface map, and the factory that makes such objects.
//
//     ce::ComObject<Sample>* object = nullptr;
//     if (FAILED(ce::ComObject<Sample>::CreateInstance(&object)))
//         return E_OUTOFMEMORY;
//     ISample* sample = object;        // the object holds one reference
//     ...
//     sample->Release();               // FinalRelease, then delete
//
// Every object made by CreateInstance holds one lock on the module of the
// code that made it (ce::ThisModule(), which CE_COM_SERVER_ENTRY_POINTS or
// CE_COM_THIS_MODULE defines in each deliverable or program), so its server
// cannot be unloaded under it. Code without a module of its own (the
// platform library itself) uses CreateInstanceFor(nullptr, ...).
//
// Aggregation is not supported: the class factory refuses an outer unknown.
//
// Thread safety: AddRef, Release and QueryInterface may be called from any
// thread.
#pragma once

#include "comlib/ObjectRoot.h"

#include <new>
#include <utility>

namespace ce {

// The module of the deliverable (or program) being compiled. Each one
// defines it once, normally through CE_COM_SERVER_ENTRY_POINTS.
ComModule& ThisModule();

template <class T>
class ComObject final : public T {
public:
    // Makes a T with one reference held by *out. Asks the allocation-failure
    // injector once; E_POINTER for a null out, E_OUTOFMEMORY when no object
    // can be made, or FinalConstruct's failure (the object is destroyed).
    template <class... Args>
    static HRESULT CreateInstance(ComObject** out, Args&&... args)
    {
        return CreateInstanceFor(&ThisModule(), out, std::forward<Args>(args)...);
    }

    // As CreateInstance, locking the given module (null: none).
    template <class... Args>
    static HRESULT CreateInstanceFor(ComModule* module, ComObject** out, Args&&... args)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (ShouldFailAllocation())
            return E_OUTOFMEMORY;
        auto* object = new (std::nothrow) ComObject(std::forward<Args>(args)...);
        if (!object)
            return E_OUTOFMEMORY;
        object->AttachToModule(module);
        object->InternalAddRef();
        HRESULT hr = object->T::FinalConstruct();
        if (FAILED(hr)) {
            object->Release();
            return hr;
        }
        *out = object;
        return S_OK;
    }

    // Makes the object and queries it for riid into *ppv; the caller's
    // reference is the only one left. *ppv is null on failure.
    template <class... Args>
    static HRESULT CreateInstance(REFIID riid, void** ppv, Args&&... args)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        ComObject* object = nullptr;
        HRESULT hr = CreateInstance(&object, std::forward<Args>(args)...);
        if (FAILED(hr))
            return hr;
        hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryInterfaceFromMap(static_cast<T*>(this), std::span<const InterfaceEntry>(T::kInterfaces), riid,
            ppv);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0) {
            // Keep the count above 0 during FinalRelease, so a QueryInterface
            // and Release pair inside it cannot delete the object twice.
            this->InternalAddRef();
            this->T::FinalRelease();
            delete this;
        }
        return count;
    }

private:
    template <class... Args>
    explicit ComObject(Args&&... args)
        : T(std::forward<Args>(args)...)
    {
        this->SetIdentity(T::kInterfaces[0].cast(static_cast<T*>(this)));
    }
    ~ComObject() = default;
};

} // namespace ce
