// Connection points: the outgoing event interface of a COM object, the
// container that hands out its connection points, and the firing of events
// to every connected sink.
//
//     class Sample : public ce::ComObjectRoot, public ISample, public ce::ConnectionPointContainer {
//     public:
//         Sample() { AddConnectionPoint(m_events); }
//         void FirePing() { m_events.Fire(DISPID(1), LONG(42)); }
//     private:
//         ce::ConnectionPoint m_events { *this, DIID_SampleEvents };
//     };
//
// A ConnectionPoint is a member of its owner; its AddRef and Release are the
// owner's, so the owner lives while a client holds one of its connection
// points. The sink list keeps the slots that disconnections empty: a cookie is
// a slot index plus one, and a new connection takes the first empty slot.
//
// Thread safety: Advise, Unadvise and the firing walk hold the owner's object
// lock (recursive), so a sink may call back into the owner, connect or
// disconnect from within an event on the firing thread; other threads that
// connect or disconnect wait until the walk is over.
#pragma once

#include "com/ComIfaces.h"
#include "comlib/ObjectRoot.h"
#include "oleaut/Dispatch.h"

#include <vector>

namespace ce {

class CEAPI ConnectionPoint : public IConnectionPoint {
public:
    ConnectionPoint(ComObjectRoot& owner, const IID& eventIid)
        : m_owner(owner)
        , m_iid(eventIid)
    {
    }
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    // IUnknown: answers IUnknown and IConnectionPoint with itself; the
    // reference count is the owner's.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // Connects a sink that answers the event interface or IDispatch
    // (CONNECT_E_CANNOTCONNECT otherwise); the cookie is its slot index + 1.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    // CONNECT_E_NOCONNECTION for a cookie that names no connected sink.
    HRESULT Unadvise(DWORD dwCookie) override;
    // A snapshot of the connections in slot order.
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    const IID& GetInterfaceId() const { return m_iid; }
    // Connected sinks (empty slots not counted).
    size_t GetConnectionCount();
    // Releases every sink; for an owner that is shutting down.
    void DisconnectAll();

    // Calls f(IDispatch*) for each connected sink, first slot to last, under
    // the owner's lock. Each sink is held (AddRef'd) during its call, and the
    // slots are re-read after each call, so a sink that disconnects itself or
    // another sink does not break the walk. The owner is held for the whole
    // walk too: a sink may drop the container's last reference to it from
    // inside its call, and the owner then goes only after the lock is left.
    // A caller must not touch the owner after ForEachSink returns unless it
    // holds a reference of its own.
    template <class F>
    void ForEachSink(F&& f)
    {
        AddRef();
        {
            ComObjectRoot::ObjectLock lock(m_owner);
            for (size_t i = 0; i < m_sinks.size(); ++i) {
                IUnknown* sink = m_sinks[i];
                if (!sink)
                    continue;
                sink->AddRef();
                f(static_cast<IDispatch*>(sink));
                sink->Release();
            }
        }
        Release();
    }

    // Invokes event id (DISPATCH_METHOD) on every sink with the arguments'
    // automation forms; the sinks' results are ignored.
    template <class... Args>
    void Fire(DISPID id, const Args&... args)
    {
        ForEachSink([&](IDispatch* sink) { (void)FireEvent(sink, id, args...); });
    }
    // As Fire, converting the arguments to the types the event description names.
    template <class... Args>
    void Fire(const InterfaceDesc& events, DISPID id, const Args&... args)
    {
        ForEachSink([&](IDispatch* sink) { (void)FireEvent(sink, events, id, args...); });
    }

private:
    ComObjectRoot& m_owner;
    IID m_iid {};
    // Guarded by the owner's object lock. Each slot holds the sink as the
    // event interface (or IDispatch), with one reference, or null.
    std::vector<IUnknown*> m_sinks;
};

// IConnectionPointContainer over the connection points a class registers
// from its constructor (they are members of the class and outlive the calls).
class CEAPI ConnectionPointContainer : public IConnectionPointContainer {
public:
    // E_POINTER for a null out pointer.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    // E_POINTER for a null out pointer; CONNECT_E_NOCONNECTION for an event
    // interface with no connection point.
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

protected:
    void AddConnectionPoint(ConnectionPoint& point) { m_points.push_back(&point); }

private:
    std::vector<ConnectionPoint*> m_points;
};

} // namespace ce
