// Events: host.connect builds a sink from the object's event type
// information and advises it on the default source interface's connection
// point. Handlers run inside the object's call; an error a handler raises is
// caught there and raised in the script once the COM call that fired the
// event has returned.
#include "LuaHost.h"
#include "Utf.h"

#include "kernel/Kernel.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace ce::host {

namespace {

std::string BstrText(BSTR b)
{
    if (!b)
        return {};
    return Utf16ToUtf8(std::u16string_view(b, SysStringLen(b)));
}

// The sink: an IDispatch that answers the event interface and hands each
// Invoke to the script's handlers. It never fails an Invoke.
class EventSink final : public IDispatch {
public:
    EventSink(const IID& iid, ITypeInfo* events, lua_State* L, int handlers)
        : m_iid(iid)
        , m_events(events)
        , m_lua(L)
        , m_handlers(handlers)
    {
        if (m_events)
            m_events->AddRef();
        ++State().liveSinks;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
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
        ULONG left = --m_refs;
        if (left == 0) {
            Deactivate();
            if (m_events)
                m_events->Release();
            --State().liveSinks;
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
        if (result)
            VariantInit(result);
        // Lua belongs to the script's thread; an event fired from any other
        // thread is not delivered.
        if (!m_lua || m_handlers == LUA_NOREF || GetCurrentThreadId() != State().thread)
            return S_OK;
        AddRef();
        Deliver(id, params);
        Release();
        return S_OK;
    }

    // Forgets the handlers; later events are answered without calling Lua.
    void Deactivate()
    {
        if (m_lua && m_handlers != LUA_NOREF && State().lua)
            luaL_unref(m_lua, LUA_REGISTRYINDEX, m_handlers);
        m_handlers = LUA_NOREF;
        m_lua = nullptr;
    }

private:
    std::string EventName(DISPID id)
    {
        if (m_events) {
            BSTR name = nullptr;
            UINT got = 0;
            if (SUCCEEDED(m_events->GetNames(id, &name, 1, &got)) && got == 1 && name) {
                std::string text = BstrText(name);
                SysFreeString(name);
                return text;
            }
        }
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "Event%d", static_cast<int>(id));
        return buffer;
    }

    struct Delivery {
        EventSink* sink;
        const std::string* name;
        DISPPARAMS* params;
    };

    // Runs inside lua_pcall, so that neither the handler nor a conversion
    // can unwind through the object that fired the event.
    static int DeliverProtected(lua_State* L)
    {
        auto* d = static_cast<Delivery*>(lua_touserdata(L, 1));
        lua_settop(L, 0);
        UINT args = d->params && d->params->rgvarg ? d->params->cArgs : 0;
        luaL_checkstack(L, static_cast<int>(args) + 8, "event arguments");
        lua_rawgeti(L, LUA_REGISTRYINDEX, d->sink->m_handlers);
        bool byName = lua_istable(L, -1);
        if (byName) {
            lua_getfield(L, -1, d->name->c_str());
            if (lua_isnil(L, -1)) {
                // Handler tables may spell names in any case, as the object does.
                lua_pop(L, 1);
                FindByFoldedName(L, *d->name);
            }
            lua_remove(L, -2);
        }
        if (!lua_isfunction(L, -1))
            return 0;
        int count = 0;
        if (!byName) {
            lua_pushlstring(L, d->name->data(), d->name->size());
            ++count;
        }
        for (UINT i = 0; i < args; ++i) {
            PushVariant(L, d->params->rgvarg[args - 1 - i]);
            ++count;
        }
        lua_call(L, count, 0);
        return 0;
    }

    void Deliver(DISPID id, DISPPARAMS* params)
    {
        lua_State* L = m_lua;
        int top = lua_gettop(L);
        if (!lua_checkstack(L, 8))
            return;
        std::string name = EventName(id);
        Delivery delivery { this, &name, params };
        lua_pushcfunction(L, DeliverProtected);
        lua_pushlightuserdata(L, &delivery);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
            HostState& state = State();
            if (state.pendingEventError == LUA_NOREF) {
                state.pendingEventError = luaL_ref(L, LUA_REGISTRYINDEX);
            } else {
                const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(an error value)";
                std::fprintf(stderr, "ctlhost: a further error in the %s handler: %s\n", name.c_str(), text);
            }
        }
        lua_settop(L, top);
    }

