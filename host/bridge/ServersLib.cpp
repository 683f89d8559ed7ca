// The script's side of the servers (container/Servers.h): host.can_unload,
// and the exit-time leak check.
#include "bridge/LuaHost.h"

#include "container/Container.h"
#include "container/Servers.h"
#include "container/Utf.h"

#include <cstdio>

namespace ce::host {

// Reports COM objects that outlive their use. CheckForLeaks looks at the live counts of the host
// and the container and then asks the loaded server libraries whether they could unload; it prints
// every finding to stderr before returning false, and returns true when there was none.
// HostCanUnload puts the same unload question to one library picked by name. Neither loads a
// library in order to ask.
bool CheckForLeaks()
{
    bool clean = true;
    HostState& state = State();
    ContainerState& container = Container();
    auto say = [&](const std::string& what) {
        std::fprintf(stderr, "ctlhost: leak check: %s\n", what.c_str());
        clean = false;
    };
    if (state.liveObjects.load())
        say(std::to_string(state.liveObjects.load()) + " object value(s) still hold references");
    if (!container.controls.empty())
        say(std::to_string(container.controls.size()) + " control(s) still on the form");
    if (container.liveEmbedded.load())
        say(std::to_string(container.liveEmbedded.load()) + " embedded control record(s) still alive");
    if (container.sitesStillHeld.load())
        say(std::to_string(container.sitesStillHeld.load()) + " control site(s) kept by a control after it was closed");
    if (container.liveSinks.load())
        say(std::to_string(container.liveSinks.load()) + " event sink(s) still referenced by an object");
    for (const auto& server : KnownServers()) {
        std::u16string wide = Utf8ToUtf16(server.path);
        // Finds a module that is already loaded and adds no reference, so the check doesn't
        // disturb what it measures. A server that isn't loaded is skipped.
        HMODULE library = GetModuleHandle(wide.c_str());
        if (!library)
            continue;
        using Entry = HRESULT (*)();
        auto canUnload = reinterpret_cast<Entry>(GetProcAddress(library, "DllCanUnloadNow"));
        if (canUnload && canUnload() != S_OK)
            say("DllCanUnloadNow of " + server.path + " is not S_OK: objects of it are still alive");
    }
    return clean;
}

namespace {

CE_LUA_FUNCTION(HostCanUnload)
{
    const char* name = luaL_checkstring(L, 1);
    const ServerLibrary* found = nullptr;
    for (const auto& server : KnownServers()) {
        if (server.name == name)
            found = &server;
    }
    if (!found) {
        PushError(L, CallError { E_INVALIDARG, std::string("no deliverable named ") + name, "", "host.can_unload" });
        return -1;
    }
    // A library that isn't loaded counts as S_OK, while a loaded one without the export gives
    // E_NOTIMPL.
    HRESULT hr = S_OK;
    {
        std::u16string wide = Utf8ToUtf16(found->path);
        HMODULE library = GetModuleHandle(wide.c_str());
        if (library) {
            using Entry = HRESULT (*)();
            auto canUnload = reinterpret_cast<Entry>(GetProcAddress(library, "DllCanUnloadNow"));
            hr = canUnload ? canUnload() : E_NOTIMPL;
        }
    }
    // Going through uint32_t keeps failure codes positive: E_NOTIMPL arrives as 0x80004001, not as
    // a negative number.
    lua_pushinteger(L, static_cast<lua_Integer>(static_cast<uint32_t>(hr)));
    return 1;
}

const luaL_Reg kServerFunctions[] = {
    { "can_unload", HostCanUnload },
    { nullptr, nullptr },
};

} // namespace

// Expects the host table on top of the stack.
void OpenServers(lua_State* L)
{
    luaL_setfuncs(L, kServerFunctions, 0);
}

} // namespace ce::host
