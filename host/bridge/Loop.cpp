// The script's side of the message loop (container/Loop.h): host.pump,
// host.wait, host.sleep and host.time.
#include "bridge/LuaHost.h"

#include "container/Loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace ce::host {

namespace {

// A time in milliseconds: any number, so that a difference of host.time()
// values serves as well as an integer.
double CheckMilliseconds(lua_State* L, int idx)
{
    double ms = static_cast<double>(luaL_checknumber(L, idx));
    if (std::isnan(ms))
        luaL_argerror(L, idx, "time must be a number of milliseconds");
    return ms;
}

CE_LUA_FUNCTION(HostPump)
{
    double ms = lua_isnoneornil(L, 1) ? 0.0 : CheckMilliseconds(L, 1);
    if (ms < 0)
        return luaL_argerror(L, 1, "time must not be negative");
    if (ms == 0) {
        while (DispatchOne()) {
            if (TakePendingEventError(L))
                return -1;
        }
        return 0;
    }
    // The deadline is checked after every message, so that a queue that
    // never empties (a handler that posts again) still ends the pump.
    double deadline = NowMs() + ms;
    for (;;) {
        bool dispatched = DispatchOne();
        if (dispatched && TakePendingEventError(L))
            return -1;
        double left = deadline - NowMs();
        if (left <= 0)
            return 0;
        if (!dispatched)
            WaitForMessage(left);
    }
}

CE_LUA_FUNCTION(HostWait)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    double deadline = NowMs() + CheckMilliseconds(L, 2);
    for (;;) {
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK)
            return -1;
        bool done = lua_toboolean(L, -1);
        lua_pop(L, 1);
        if (done) {
            lua_pushboolean(L, true);
            return 1;
        }
        // The time-out holds even while messages keep coming.
        double left = deadline - NowMs();
        if (left <= 0) {
            lua_pushboolean(L, false);
            return 1;
        }
        if (DispatchOne()) {
            if (TakePendingEventError(L))
                return -1;
        } else {
            WaitForMessage(std::min(left, 10.0));
        }
    }
}

CE_LUA_FUNCTION(HostSleep)
{
    double ms = CheckMilliseconds(L, 1);
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
    return 0;
}

CE_LUA_FUNCTION(HostTime)
{
    lua_pushnumber(L, NowMs());
    return 1;
}

const luaL_Reg kLoopFunctions[] = {
    { "pump", HostPump },
    { "wait", HostWait },
    { "sleep", HostSleep },
    { "time", HostTime },
    { nullptr, nullptr },
};

} // namespace

void OpenLoop(lua_State* L)
{
    luaL_setfuncs(L, kLoopFunctions, 0);
}

} // namespace ce::host
