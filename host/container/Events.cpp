// Events: the sink, the search for an object's default source interface and
// the connections.
#include "container/Events.h"

#include "container/Container.h"
#include "container/Utf.h"

#include "kernel/Kernel.h"

#include <atomic>
#include <cstdio>

namespace ce::host {

namespace {

// Shares ownership of the live connections, so one stays up even if the caller drops its pointer.
// Connect adds entries; Disconnect and DisconnectAll take them out.
std::vector<std::shared_ptr<Connection>>& Connections()
{
    static std::vector<std::shared_ptr<Connection>> connections;
    return connections;
}

// Compares the pointers, not the contents, and does nothing when the entry is already gone, so
// disconnecting twice is harmless.
void Forget(const std::shared_ptr<Connection>& connection)
{
    auto& list = Connections();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == connection) {
            list.erase(it);
            return;
        }
    }
}

} // namespace

// The sink: an IDispatch that answers the event interface and hands each
// Invoke to the handler. It never fails an Invoke.
class EventSink final : public IDispatch {
public:
    // Starts with one reference, which Connect passes to the Connection. It takes its own
    // reference on the type information, so the caller keeps its own.
    EventSink(const IID& iid, ITypeInfo* events, std::shared_ptr<EventHandler> handler)
        : m_iid(iid)
        , m_events(events)
        , m_handler(std::move(handler))
    {
        if (m_events)
            m_events->AddRef();
        ++Container().liveSinks;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // The event interface is answered with the plain IDispatch pointer, as its events arrive
        // through Invoke.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == m_iid) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is kept in a local because the object no longer exists after the delete.
        ULONG left = --m_refs;
        if (left == 0) {
            Deactivate();
            if (m_events)
                m_events->Release();
            --Container().liveSinks;
            delete this;
        }
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = m_events ? 1 : 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        if (index != 0 || !m_events)
            return DISP_E_BADINDEX;
        m_events->AddRef();
        *info = m_events;
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!m_events)
            return DISP_E_UNKNOWNNAME;
        return m_events->GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // Initialised even when the event isn't delivered, so the source never reads an unset
        // result.
        if (result)
            VariantInit(result);
        // The script's objects belong to its thread; an event fired from any
        // other thread is not delivered.
        if (!m_handler || GetCurrentThreadId() != Container().thread)
            return S_OK;
        // The handler may disconnect this sink, which drops the source's reference and the
        // connection's. This extra one keeps the object alive until the call is done.
        AddRef();
        // The handler stays alive to the end of its call even when it
        // disconnects this sink.
        std::shared_ptr<EventHandler> handler = m_handler;
        handler->Deliver(EventName(id), params);
        // The handler's reference goes first, while the sink still exists; the Release after it
        // may delete the sink.
        handler.reset();
        Release();
        return S_OK;
    }

    // Lets go of the handler; later events are answered without a call.
    void Deactivate() { m_handler.reset(); }

private:
    // Takes the name from the type information when it has one for the id. Otherwise the number
    // makes the name: id -600 gives "Event-600".
    std::string EventName(DISPID id)
    {
        if (m_events) {
            BSTR name = nullptr;
            UINT got = 0;
            if (SUCCEEDED(m_events->GetNames(id, &name, 1, &got)) && got == 1 && name) {
                std::string text = BstrToUtf8(name);
                SysFreeString(name);
                return text;
            }
        }
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "Event%d", static_cast<int>(id));
        return buffer;
    }

    std::atomic<ULONG> m_refs { 1 };
    IID m_iid {};
    ITypeInfo* m_events { nullptr };
    std::shared_ptr<EventHandler> m_handler;
};

// A null point marks the connection as closed, so a second call returns at once.
void Connection::Disconnect()
{
    if (!point)
        return;
    // Unadvise comes first so that the source lets go of the sink. The source may still hold a
    // reference afterwards, so Deactivate cuts the handler off before our own reference is
    // dropped.
    point->Unadvise(cookie);
    sink->Deactivate();
    sink->Release();
    point->Release();
    point = nullptr;
    sink = nullptr;
    // Just cleared, not released: Connect stored this pointer without taking a reference.
    identity = nullptr;
}

