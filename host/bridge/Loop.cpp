// The script's side of the message loop (container/Loop.h): host.pump,
// host.wait, host.sleep and host.time, and their interruption (Ctrl-C at the
// prompt).
#include "bridge/LuaHost.h"

#include "container/Loop.h"
#include "container/Wakeup.h"

#include <algorithm>
#include <cmath>
#include <csignal>

namespace ce::host {

namespace {

volatile std::sig_atomic_t g_interrupt = 0;

// A time in milliseconds: any number, so that a difference of host.time()
// values serves as well as an integer.
double CheckMilliseconds(lua_State* L, int idx)
{
    double ms = static_cast<double>(luaL_checknumber(L, idx));
    if (std::isnan(ms))
        luaL_argerror(L, idx, "time must be a number of milliseconds");
    return ms;
}

// The error of an interrupted wait, as the prompt's Ctrl-C gives it.
int Interrupted(lua_State* L)
{
    luaL_where(L, 1);
    lua_pushliteral(L, "interrupted");
    lua_concat(L, 2);
    return -1;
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
            if (g_interrupt)
                return Interrupted(L);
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
        if (g_interrupt)
            return Interrupted(L);
        double left = deadline - NowMs();
        if (left <= 0)
            return 0;
        if (!dispatched)
            WaitForMessage(left);
    }
}

// host.wait(fn, timeout_ms [, {poll = ms | false}]): fn is checked after
// every message and, by default, every 10 ms; poll = false checks it after
// messages only, so the thread sleeps until a message or the deadline.
CE_LUA_FUNCTION(HostWait)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    double deadline = NowMs() + CheckMilliseconds(L, 2);
    double every = 10.0;
    if (!lua_isnoneornil(L, 3)) {
        luaL_checktype(L, 3, LUA_TTABLE);
        int type = lua_getfield(L, 3, "poll");
        if (type == LUA_TBOOLEAN && !lua_toboolean(L, -1)) {
            every = HUGE_VAL;
        } else if (type == LUA_TNUMBER) {
            every = lua_tonumber(L, -1);
            if (!(every > 0))
                return luaL_argerror(L, 3, "poll must be a time above 0 or false");
        } else if (type != LUA_TNIL) {
            return luaL_argerror(L, 3, "poll must be a number of milliseconds or false");
        }
        lua_pop(L, 1);
    }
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
        if (g_interrupt)
            return Interrupted(L);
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
            WaitForMessage(std::min(left, every));
        }
    }
}

CE_LUA_FUNCTION(HostSleep)
{
    double ms = CheckMilliseconds(L, 1);
    if (ms > 0 && SleepUnlessWoken(ms) && g_interrupt)
        return Interrupted(L);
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

void RequestInterrupt()
{
    g_interrupt = 1;
    WakeNow();
}

bool InterruptRequested()
{
    return g_interrupt != 0;
}

void ClearInterrupt()
{
    g_interrupt = 0;
    DrainWakeups();
}

void OpenLoop(lua_State* L)
{
    luaL_setfuncs(L, kLoopFunctions, 0);
}

} // namespace ce::host
