/*
 * Keeps the event sinks connected to an object and lists them, or the object's connection points,
 * through enumerators. Advise stores a sink in a slot, Unadvise empties that slot, and
 * EnumConnections copies the filled slots into a snapshot that later changes do not touch. The
 * owner's object lock guards the slots, while an enumerator guards its position with a lock of its
 * own. A filled slot owns one reference on its sink. A snapshot owns one on each element, which
 * its creator takes beforehand and drops again if no enumerator can be made.
 */
#include "comlib/ConnectionPoint.h"

#include <atomic>
#include <mutex>
#include <new>

namespace ce {

namespace {

// A snapshot enumerator: holds one reference on each element it lists and
// hands out a new reference with every element it returns.
template <class Interface, class Element, const IID* Iid>
class SnapshotEnumerator final : public Interface {
public:
    // Takes over the caller's references on the items only on success; after a failure the caller
    // still owns them and must release them.
    static HRESULT Create(std::vector<Element> items, size_t position, Interface** out)
    {
        *out = nullptr;
        if (ShouldFailAllocation())
            return E_OUTOFMEMORY;
        auto* enumerator = new (std::nothrow) SnapshotEnumerator(std::move(items), position);
        if (!enumerator)
            return E_OUTOFMEMORY;
        *out = enumerator;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, *Iid))
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0)
            delete this;
        return count;
    }

    // fetched may be null only for a count of 0 or 1, where the return value alone tells how many
    // elements came. With 3 items and the position at 2, a request for 5 stores one element, sets
    // *fetched to 1 and returns S_FALSE.
    HRESULT Next(ULONG count, Element* out, ULONG* fetched) override
    {
        if (fetched)
            *fetched = 0;
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        std::lock_guard lock(m_positionLock);
        while (n < count && m_position < m_items.size()) {
            out[n] = m_items[m_position++];
            Hold(out[n]);
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        std::lock_guard lock(m_positionLock);
        size_t left = m_items.size() - m_position;
        // Comparing with what is left keeps the position inside the list: with 3 items and the
        // position at 2, Skip(5) moves to 3 and returns S_FALSE.
        if (count > left) {
            m_position = m_items.size();
            return S_FALSE;
        }
        m_position += count;
        return S_OK;
    }
    HRESULT Reset() override
    {
        std::lock_guard lock(m_positionLock);
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(Interface** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        size_t position = 0;
        {
            std::lock_guard lock(m_positionLock);
            position = m_position;
        }
        // The copy needs a reference of its own on each element, because both enumerators drop
        // theirs when destroyed. The list does not change after construction, so it is read here
        // without the lock, which guards the position alone.
        for (Element& item : m_items)
            Hold(item);
        HRESULT hr = Create(m_items, position, ppEnum);
        if (FAILED(hr)) {
            for (Element& item : m_items)
                Drop(item);
        }
        return hr;
    }

private:
    SnapshotEnumerator(std::vector<Element> items, size_t position)
        : m_items(std::move(items))
        , m_position(position)
    {
    }
    ~SnapshotEnumerator()
    {
        for (Element& item : m_items)
            Drop(item);
    }

    static void Hold(CONNECTDATA& data) { data.pUnk->AddRef(); }
    static void Drop(CONNECTDATA& data) { data.pUnk->Release(); }
    static void Hold(IConnectionPoint* point) { point->AddRef(); }
    static void Drop(IConnectionPoint* point) { point->Release(); }

    std::atomic<ULONG> m_refCount { 1 };
    std::vector<Element> m_items;
    std::mutex m_positionLock;
    size_t m_position { 0 };
};

using ConnectionEnumerator = SnapshotEnumerator<IEnumConnections, CONNECTDATA, &IID_IEnumConnections>;
using PointEnumerator = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, &IID_IEnumConnectionPoints>;

} // namespace

// Takes the owner's object lock, so the owner's ComObjectRoot part must still exist; as a base
// class it outlives the owner's members.
ConnectionPoint::~ConnectionPoint()
{
    DisconnectAll();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint))
        return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

ULONG ConnectionPoint::AddRef()
{
    IUnknown* owner = m_owner.GetUnknown();
    // Without an unknown from the owner there is nothing to count, and the answer is a constant 1.
    return owner ? owner->AddRef() : 1;
}