    static void FindByFoldedName(lua_State* L, const std::string& name)
    {
        auto fold = [](std::string s) {
            for (char& c : s)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            return s;
        };
        std::string wanted = fold(name);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            if (lua_type(L, -2) == LUA_TSTRING && fold(lua_tostring(L, -2)) == wanted) {
                lua_remove(L, -2);
                return;
            }
            lua_pop(L, 1);
        }
        lua_pushnil(L);
    }

    std::atomic<ULONG> m_refs { 1 };
    IID m_iid {};
    ITypeInfo* m_events { nullptr };
    lua_State* m_lua { nullptr };
    int m_handlers { LUA_NOREF };
};

// The default source interface of a coclass's type information.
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
        if ((flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        HREFTYPE href = 0;
        if (SUCCEEDED(coclass->GetRefTypeOfImplType(i, &href)))
            coclass->GetRefTypeInfo(href, &found);
    }
    coclass->ReleaseTypeAttr(attr);
    return found;
}

std::string Folded(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// The names of the events an event interface lists, in its order.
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
        if (SUCCEEDED(events->GetDocumentation(func->memid, &name, nullptr, nullptr, nullptr)) && name)
            names.push_back(BstrText(name));
        SysFreeString(name);
        events->ReleaseFuncDesc(func);
    }
    events->ReleaseTypeAttr(attr);
    return names;
}

// Checks that every key of the handler table at idx names one of the
// object's events (in any letter case, as delivery matches them); a
// misspelt name would otherwise never be called. Fills error and returns
// false for the first key that does not.
bool CheckHandlerNames(lua_State* L, int idx, ITypeInfo* events, CallError& error)
{
    std::vector<std::string> names = EventNames(events);
    if (names.empty())
        return true; // nothing to check against
    std::vector<std::string> folded;
    std::string list;
    for (const auto& name : names) {
        folded.push_back(Folded(name));
        list += (list.empty() ? "" : ", ") + name;
    }
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        lua_pop(L, 1);
        std::string key;
        if (lua_type(L, -1) == LUA_TSTRING) {
            key = lua_tostring(L, -1);
            bool known = false;
            for (const auto& f : folded)
                known = known || f == Folded(key);
            if (known)
                continue;
            key = "no event named \"" + key + "\"";
        } else {
            key = std::string("a handler key must be an event name, not a ") + luaL_typename(L, -1);
        }
        lua_pop(L, 1);
        error.hr = DISP_E_UNKNOWNNAME;
        error.description = key + "; the object's events: " + list;
        return false;
    }
    return true;
}

} // namespace

struct Connection {
    IUnknown* identity { nullptr };
    IConnectionPoint* point { nullptr };
    EventSink* sink { nullptr };
    DWORD cookie { 0 };

    void Disconnect()
    {
        if (!point)
            return;
        point->Unadvise(cookie);
        sink->Deactivate();
        sink->Release();
        point->Release();
        point = nullptr;
        sink = nullptr;
        identity = nullptr;
    }
};

namespace {

struct ConnectionBox {
    std::shared_ptr<Connection> connection;
};

ConnectionBox* CheckConnection(lua_State* L, int idx)
{
    return static_cast<ConnectionBox*>(luaL_checkudata(L, idx, kConnectionMeta));
}

void Forget(const std::shared_ptr<Connection>& connection)
{
    auto& list = State().connections;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == connection) {
            list.erase(it);
            return;
        }
    }
}

int ConnectionGc(lua_State* L)
{
    // The connection stays until disconnected: handlers keep running after
    // the script drops the value, as a container's sinks do.
    CheckConnection(L, 1)->~ConnectionBox();
    return 0;
}

CE_LUA_FUNCTION(ConnectionDisconnect)
{
    auto* box = CheckConnection(L, 1);
    std::shared_ptr<Connection> connection = box->connection;
    if (connection) {
        connection->Disconnect();
        Forget(connection);
    }
    return 0;
}

