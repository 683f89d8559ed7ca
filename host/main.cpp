// ctlhost: the scriptable control container.
//
//     ctlhost SCRIPT.lua [ARGS...]   run a script (exit 0, or 1 on an uncaught error)
//     ctlhost - [ARGS...]            run the script read from standard input
//     ctlhost -i [SCRIPT [ARGS...]]  run the script, then an interactive prompt (prompt/Repl.h)
//     ctlhost --demo                 run examples/demo.lua
//     ctlhost --list                 list the registered controls
//     ctlhost --members PROGID       print the members of a control's type library with their help
//     ctlhost --doc [PROGID...]      print the reference of the controls (docs/controls.md) in Markdown
//     ctlhost --serve SCRIPT.lua [--port N] [ARGS...]
//                                    run a script, then serve its controls as a live page (page/Serve.h)
//
// Bad command-line use exits with 2.
#include "bridge/LuaHost.h"
#include "container/Container.h"
#include "container/Events.h"
#include "container/Servers.h"
#include "page/Serve.h"
#include "prompt/Inspect.h"
#include "prompt/Repl.h"
#include "prompt/TypeDoc.h"
#include "ui/HostUi.h"

#include "kernel/Kernel.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef CTLHOST_EXAMPLES_DIR
#define CTLHOST_EXAMPLES_DIR "examples"
#endif

namespace {

using namespace ce::host;

// The examples of this installation: share/ceplatform/examples beside its
// bin/ when installed, else those of the source tree it was built from.
std::string ExamplesDir()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::filesystem::path installed = exe.parent_path().parent_path() / "share" / "ceplatform" / "examples";
        if (std::filesystem::is_directory(installed, ec))
            return installed.string();
    }
    return CTLHOST_EXAMPLES_DIR;
}

// Set by --serve.
ServeOptions g_serve;

// Help asked for goes to stdout; after bad use, to stderr.
void Usage(std::FILE* out = stderr)
{
    std::fprintf(out,
        "usage: ctlhost SCRIPT.lua [ARGS...]   run a script (ARGS in the table arg)\n"
        "       ctlhost - [ARGS...]            run the script read from standard input\n"
        "       ctlhost -i [SCRIPT [ARGS...]]  run the script if given, then an interactive Lua prompt\n"
        "       ctlhost --demo                 run the bundled demo\n"
        "       ctlhost --list                 list the registered controls\n"
        "       ctlhost --members PROGID       print every member of a control's type library, with its help\n"
        "       ctlhost --doc [PROGID...]      print the controls' reference in Markdown (docs/controls.md)\n"
        "       ctlhost --serve SCRIPT.lua [--port N] [ARGS...]\n"
        "                                      run the script, then serve its controls as a page on 127.0.0.1\n"
        "       ctlhost --help                 this text\n"
        "Exit status: 0 done, 1 the script raised an error, 2 bad command-line use.\n"
        "The script interface: docs/host-api.md.\n");
}

// Keeps error tables (adding a traceback) and turns anything else into a
// message with a traceback.
int MessageHandler(lua_State* L)
{
    if (luaL_testudata(L, 1, kErrorMeta) || (lua_istable(L, 1) && lua_getmetatable(L, 1))) {
        if (lua_istable(L, 1)) {
            lua_settop(L, 1);
            luaL_traceback(L, L, nullptr, 1);
            lua_setfield(L, 1, "traceback");
            return 1;
        }
    }
    const char* message = lua_tostring(L, 1);
    if (!message) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            message = lua_tostring(L, -1);
        else
            message = lua_pushfstring(L, "(error value is a %s)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, message, 1);
    return 1;
}

void ReportError(lua_State* L)
{
    // The stack unless the script asked for none (host.traceback(false)).
    std::string traceback;
    if (TracebackSetting() != 0) {
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "traceback");
            traceback = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
        } else {
            std::string text = luaL_tolstring(L, -1, nullptr);
            lua_pop(L, 1);
            size_t stack = text.find("stack traceback:");
            if (stack != std::string::npos)
                traceback = text.substr(stack);
        }
    }
    std::string line = ErrorLine(L, -1);
    lua_pop(L, 1);
    if (traceback.empty())
        std::fprintf(stderr, "ctlhost: %s\n", line.c_str());
    else
        std::fprintf(stderr, "ctlhost: %s\n%s\n", line.c_str(), traceback.c_str());
}

void AddToPath(lua_State* L, const std::string& dir)
{
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "path");
    std::string path = dir + "/?.lua;" + dir + "/lib/?.lua;" + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
    lua_pop(L, 1);
    lua_pushstring(L, path.c_str());
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);
}

void OpenHost(lua_State* L)
{
    lua_newtable(L);
    OpenValues(L);
    OpenObjects(L);
    OpenEvents(L);
    OpenInspect(L);
    OpenConsole(L);
    OpenLoop(L);
    OpenEmbedding(L);
    OpenPersistence(L);
    OpenSerial(L);
    OpenServers(L);
    OpenUi(L);
    lua_setglobal(L, "host");
}

