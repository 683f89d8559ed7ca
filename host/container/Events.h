// Events: a sink built from an object's event type information, advised on
// its default source interface's connection point, that hands each event
// (by name) to a handler. The connections stay until disconnected.
//
//     IID iid; ITypeInfo* events; IConnectionPoint* point; std::string why;
//     HRESULT hr = FindEventSource(object, &iid, &events, &point, &why);
//     std::shared_ptr<Connection> connection;
//     hr = Connect(identity, iid, events, point, handler, &connection);
//     ...
//     Disconnect(connection);
//
// Thread safety: the script's thread. A sink answers every Invoke with S_OK
// and calls its handler only on the thread of Container().thread.
#pragma once

#include "com/Com.h"
#include "oleaut/OleAuto.h"
#include "oleaut/TypeInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace ce::host {

// What a sink calls for each event delivered, inside the object's call.
class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void Deliver(const std::string& name, DISPPARAMS* params) = 0;
};

class EventSink;

struct Connection {
    IUnknown* identity { nullptr };
    IConnectionPoint* point { nullptr };
    EventSink* sink { nullptr };
    DWORD cookie { 0 };

    // Unadvises and lets go of the sink and its handler; idempotent.
    void Disconnect();
};

// The default source interface of an object: its IID, its type information
// (null when the object gives none) and its connection point. On failure
// *why says what is missing and nothing is returned.
HRESULT FindEventSource(IUnknown* object, IID* iid, ITypeInfo** events, IConnectionPoint** point, std::string* why);

// The default source interface of a coclass's type information (a new
// reference), or null.
ITypeInfo* DefaultSource(ITypeInfo* coclass);

// The names of the events an event interface lists, in its order.
std::vector<std::string> EventNames(ITypeInfo* events);

// Advises a new sink for handler on point and puts the connection on the
// container's list. Takes over the reference on point (released on
// failure); events may be null. On failure the handler is let go of.
HRESULT Connect(IUnknown* identity, const IID& iid, ITypeInfo* events, IConnectionPoint* point,
    std::shared_ptr<EventHandler> handler, std::shared_ptr<Connection>* out);

// Disconnects one connection and takes it off the list.
void Disconnect(const std::shared_ptr<Connection>& connection);
// Disconnects every connection made to the object with this identity
// (all connections for null).
void DisconnectAll(IUnknown* identity);

} // namespace ce::host
