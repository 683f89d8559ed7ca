// ComPtr<T>: an owning reference to a COM interface.
//
//     ce::ComPtr<IOleInPlaceSite> site;
//     if (SUCCEEDED(client->QueryInterface(IID_IOleInPlaceSite, site.PutVoid())))
//         site->OnInPlaceActivate();
//
// Copying AddRefs, destruction and Reset release. Attach adopts a reference
// the caller already holds; Detach hands it back without releasing.
//
// Thread safety: one ComPtr is not shared between threads without a lock;
// the reference counting itself is the object's.
#pragma once

#include "com/Unknown.h"

#include <utility>

namespace ce {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) { }
    // Takes a new reference on p.
    ComPtr(T* p)
        : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other)
        : ComPtr(other.m_p)
    {
    }
    ComPtr(ComPtr&& other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    {
    }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        if (this != &other)
            ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other)
            ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p)
    {
        ComPtr(p).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    // Releases the reference. The member is cleared before the release, so
    // an object that calls back into the holder while it dies sees null.
    void Reset()
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    void Attach(T* p)
    {
        Reset();
        m_p = p;
    }
    [[nodiscard]] T* Detach() { return std::exchange(m_p, nullptr); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // The address to receive a new reference (what is held is released first).
    T** Put()
    {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // A new reference for an out parameter; E_POINTER for a null out.
    HRESULT CopyTo(T** out) const
    {
        if (!out)
            return E_POINTER;
        *out = m_p;
        if (m_p)
            m_p->AddRef();
        return S_OK;
    }

    // QueryInterface of what is held; E_NOINTERFACE when nothing is held.
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>& out) const
    {
        out.Reset();
        if (!m_p)
            return E_NOINTERFACE;
        return m_p->QueryInterface(iid, out.PutVoid());
    }

private:
    T* m_p { nullptr };
};

} // namespace ce