CE_LUA_FUNCTION(ConnectionIndex)
{
    CheckConnection(L, 1);
    const char* key = luaL_checkstring(L, 2);
    if (std::strcmp(key, "disconnect") == 0) {
        lua_pushcfunction(L, ConnectionDisconnect);
        return 1;
    }
    if (std::strcmp(key, "connected") == 0) {
        auto* box = CheckConnection(L, 1);
        lua_pushboolean(L, box->connection && box->connection->point);
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

CE_LUA_FUNCTION(HostConnect)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.connect", &failed);
    if (failed)
        return -1;
    if (!lua_istable(L, 2) && !lua_isfunction(L, 2))
        return luaL_typeerror(L, 2, "table of handlers or function");
    CallError error;
    error.member = "host.connect";
    IID iid = GUID_NULL;
    ITypeInfo* events = nullptr;
    IConnectionPoint* point = nullptr;
    HRESULT hr = S_OK;
    {
        IProvideClassInfo* classInfo = nullptr;
        if (SUCCEEDED(ref->unknown->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&classInfo)))) {
            ITypeInfo* coclass = nullptr;
            if (SUCCEEDED(classInfo->GetClassInfo(&coclass)) && coclass) {
                events = DefaultSource(coclass);
                coclass->Release();
            }
            classInfo->Release();
        }
        IProvideClassInfo2* classInfo2 = nullptr;
        if (SUCCEEDED(ref->unknown->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&classInfo2)))) {
            classInfo2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &iid);
            classInfo2->Release();
        }
        if (iid == GUID_NULL && events) {
            TYPEATTR* attr = nullptr;
            if (SUCCEEDED(events->GetTypeAttr(&attr))) {
                iid = attr->guid;
                events->ReleaseTypeAttr(attr);
            }
        }
        if (iid == GUID_NULL) {
            hr = E_NOINTERFACE;
            error.description = "the object names no default source interface";
        } else {
            IConnectionPointContainer* container = nullptr;
            hr = ref->unknown->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
            if (SUCCEEDED(hr)) {
                hr = container->FindConnectionPoint(iid, &point);
                container->Release();
            }
            if (FAILED(hr))
                error.description = "the object has no connection point for its events";
        }
    }
    if (SUCCEEDED(hr) && lua_istable(L, 2) && !CheckHandlerNames(L, 2, events, error)) {
        point->Release();
        hr = error.hr;
    }
    if (FAILED(hr)) {
        if (events)
            events->Release();
        error.hr = hr;
        PushError(L, error);
        return -1;
    }
    lua_pushvalue(L, 2);
    int handlers = luaL_ref(L, LUA_REGISTRYINDEX);
    auto* sink = new EventSink(iid, events, L, handlers);
    if (events)
        events->Release();
    DWORD cookie = 0;
    hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) {
        sink->Release();
        point->Release();
        PushError(L, CallError { hr, "the object refused the connection", "", "host.connect" });
        return -1;
    }
    auto connection = std::make_shared<Connection>();
    connection->identity = IdentityOf(*ref);
    connection->point = point;
    connection->sink = sink;
    connection->cookie = cookie;
    State().connections.push_back(connection);
    auto* box = new (lua_newuserdatauv(L, sizeof(ConnectionBox), 0)) ConnectionBox();
    box->connection = connection;
    luaL_setmetatable(L, kConnectionMeta);
    return 1;
}

const luaL_Reg kEventFunctions[] = {
    { "connect", HostConnect },
    { nullptr, nullptr },
};

} // namespace

HostState& State()
{
    static HostState state;
    return state;
}

bool TakePendingEventError(lua_State* L)
{
    HostState& state = State();
    if (state.pendingEventError == LUA_NOREF)
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, state.pendingEventError);
    luaL_unref(L, LUA_REGISTRYINDEX, state.pendingEventError);
    state.pendingEventError = LUA_NOREF;
    return true;
}

void DisconnectAll(IUnknown* identity)
{
    auto& list = State().connections;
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

void OpenEvents(lua_State* L)
{
    luaL_newmetatable(L, kConnectionMeta);
    lua_pushcfunction(L, ConnectionIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ConnectionGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    luaL_setfuncs(L, kEventFunctions, 0);
}

} // namespace ce::host
