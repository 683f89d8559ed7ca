// The root of every COM class of the class library: an atomic reference
// count, the object lock, the construction hooks and the module lock that
// keeps the object's server loaded while the object lives.
//
//     class Sample : public ce::ComObjectRoot, public ISample {
//     public:
//         static constexpr ce::InterfaceEntry kInterfaces[] = {
//             ce::InterfaceEntryFor<Sample, ISample>(IID_ISample),
//         };
//         HRESULT FinalConstruct() { return S_OK; }
//         void FinalRelease() { }
//     };
//     ce::ComObject<Sample>* object = nullptr;
//     HRESULT hr = ce::ComObject<Sample>::CreateInstance(&object); // one reference
//
// A class lists the interfaces it answers in an interface map: a static
// table of {IID, cast} entries named kInterfaces. The first entry gives the
// object's IUnknown identity. ComObject<T> (ComObject.h) implements IUnknown
// over that table; T itself stays abstract, so every object is made by the
// factory and starts with exactly one reference.
//
// Thread safety: the reference count is atomic; Lock()/Unlock() is a
// recursive critical section that the class uses for its own state.
#pragma once

#include "com/Unknown.h"
#include "kernel/Kernel.h"

#include <atomic>
#include <span>

namespace ce {

class ComModule;

// Casts an object (as the class that declares the map) to one interface.
using InterfaceCast = IUnknown* (*)(void* self);

struct InterfaceEntry {
    const IID* iid { nullptr };
    InterfaceCast cast { nullptr };
};

namespace detail {
template <class T, class I, class Via>
IUnknown* CastInterface(void* self)
{
    return static_cast<I*>(static_cast<Via*>(static_cast<T*>(self)));
}
} // namespace detail

// An interface map entry answering iid with the object seen as I. Via names
// the base through which I is reached when the class holds I more than once
// (IDispatch through the dual interface: InterfaceEntryFor<T, IDispatch, ISample>).
template <class T, class I, class Via = I>
constexpr InterfaceEntry InterfaceEntryFor(const IID& iid)
{
    return InterfaceEntry { &iid, &detail::CastInterface<T, I, Via> };
}

// QueryInterface over an interface map: E_POINTER for a null ppv,
// E_NOINTERFACE (and a null *ppv) for an IID the map does not list. IUnknown
// always answers the first entry's pointer. The found interface is AddRef'd.
CEAPI HRESULT QueryInterfaceFromMap(void* self, std::span<const InterfaceEntry> map, REFIID riid, void** ppv);

// The class itself is not marked for export, only its out-of-line members:
// a deliverable that derives from it then keeps the class's type information
// hidden instead of exporting it.
class ComObjectRoot {
public:
    ComObjectRoot(const ComObjectRoot&) = delete;
    ComObjectRoot& operator=(const ComObjectRoot&) = delete;

    // The object lock, a recursive critical section.
    CEAPI void Lock();
    CEAPI void Unlock();
    CRITICAL_SECTION* ObjectCriticalSection() { return &m_lock; }

    // Holds the object lock for a scope.
    class ObjectLock {
    public:
        explicit ObjectLock(ComObjectRoot& root)
            : m_root(root)
        {
            m_root.Lock();
        }
        ~ObjectLock() { m_root.Unlock(); }
        ObjectLock(const ObjectLock&) = delete;
        ObjectLock& operator=(const ObjectLock&) = delete;

    private:
        ComObjectRoot& m_root;
    };

    // Hooks ComObject<T> calls: FinalConstruct once the object holds its first
    // reference (a failure destroys it again), FinalRelease before the last
    // release deletes it. A class hides them with its own.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() { }

    // The object's identity (its IUnknown), known once ComObject<T> has made
    // it; null during the class's own constructor.
    IUnknown* GetUnknown() const { return m_identity; }
    // The module the object keeps locked, or null.
    ComModule* GetModule() const { return m_module; }
    ULONG GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

    CEAPI ULONG InternalAddRef();
    // The count after the release; the caller deletes the object at 0.
    CEAPI ULONG InternalRelease();

    // Called by ComObject<T> while it makes the object: takes one lock on
    // module (may be null) until the root is destroyed, and records the identity.
    CEAPI void AttachToModule(ComModule* module);
    void SetIdentity(IUnknown* identity) { m_identity = identity; }

protected:
    CEAPI ComObjectRoot();
    CEAPI ~ComObjectRoot();

private:
    std::atomic<ULONG> m_refCount { 0 };
    CRITICAL_SECTION m_lock {};
    ComModule* m_module { nullptr };
    IUnknown* m_identity { nullptr };
};

} // namespace ce