// Returns a reference the caller must release, or null when the class has no default source
// interface.
ITypeInfo* DefaultSource(ITypeInfo* coclass)
{
    TYPEATTR* attr = nullptr;
    if (!coclass || FAILED(coclass->GetTypeAttr(&attr)))
        return nullptr;
    ITypeInfo* found = nullptr;
    for (UINT i = 0; i < attr->cImplTypes && !found; ++i) {
        INT flags = 0;
        if (FAILED(coclass->GetImplTypeFlags(i, &flags)))
            continue;
        // Both bits must be set. Default is 1 and source is 2, so flags of 3 match, while 1 (the
        // default incoming interface) and 2 (a secondary source) are passed over.
        if ((flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        HREFTYPE href = 0;
        if (SUCCEEDED(coclass->GetRefTypeOfImplType(i, &href)))
            coclass->GetRefTypeInfo(href, &found);
    }
    coclass->ReleaseTypeAttr(attr);
    return found;
}

// Looks for two things: the interface id, needed to connect, and its type information, which
// supplies names. On success the caller owns the point and the type information, and the latter
// may be null. On failure both outputs are null and why says what was lacking.
HRESULT FindEventSource(
    IUnknown* object, IID* iid, ITypeInfo** eventsOut, IConnectionPoint** pointOut, std::string* why)
{
    *iid = GUID_NULL;
    *eventsOut = nullptr;
    *pointOut = nullptr;
    ITypeInfo* events = nullptr;
    IConnectionPoint* point = nullptr;
    HRESULT hr = S_OK;
    IProvideClassInfo* classInfo = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&classInfo)))) {
        ITypeInfo* coclass = nullptr;
        if (SUCCEEDED(classInfo->GetClassInfo(&coclass)) && coclass) {
            events = DefaultSource(coclass);
            coclass->Release();
        }
        classInfo->Release();
    }
    IProvideClassInfo2* classInfo2 = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&classInfo2)))) {
        // The result isn't checked: an id that is still null sends the search on to the type
        // information's own GUID.
        classInfo2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, iid);
        classInfo2->Release();
    }
    if (*iid == GUID_NULL && events) {
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(events->GetTypeAttr(&attr))) {
            *iid = attr->guid;
            events->ReleaseTypeAttr(attr);
        }
    }
    if (*iid == GUID_NULL) {
        hr = E_NOINTERFACE;
        *why = "the object names no default source interface";
    } else {
        IConnectionPointContainer* container = nullptr;
        hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        if (SUCCEEDED(hr)) {
            hr = container->FindConnectionPoint(*iid, &point);
            container->Release();
        }
        if (FAILED(hr))
            *why = "the object has no connection point for its events";
    }
    // The type information may have been found before a later step failed, so it's released here.
    if (FAILED(hr)) {
        if (events)
            events->Release();
        return hr;
    }
    *eventsOut = events;
    *pointOut = point;
    return S_OK;
}

// Lists the interface's functions in the order of its type information. Without type information
// the list is empty, and functions that can't be described are left out.
std::vector<std::string> EventNames(ITypeInfo* events)
{
    std::vector<std::string> names;
    TYPEATTR* attr = nullptr;
    if (!events || FAILED(events->GetTypeAttr(&attr)))
        return names;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(events->GetFuncDesc(i, &func)))
            continue;
        BSTR name = nullptr;
        // Asked by member id, the number Invoke receives for the same event.
        if (SUCCEEDED(events->GetDocumentation(func->memid, &name, nullptr, nullptr, nullptr)) && name)
            names.push_back(BstrToUtf8(name));
        // SysFreeString accepts null, so this needs no check when no name came back.
        SysFreeString(name);
        events->ReleaseFuncDesc(func);
    }
    events->ReleaseTypeAttr(attr);
    return names;
}

// Takes over the caller's reference on point whether it succeeds or fails, so the caller must not
// release it. The identity is stored without a reference and is used for comparison in
// DisconnectAll.
HRESULT Connect(IUnknown* identity, const IID& iid, ITypeInfo* events, IConnectionPoint* point,
    std::shared_ptr<EventHandler> handler, std::shared_ptr<Connection>* out)
{
    auto* sink = new EventSink(iid, events, std::move(handler));
    DWORD cookie = 0;
    HRESULT hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) {
        // Drops the sink's first reference, which also lowers the live count if the source kept
        // none.
        sink->Release();
        point->Release();
        return hr;
    }
    auto connection = std::make_shared<Connection>();
    connection->identity = identity;
    connection->point = point;
    // The sink's first reference now belongs to the connection; Connection::Disconnect releases
    // it.
    connection->sink = sink;
    connection->cookie = cookie;
    Connections().push_back(connection);
    *out = connection;
    return S_OK;
}

void Disconnect(const std::shared_ptr<Connection>& connection)
{
    connection->Disconnect();
    Forget(connection);
}

// A null identity matches each connection, which closes them all.
void DisconnectAll(IUnknown* identity)
{
    auto& list = Connections();
    // Matches are collected first because Forget erases from the list, which would upset a loop
    // running over it. The copies also keep each connection alive until it's closed.
    std::vector<std::shared_ptr<Connection>> matching;
    for (auto& c : list) {
        if (!identity || c->identity == identity)
            matching.push_back(c);
    }
    for (auto& c : matching) {
        c->Disconnect();
        Forget(c);
    }
}

} // namespace ce::host
