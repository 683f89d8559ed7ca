// ctlhost --serve: the command-line option, the signal watch, the members of
// an object from its type information, and the functions the page's Lua
// side (web/serve.lua, built in) uses to reach the web server.
#include "bridge/LuaHost.h"
#include "container/Utf.h"
#include "page/Serve.h"
#include "page/ServeServer.h"
#include "page/TypeMembers.h"

#include "kernel/Kernel.h"
#include "user/User.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace ce::host {

// Built from host/page/web/ (see host/CMakeLists.txt).
extern const char kWebServeLua[];
extern const char kWebPageHtml[];
extern const char kWebPageCss[];
extern const char kWebPageJs[];
extern const char kWebObjectsLua[];
extern const char kWebGridJs[];

namespace {

std::atomic<bool> g_stopRequested { false };
std::atomic<bool> g_serving { false };
std::atomic<DWORD> g_scriptThread { 0 };
// Never destroyed: os.exit ends the program while it still waits.
std::thread* g_signalThread = nullptr;
int g_module = LUA_NOREF;
ServeOptions g_options;

// The server from PrepareServe on. The script's thread makes and ends it;
// the signal thread and the exit handler stop it under g_serveMutex, which
// also guards g_loopEnded.
std::mutex g_serveMutex;
std::condition_variable g_loopDone;
WebServer* g_server = nullptr;
bool g_loopEnded = false;

// The folder of this run's drawings (web.tempdir), empty until made; guarded
// by g_serveMutex.
std::string g_drawings;

// Removes the drawings' folder with what the page wrote in it; every way
// the serving ends comes here, an interrupted handler and os.exit too.
// Call with g_serveMutex held.
void RemoveDrawings()
{
    if (g_drawings.empty())
        return;
    if (DIR* dir = opendir(g_drawings.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlinkat(dirfd(dir), entry->d_name, 0);
        }
        closedir(dir);
    }
    rmdir(g_drawings.c_str());
    g_drawings.clear();
}

// How long a signal waits for the script's thread to leave the serve loop
// before the program ends without it.
constexpr auto kSignalGrace = std::chrono::milliseconds(500);

void Say(const std::string& text)
{
    // Not through stdio: the script's thread may hold its lock forever.
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    (void)n;
}

void WatchSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (signal == SIGUSR1)
            return;
        if (!g_serving.load()) {
            // While the script still runs, a signal ends the program as it
            // would without --serve (the console's modes back first).
            RestoreConsole();
            std::_Exit(128 + signal);
        }
        g_stopRequested = true;
        PostThreadMessage(g_scriptThread.load(), WM_NULL, 0, 0);
        std::unique_lock lock(g_serveMutex);
        if (g_loopDone.wait_for(lock, kSignalGrace, [] { return g_loopEnded; }))
            continue;
        // The script's thread is in a handler that does not return: the
        // requests waiting for it are answered, and the program ends
        // without it (what it holds is the system's to clean up).
        Say(std::string("ctlhost: --serve: ") + (signal == SIGINT ? "interrupted" : "terminated")
            + " while the script's thread was busy in a handler that did not return; ending without it\n");
        if (g_server)
            g_server->Stop("ctlhost stopped: a handler of the script did not return");
        RemoveDrawings();
        RestoreConsole();
        _exit(128 + signal);
    }
}

// os.exit while serving: the pages' requests are answered before the end.
void StopServingAtExit()
{
    std::lock_guard lock(g_serveMutex);
    if (g_server)
        g_server->Stop("ctlhost is ending: the script called os.exit");
    RemoveDrawings();
}


// web.wait([ms]): waits until a message arrives for the thread, a request
// is queued or ms pass (without ms, as long as it takes: every request and
// the stop post a message).
CE_LUA_FUNCTION(WebWait)
{
    DWORD ms = lua_isnoneornil(L, 1) ? INFINITE : static_cast<DWORD>(std::max<lua_Integer>(0, luaL_checkinteger(L, 1)));
    if (!g_stopRequested.load() && !(g_server && g_server->HasRequest()))
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    return 0;
}

// web.take(): the next request as {id=, kind=, params = {...}}, or nil.
CE_LUA_FUNCTION(WebTake)
{
    WebRequest request;
    if (!g_server || !g_server->Take(&request)) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 3);
    lua_pushinteger(L, static_cast<lua_Integer>(request.id));
    lua_setfield(L, -2, "id");
    lua_pushstring(L, request.kind.c_str());
    lua_setfield(L, -2, "kind");
    lua_createtable(L, 0, static_cast<int>(request.params.size()));
    for (const auto& [name, value] : request.params) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setfield(L, -2, name.c_str());
    }
    lua_setfield(L, -2, "params");
    return 1;
}

// web.answer(id, status, content_type, body)
CE_LUA_FUNCTION(WebAnswer)
{
    auto id = static_cast<std::uint64_t>(luaL_checkinteger(L, 1));
    int status = static_cast<int>(luaL_checkinteger(L, 2));
    std::string type = luaL_checkstring(L, 3);
    size_t length = 0;
    const char* body = luaL_checklstring(L, 4, &length);
    if (g_server)
        g_server->Answer(id, status, type, std::string(body, length));
    return 0;
}

// web.push(text): a frame for every connected page.
CE_LUA_FUNCTION(WebPush)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    if (g_server)
        g_server->Broadcast(std::string(text, length));
    return 0;
}

