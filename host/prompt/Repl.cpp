// ctlhost -i: the interactive prompt (see Repl.h).
#include "prompt/Repl.h"

#include "bridge/LuaHost.h"
#include "container/Files.h"
#include "container/Loop.h"
#include "container/Wakeup.h"
#include "prompt/Complete.h"
#include "prompt/Inspect.h"

#include "user/User.h"

#include <editline/readline.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ce::host {

namespace {

constexpr const char* kPrompt = "> ";
constexpr const char* kMorePrompt = ">> ";
// What ends a word for completion: not '.' and ':', so that "s.Rec" is
// completed as a whole.
constexpr const char* kWordBreaks = " \t\n\"\\'`@$><=;|&{(+-*/%^~#,[]";

volatile std::sig_atomic_t g_interrupted = 0;
lua_State* volatile g_running = nullptr;

// Stops running Lua code at the next call, return or count of instructions
// after Ctrl-C, as the stand-alone interpreter does.
void StopHook(lua_State* L, lua_Debug*)
{
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted");
}

void OnInterrupt(int)
{
    g_interrupted = 1;
    // host.pump, host.wait and host.sleep end at once; Lua code stops at
    // its next step.
    RequestInterrupt();
    if (lua_State* L = g_running)
        lua_sethook(L, StopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

// Waits for standard input or a message, whichever comes first.
void WaitForInputOrMessage()
{
    WakeOnReadable(STDIN_FILENO);
    if (!Readable(STDIN_FILENO) && !MessageWaiting() && !g_interrupted)
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
}

// "exit", "quit", "exit()" or "quit()" alone on a line, while no global of
// that name says otherwise.
bool IsExit(lua_State* L, const std::string& line)
{
    size_t first = line.find_first_not_of(" \t");
    size_t last = line.find_last_not_of(" \t;");
    if (first == std::string::npos)
        return false;
    std::string word = line.substr(first, last - first + 1);
    if (word != "exit" && word != "quit" && word != "exit()" && word != "quit()")
        return false;
    std::string global = word.substr(0, 4);
    lua_getglobal(L, global.c_str());
    bool taken = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return !taken;
}

// True when the chunk failed only because its text ended too early.
bool Incomplete(lua_State* L, int status)
{
    if (status != LUA_ERRSYNTAX)
        return false;
    size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    static const char kEof[] = "<eof>";
    const size_t eofLength = sizeof kEof - 1;
    return message && length >= eofLength && std::strcmp(message + length - eofLength, kEof) == 0;
}

class Repl {
public:
    Repl(lua_State* L, const ReplHooks& hooks, bool terminal)
        : m_lua(L)
        , m_hooks(hooks)
        , m_terminal(terminal)
    {
    }

    int Run();

    // Called for every complete line of input.
    void Line(const std::string& line);
    // Runs the form's messages, so that events arrive while nobody types.
    void Pump();
    // The same while a line is being typed: what the handlers print goes
    // above the line, which is then drawn again as it was.
    void PumpAboveLine();

    bool m_ended { false };
    // Ended by exit or quit: what follows is not run.
    bool m_exited { false };
    bool m_cancel { false };

private:
    void PrintResults(int first);
    void Fail();
    void ReadPiped();
    static char** Complete(const char* text, int start, int end);
    void ReadTerminal();
    std::string HistoryPath() const;

    lua_State* m_lua;
    ReplHooks m_hooks;
    bool m_terminal;
    std::string m_pending;
    std::string m_piped;
    bool m_failed { false };
};

Repl* g_repl = nullptr;

// One line on stderr for the error value on the stack top (popped): the
// stack only after host.traceback(true); "did you mean" for an unknown name.
void Repl::Fail()
{
    m_failed = true;
    lua_State* L = m_lua;
    std::string traceback;
    if (TracebackSetting() == 1) {
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "traceback");
            traceback = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
        } else if (const char* text = lua_tostring(L, -1)) {
            const char* stack = std::strstr(text, "stack traceback:");
            traceback = stack ? stack : "";
        }
    }
    std::string line = ErrorLine(L, -1);
    lua_pop(L, 1);
    if (line.find("did you mean") == std::string::npos)
        line += SuggestForMessage(L, line);
    std::fprintf(stderr, "ctlhost: %s\n", line.c_str());
    if (!traceback.empty())
        std::fprintf(stderr, "%s\n", traceback.c_str());
}

void Repl::Line(const std::string& line)
{
    lua_State* L = m_lua;
    if (m_pending.empty() && IsExit(L, line)) {
        m_ended = m_exited = true;
        return;
    }
    m_pending += line;
    int top = lua_gettop(L);
    // An expression first, so that its values are printed; then the text
    // as statements.
    std::string expression = "return " + m_pending + ";";
    int status = luaL_loadbuffer(L, expression.data(), expression.size(), "=stdin");
    if (status != LUA_OK) {
        lua_pop(L, 1);
        // An expression cut short ("1 +") waits for its end too: without
        // the ';' its error is at <eof>.
        std::string open = "return " + m_pending;
        bool openExpression = Incomplete(L, luaL_loadbuffer(L, open.data(), open.size(), "=stdin"));
        lua_pop(L, 1);
        status = luaL_loadbuffer(L, m_pending.data(), m_pending.size(), "=stdin");
        if (Incomplete(L, status) || (status == LUA_ERRSYNTAX && openExpression)) {
            lua_pop(L, 1);
            m_pending += "\n";
            return;
        }
    }
    m_pending.clear();
    if (status != LUA_OK) {
        std::fprintf(stderr, "ctlhost: %s\n", lua_tostring(L, -1));
        lua_settop(L, top);
        m_failed = true;
        return;
    }
    lua_pushcfunction(L, m_hooks.messageHandler);
    lua_insert(L, -2);
    int handler = lua_gettop(L) - 1;
    g_interrupted = 0;
    ClearInterrupt();
    g_running = L;
    status = lua_pcall(L, 0, LUA_MULTRET, handler);
    g_running = nullptr;
    lua_sethook(L, nullptr, 0, 0);
    g_interrupted = 0; // a Ctrl-C that stopped the chunk is spent
    ClearInterrupt();
    if (status != LUA_OK)
        Fail();
    else
        PrintResults(handler + 1);
    lua_settop(L, top);
    if (TakePendingEventError(L))
        Fail();
    std::fflush(stdout);
}

void Repl::PrintResults(int first)
{
    lua_State* L = m_lua;
    int last = lua_gettop(L);
    if (last < first)
        return;
    std::string text;
    for (int i = first; i <= last; ++i) {
        if (i > first)
            text += "\t";
        // Tables and objects that describe themselves print that way;
        // strings print as they are.
        if (lua_type(L, i) == LUA_TSTRING) {
            size_t n = 0;
            const char* s = lua_tolstring(L, i, &n);
            text.append(s, n);
        } else {
            text += FormatValue(L, i);
        }
    }
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void Repl::Pump()
{
    lua_State* L = m_lua;
    int top = lua_gettop(L);
    lua_pushcfunction(L, m_hooks.messageHandler);
    lua_getglobal(L, "host");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "pump");
        lua_remove(L, -2);
        if (lua_isfunction(L, -1) && lua_pcall(L, 0, 0, top + 1) != LUA_OK)
            Fail();
    }
    lua_settop(L, top);
    std::fflush(stdout);
}