ULONG ConnectionPoint::Release()
{
    IUnknown* owner = m_owner.GetUnknown();
    return owner ? owner->Release() : 1;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (!pIID)
        return E_POINTER;
    *pIID = m_iid;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return E_POINTER;
    *ppCPC = nullptr;
    IUnknown* owner = m_owner.GetUnknown();
    if (!owner)
        return E_UNEXPECTED;
    return owner->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink)
        return E_POINTER;
    // Ask the sink before taking the lock: the query calls out of the object.
    IUnknown* sink = nullptr;
    // The reference this query returns becomes the slot's own, so each failure after it has to
    // release the sink.
    if (FAILED(pUnkSink->QueryInterface(m_iid, reinterpret_cast<void**>(&sink))) || !sink) {
        sink = nullptr;
        if (FAILED(pUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink))) || !sink)
            return CONNECT_E_CANNOTCONNECT;
    }
    ComObjectRoot::ObjectLock lock(m_owner);
    // Filling an empty slot leaves the other cookies as they are: with slots A, empty, C the new
    // sink gets cookie 2 and C keeps 3.
    for (size_t i = 0; i < m_sinks.size(); ++i) {
        if (!m_sinks[i]) {
            m_sinks[i] = sink;
            *pdwCookie = static_cast<DWORD>(i + 1);
            return S_OK;
        }
    }
    // The list stops at 0xFFFFFFFE slots, so index + 1 fits a DWORD and cannot wrap to 0, which
    // Unadvise refuses as a cookie.
    if (m_sinks.size() >= 0xFFFFFFFEu) {
        sink->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    try {
        m_sinks.push_back(sink);
    } catch (const std::bad_alloc&) {
        sink->Release();
        return E_OUTOFMEMORY;
    }
    *pdwCookie = static_cast<DWORD>(m_sinks.size());
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie)
{
    IUnknown* sink = nullptr;
    {
        ComObjectRoot::ObjectLock lock(m_owner);
        // Zero is refused before the subtraction, which would otherwise wrap to a huge index.
        if (dwCookie == 0 || dwCookie > m_sinks.size() || !m_sinks[dwCookie - 1])
            return CONNECT_E_NOCONNECTION;
        sink = m_sinks[dwCookie - 1];
        // The slot is emptied, not erased: erasing would move later sinks away from their cookies
        // and make a ForEachSink walk on this thread skip one.
        m_sinks[dwCookie - 1] = nullptr;
    }
    // Released outside the lock: the sink's last release may call anywhere.
    sink->Release();
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    std::vector<CONNECTDATA> items;
    {
        ComObjectRoot::ObjectLock lock(m_owner);
        for (size_t i = 0; i < m_sinks.size(); ++i) {
            if (!m_sinks[i])
                continue;
            // Held while the lock is still taken, so an Unadvise on another thread cannot drop the
            // sink's last reference before the snapshot has its own.
            m_sinks[i]->AddRef();
            items.push_back(CONNECTDATA { m_sinks[i], static_cast<DWORD>(i + 1) });
        }
    }
    // The list is passed by copy, so items still names the references to give back if Create
    // fails.
    HRESULT hr = ConnectionEnumerator::Create(items, 0, ppEnum);
    if (FAILED(hr)) {
        for (CONNECTDATA& data : items)
            data.pUnk->Release();
    }
    return hr;
}

size_t ConnectionPoint::GetConnectionCount()
{
    ComObjectRoot::ObjectLock lock(m_owner);
    size_t count = 0;
    for (IUnknown* sink : m_sinks)
        count += sink ? 1 : 0;
    return count;
}

void ConnectionPoint::DisconnectAll()
{
    std::vector<IUnknown*> sinks;
    {
        ComObjectRoot::ObjectLock lock(m_owner);
        // The swap empties the list in one step, so the sinks can be released outside the lock. A
        // ForEachSink walk further up this thread's stack then finds no more slots and ends.
        sinks.swap(m_sinks);
    }
    for (IUnknown* sink : sinks) {
        if (sink)
            sink->Release();
    }
}

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    std::vector<IConnectionPoint*> items(m_points.begin(), m_points.end());
    // A point's AddRef counts on its owner, so an enumerator that outlives the client's other
    // references keeps the container and its points alive.
    for (IConnectionPoint* point : items)
        point->AddRef();
    HRESULT hr = PointEnumerator::Create(items, 0, ppEnum);
    if (FAILED(hr)) {
        for (IConnectionPoint* point : items)
            point->Release();
    }
    return hr;
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    // Points are tried in the order they were registered, so the first one wins if two share an
    // interface.
    for (ConnectionPoint* point : m_points) {
        if (IsEqualIID(point->GetInterfaceId(), riid)) {
            point->AddRef();
            *ppCP = point;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

} // namespace ce