CE_LUA_FUNCTION(WebStopping)
{
    lua_pushboolean(L, g_stopRequested.load());
    return 1;
}

// web.wall(): milliseconds since the epoch (as the browser's clock counts).
CE_LUA_FUNCTION(WebWall)
{
    using namespace std::chrono;
    lua_pushnumber(L, duration<double, std::milli>(system_clock::now().time_since_epoch()).count());
    return 1;
}

// web.tempdir(): a folder of this run for the drawings, made on first use.
CE_LUA_FUNCTION(WebTempDir)
{
    std::lock_guard lock(g_serveMutex);
    if (g_drawings.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ctlhost-serve-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return luaL_error(L, "cannot make a temporary folder: %s", std::strerror(errno));
        g_drawings = pattern;
    }
    lua_pushstring(L, g_drawings.c_str());
    return 1;
}

const luaL_Reg kWebFunctions[] = {
    { "wait", WebWait },
    { "take", WebTake },
    { "answer", WebAnswer },
    { "push", WebPush },
    { "stopping", WebStopping },
    { "wall", WebWall },
    { "tempdir", WebTempDir },
    { nullptr, nullptr },
};

std::string PageDocument()
{
    std::string page = kWebPageHtml;
    auto put = [&](const std::string& marker, const char* text) {
        size_t at = page.find(marker);
        if (at != std::string::npos)
            page.replace(at, marker.size(), text);
    };
    put("/*PAGE_CSS*/", kWebPageCss);
    put("/*PAGE_JS*/", kWebPageJs);
    put("/*GRID_JS*/", kWebGridJs);
    return page;
}

} // namespace

bool ParsePortOption(int argc, char** argv, int* next, ServeOptions* options, std::string* why)
{
    if (*next + 1 >= argc) {
        *why = "--port needs a number";
        return false;
    }
    const char* text = argv[*next + 1];
    char* end = nullptr;
    errno = 0;
    long port = std::strtol(text, &end, 10);
    if (errno != 0 || !*text || *end || port < 0 || port > 65535) {
        *why = std::string("bad port ") + text;
        return false;
    }
    options->port = static_cast<int>(port);
    *next += 2;
    return true;
}

void StartSignalWatch()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_signalThread = new std::thread(WatchSignals);
}

bool PrepareServe(lua_State* L, const ServeOptions& options)
{
    g_options = options;
    g_scriptThread = GetCurrentThreadId();
    // The port is taken before the script runs, so that a port in use is
    // said at once and not after the script's work.
    auto server = std::make_unique<WebServer>();
    std::string why;
    if (!server->Listen(options.port, &why)) {
        std::fprintf(stderr, "ctlhost: --serve: %s\n", why.c_str());
        return false;
    }
    // objects.lua and then serve.lua, each given the server's functions;
    // serve.lua also gets what objects.lua returns.
    lua_newtable(L);
    luaL_setfuncs(L, kWebFunctions, 0);
    AddTypeFunctions(L);
    int functions = lua_gettop(L);
    bool loaded = luaL_loadbuffer(L, kWebObjectsLua, std::strlen(kWebObjectsLua), "=objects.lua") == LUA_OK;
    if (loaded) {
        lua_pushvalue(L, functions);
        loaded = lua_pcall(L, 1, 1, 0) == LUA_OK
            && luaL_loadbuffer(L, kWebServeLua, std::strlen(kWebServeLua), "=serve.lua") == LUA_OK;
    }
    if (!loaded) {
        std::fprintf(stderr, "ctlhost: %s\n", lua_tostring(L, -1));
        lua_settop(L, functions - 1);
        return false;
    }
    // The stack holds functions, objects, serve: serve(functions, objects).
    lua_insert(L, functions);
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
        std::fprintf(stderr, "ctlhost: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    g_module = luaL_ref(L, LUA_REGISTRYINDEX);
    {
        std::lock_guard lock(g_serveMutex);
        g_server = server.release();
    }
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(StopServingAtExit);
    }
    return true;
}

int RunServe(lua_State* L)
{
    int status = 0;
    WebServer* server = g_server;
    std::string why;
    if (!server) {
        status = 1;
    } else if (!server->Start(PageDocument(), g_scriptThread.load(), &why)) {
        std::fprintf(stderr, "ctlhost: --serve: %s\n", why.c_str());
        status = 1;
    } else {
        g_serving = true;
        std::printf("serving http://127.0.0.1:%d/?token=%s\n", server->Port(), server->Token().c_str());
        std::fflush(stdout);
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_module);
        lua_getfield(L, -1, "run");
        lua_remove(L, -2);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::fprintf(stderr, "ctlhost: --serve: %s\n", luaL_tolstring(L, -1, nullptr));
            lua_pop(L, 2);
            status = 1;
        }
    }
    {
        std::lock_guard lock(g_serveMutex);
        g_loopEnded = true;
        g_serving = false;
        g_loopDone.notify_all();
    }
    if (server)
        server->Stop();
    {
        std::lock_guard lock(g_serveMutex);
        g_server = nullptr;
        RemoveDrawings();
    }
    delete server;
    luaL_unref(L, LUA_REGISTRYINDEX, g_module);
    g_module = LUA_NOREF;
    return status;
}

void StopSignalWatch()
{
    if (g_signalThread && g_signalThread->joinable()) {
        pthread_kill(g_signalThread->native_handle(), SIGUSR1);
        g_signalThread->join();
    }
    delete g_signalThread;
    g_signalThread = nullptr;
}

} // namespace ce::host