void Repl::PumpAboveLine()
{
    // The line is taken off the screen, the handlers print, and the prompt
    // with the line as it was comes back below what they printed.
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    Pump();
    rl_forced_update_display();
}

std::string Repl::HistoryPath() const
{
    if (const char* own = std::getenv("CTLHOST_HISTORY"))
        return own;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::string(state) + "/ctlhost_history";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.ctlhost_history";
    return {};
}

// A history file the prompt may read and replace: none yet, or a regular
// file of this user's. A link (which could name any file of the user's, to
// be overwritten) or a file of someone else's is refused.
bool UsableHistory(const std::string& path, std::string* why)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || (*why = std::strerror(errno), false);
    if (S_ISLNK(st.st_mode))
        *why = "it is a symbolic link";
    else if (!S_ISREG(st.st_mode))
        *why = "it is not a regular file";
    else if (st.st_uid != ::geteuid())
        *why = "it belongs to another user";
    else
        return true;
    return false;
}

// libedit reads and writes history by file name; it is given the name of a
// descriptor of ours, so the file it opens is the one checked.
std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

void ReadHistory(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        read_history(DescriptorPath(fd).c_str());
    ::close(fd);
}

// The history goes to a new file beside `path` (mkstemp: never a name
// someone else made, never through a link), readable by the user alone,
// which is then renamed over `path`: a link planted there is replaced, the
// file it names left as it was.
bool WriteHistory(const std::string& path, std::string* why)
{
    return ReplaceFile(path, 0600,
        [](int fd) { return write_history(DescriptorPath(fd).c_str()) == 0 && ::fsync(fd) == 0; }, why);
}

