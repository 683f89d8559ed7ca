// The form thread's message loop as the script drives it: host.pump,
// host.wait, host.sleep and host.time.
#include "LuaHost.h"

#include "kernel/Kernel.h"
#include "user/User.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ce::host {

namespace {

// The clock is monotonic, so deadlines built from it do not move when the system time is set. The
// value means something only as a difference between two calls.
double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Dispatches one waiting message; false when the queue is empty.
bool DispatchOne()
{
    MSG msg {};
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    // A quit message is taken off the queue and counted as handled, so the loops below carry on
    // past it.
    if (msg.message == WM_QUIT)
        return true;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    return true;
}

void WaitForMessage(double ms)
{
    if (ms <= 0)
        return;
    // The cast drops fractions: 0.4 ms would become 0 and make the caller spin, so the wait is at
    // least 1 ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::max(1.0, ms)), QS_ALLINPUT);
}

CE_LUA_FUNCTION(HostPump)
{
    lua_Integer ms = luaL_optinteger(L, 1, 0);
    if (ms < 0)
        return luaL_argerror(L, 1, "time must not be negative");
    if (ms == 0) {
        while (DispatchOne()) {
            if (TakePendingEventError(L))
                return -1;
        }
        return 0;
    }
    double deadline = NowMs() + static_cast<double>(ms);
    for (;;) {
        // The queue is emptied before the deadline is looked at, so messages already waiting are
        // still dispatched when time is up.
        while (DispatchOne()) {
            if (TakePendingEventError(L))
                return -1;
        }
        double left = deadline - NowMs();
        if (left <= 0)
            return 0;
        WaitForMessage(left);
    }
}

CE_LUA_FUNCTION(HostWait)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_Number timeout = luaL_checknumber(L, 2);
    double deadline = NowMs() + timeout;
    for (;;) {
        // lua_pcall consumes the function it calls, so each round needs a fresh copy.
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK)
            return -1;
        bool done = lua_toboolean(L, -1);
        lua_pop(L, 1);
        if (done) {
            lua_pushboolean(L, true);
            return 1;
        }
        if (DispatchOne()) {
            if (TakePendingEventError(L))
                return -1;
            // The condition is tested again after each message, and a timeout is reported only
            // once the queue is empty.
            continue;
        }
        double left = deadline - NowMs();
        if (left <= 0) {
            lua_pushboolean(L, false);
            return 1;
        }
        // The condition can turn true without a message arriving, so it is polled at least about
        // every 10 ms.
        WaitForMessage(std::min(left, 10.0));
    }
}

CE_LUA_FUNCTION(HostSleep)
{
    lua_Integer ms = luaL_checkinteger(L, 1);
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