// script "" runs no script (ctlhost -i alone), "-" the one on standard input.
int RunScript(const std::string& script, int argc, char** argv, int firstArg, bool interactive = false)
{
    lua_State* L = luaL_newstate();
    if (!L) {
        std::fprintf(stderr, "ctlhost: cannot make a Lua state\n");
        return 1;
    }
    HostState& state = State();
    state.lua = L;
    Container().thread = GetCurrentThreadId();
    luaL_openlibs(L);
    OpenHost(L);
    std::error_code ec;
    bool fromFile = !script.empty() && script != "-";
    std::string dir = fromFile ? std::filesystem::absolute(script, ec).parent_path().string()
                               : std::filesystem::current_path(ec).string();
    AddToPath(L, dir);

    lua_createtable(L, argc - firstArg, 1);
    lua_pushstring(L, script.c_str());
    lua_rawseti(L, -2, 0);
    for (int i = firstArg; i < argc; ++i) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - firstArg + 1);
    }
    lua_setglobal(L, "arg");

    int status = 0;
    if (g_serve.enabled && !PrepareServe(L, g_serve))
        status = 1;
    lua_pushcfunction(L, MessageHandler);
    int handler = lua_gettop(L);
    if (script.empty() || status != 0) {
        // No script: straight to the prompt; or the page's side did not load.
    } else if (luaL_loadfilex(L, fromFile ? script.c_str() : nullptr, "t") != LUA_OK) {
        std::fprintf(stderr, "ctlhost: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        status = 1;
    } else if (lua_pcall(L, 0, 0, handler) != LUA_OK) {
        ReportError(L);
        status = 1;
    } else if (TakePendingEventError(L)) {
        ReportError(L);
        status = 1;
    }
    lua_settop(L, 0);
    if (g_serve.enabled && status == 0)
        status = RunServe(L);
    if (interactive) {
        // The prompt starts even after a failing script, to look at what it left.
        int replStatus = RunRepl(L, ReplHooks { MessageHandler });
        status = status ? status : replStatus;
        lua_settop(L, 0);
    }

    // Take every control off the form and let Lua release every value
    // before checking that nothing is left alive.
    DisconnectAll(nullptr);
    DestroyAllControls();
    if (TakePendingEventError(L)) {
        ReportError(L);
        status = 1;
    }
    state.lua = nullptr;
    lua_close(L);
    DestroyForm();
    CloseUi();
#ifndef NDEBUG
    CheckForLeaks();
#endif
    // Unloads the servers that allow it, so their detach runs while the
    // program still stands.
    CoFreeUnusedLibraries();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        Usage();
        return 2;
    }
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        Usage(stdout);
        return 0;
    }
    if (first == "--list") {
        if (argc != 2) {
            Usage();
            return 2;
        }
        RegisterServers();
        return ListControls();
    }
    if (first == "--members") {
        if (argc != 3) {
            Usage();
            return 2;
        }
        RegisterServers();
        int status = ListMembers(argv[2]);
        CoFreeUnusedLibraries();
        return status;
    }
    if (first == "--doc") {
        std::vector<std::string> controls(argv + 2, argv + argc);
        if (controls.empty())
            controls = ReferenceControls();
        RegisterServers();
        int status = WriteReference(controls, ExamplesDir());
        CoFreeUnusedLibraries();
        return status;
    }
    std::string script;
    int firstArg = 2;
    bool interactive = false;
    if (first == "-i") {
        interactive = true;
        if (argc == 2) {
            RegisterServers();
            return RunScript("", argc, argv, argc, true);
        }
        script = argv[2];
        firstArg = 3;
        if (script == "-") {
            std::fprintf(stderr, "ctlhost: -i reads its lines from standard input; give the script as a file\n");
            return 2;
        }
    } else if (first == "-") {
        RegisterServers();
        return RunScript("-", argc, argv, firstArg);
    } else if (first == "--serve") {
        // --serve SCRIPT.lua [--port N] [ARGS...] (--port may also come first)
        g_serve.enabled = true;
        int next = 2;
        std::string why;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                if (next >= argc) {
                    Usage();
                    return 2;
                }
                script = argv[next++];
            }
            if (next < argc && std::strcmp(argv[next], "--port") == 0
                && !ParsePortOption(argc, argv, &next, &g_serve, &why)) {
                std::fprintf(stderr, "ctlhost: %s\n", why.c_str());
                return 2;
            }
        }
        firstArg = next;
    } else if (first == "--demo") {
        if (argc != 2) {
            Usage();
            return 2;
        }
        script = ExamplesDir() + "/demo.lua";
    } else if (first.size() > 1 && first[0] == '-') {
        std::fprintf(stderr, "ctlhost: unknown option %s\n", first.c_str());
        Usage();
        return 2;
    } else {
        script = first;
    }
    // A script that cannot be read (missing, unreadable, a directory) is bad
    // use of the command line, not a failing script.
    std::error_code ec;
    if (::access(script.c_str(), R_OK) != 0 || std::filesystem::is_directory(script, ec)) {
        std::fprintf(stderr, "ctlhost: cannot read %s\n", script.c_str());
        return 2;
    }
    RegisterServers();
    if (!g_serve.enabled)
        return RunScript(script, argc, argv, firstArg, interactive);
    StartSignalWatch();
    int status = RunScript(script, argc, argv, firstArg, interactive);
    StopSignalWatch();
    return status;
}