// libedit asks this for every key: it waits for one, running the message
// loop meanwhile. Ctrl-C at the prompt ends the line being typed, which
// is then dropped.
int GetKey(FILE*)
{
    for (;;) {
        if (g_interrupted) {
            g_interrupted = 0;
            ClearInterrupt();
            g_repl->m_cancel = true;
            std::fputs("^C", stdout);
            return '\n';
        }
        // The keys and the messages are waited for together: nothing runs
        // while nothing happens.
        if (!Readable(STDIN_FILENO)) {
            if (MessageWaiting()) {
                if (rl_end > 0 || rl_point > 0)
                    g_repl->PumpAboveLine();
                else
                    g_repl->Pump();
            } else {
                WaitForInputOrMessage();
            }
            continue;
        }
        unsigned char c = 0;
        ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 1)
            return c;
        if (got < 0 && errno == EINTR)
            continue;
        return EOF;
    }
}

void Repl::ReadTerminal()
{
    std::string history = HistoryPath();
    std::string why;
    if (!history.empty() && !UsableHistory(history, &why)) {
        std::fprintf(stderr, "ctlhost: not using the history file %s: %s\n", history.c_str(), why.c_str());
        history.clear();
    }
    rl_getc_function = GetKey;
    rl_readline_name = "ctlhost";
    rl_basic_word_break_characters = kWordBreaks;
    rl_attempted_completion_function = Complete;
    using_history();
    stifle_history(1000);
    if (!history.empty())
        ReadHistory(history);
    while (!m_ended) {
        char* line = readline(m_pending.empty() ? kPrompt : kMorePrompt);
        if (!line) {
            m_ended = true;
            break;
        }
        std::string text(line);
        std::free(line);
        if (m_cancel) {
            m_cancel = false;
            m_pending.clear();
            std::fputs("\n", stdout);
            continue;
        }
        if (text.find_first_not_of(" \t") != std::string::npos)
            add_history(text.c_str());
        Line(text);
    }
    std::fputs("\n", stdout);
    if (!history.empty() && !WriteHistory(history, &why))
        std::fprintf(stderr, "ctlhost: the history was not saved: %s\n", why.c_str());
}

void Repl::ReadPiped()
{
    char buffer[4096];
    while (!m_ended) {
        if (!Readable(STDIN_FILENO)) {
            if (MessageWaiting())
                Pump();
            else
                WaitForInputOrMessage();
            continue;
        }
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            m_ended = true;
            break;
        }
        m_piped.append(buffer, static_cast<size_t>(got));
        size_t newline;
        while (!m_ended && (newline = m_piped.find('\n')) != std::string::npos) {
            std::string line = m_piped.substr(0, newline);
            m_piped.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            Line(line);
            Pump();
        }
    }
    if (!m_piped.empty() && !m_exited) {
        std::string line;
        line.swap(m_piped);
        Line(line);
    }
    if (!m_pending.empty()) {
        // The input ended inside a statement: say what is missing.
        std::string text;
        text.swap(m_pending);
        lua_State* L = m_lua;
        if (luaL_loadbuffer(L, text.data(), text.size(), "=stdin") != LUA_OK)
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        m_failed = true;
    }
}

// The completions of the word before the cursor (its whole name path).
std::vector<std::string> g_completions;

char* NextCompletion(const char*, int state)
{
    static size_t next = 0;
    if (state == 0)
        next = 0;
    if (next >= g_completions.size())
        return nullptr;
    return ::strdup(g_completions[next++].c_str());
}

char** Repl::Complete(const char* text, int, int)
{
    rl_attempted_completion_over = 1; // names, never file names
    g_completions = Completions(g_repl->m_lua, text);
    if (g_completions.empty())
        return nullptr;
    // After a name with nothing more to add, no space: "." or "(" follows.
    rl_completion_append_character = '\0';
    return rl_completion_matches(text, NextCompletion);
}

int Repl::Run()
{
    PrepareWakeups();
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    if (m_terminal) {
        std::printf("ctlhost %s: host.members(obj), host.dump(obj), host.log_events(obj); Tab completes; "
                    "exit or Ctrl-D ends\n",
            LUA_RELEASE);
        std::fflush(stdout);
        ReadTerminal();
    } else {
        ReadPiped();
    }
    sigaction(SIGINT, &previous, nullptr);
    StopWaking(STDIN_FILENO);
    std::fflush(stdout);
    return (!m_terminal && m_failed) ? 1 : 0;
}

} // namespace

int RunRepl(lua_State* L, const ReplHooks& hooks)
{
    Repl repl(L, hooks, ::isatty(STDIN_FILENO) == 1);
    g_repl = &repl;
    int status = repl.Run();
    g_repl = nullptr;
    return status;
}

} // namespace ce::host
