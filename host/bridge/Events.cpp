// host.connect: the script's handlers for an object's events, over the
// container's sinks (container/Events.h). Handlers run inside the object's
// call; an error a handler raises is caught there and raised in the script
// once the COM call that fired the event has returned.
#include "bridge/LuaHost.h"

#include "container/Events.h"

#include <cstdio>
#include <cstring>

namespace ce::host {

namespace {

std::string Folded(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Calls the script's handler (a table of functions by event name, or one
// function called with the name first), kept in the Lua registry.
class LuaHandler final : public EventHandler {
public:
    LuaHandler(lua_State* L, int handlers)
        : m_lua(L)
        , m_handlers(handlers)
    {
    }
    ~LuaHandler() override
    {
        if (State().lua)
            luaL_unref(m_lua, LUA_REGISTRYINDEX, m_handlers);
    }

    void Deliver(const std::string& name, DISPPARAMS* params) override
    {
        lua_State* L = m_lua;
        int top = lua_gettop(L);
        if (!lua_checkstack(L, 8))
            return;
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

private:
    struct Delivery {
        LuaHandler* handler;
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
        lua_rawgeti(L, LUA_REGISTRYINDEX, d->handler->m_handlers);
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

    static void FindByFoldedName(lua_State* L, const std::string& name)
    {
        std::string wanted = Folded(name);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            if (lua_type(L, -2) == LUA_TSTRING && Folded(lua_tostring(L, -2)) == wanted) {
                lua_remove(L, -2);
                return;
            }
            lua_pop(L, 1);
        }
        lua_pushnil(L);
    }

    lua_State* m_lua { nullptr };
    int m_handlers { LUA_NOREF };
};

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

struct ConnectionBox {
    std::shared_ptr<Connection> connection;
};

ConnectionBox* CheckConnection(lua_State* L, int idx)
{
    return static_cast<ConnectionBox*>(luaL_checkudata(L, idx, kConnectionMeta));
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
    if (connection)
        Disconnect(connection);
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
    HRESULT hr = FindEventSource(ref->unknown, &iid, &events, &point, &error.description);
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
    std::shared_ptr<Connection> connection;
    hr = Connect(IdentityOf(*ref), iid, events, point, std::make_shared<LuaHandler>(L, handlers), &connection);
    if (events)
        events->Release();
    if (FAILED(hr)) {
        PushError(L, CallError { hr, "the object refused the connection", "", "host.connect" });
        return -1;
    }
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
