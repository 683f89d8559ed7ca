// host.console: the user's own terminal (standard input) for scripts that
// are terminal programs. raw() turns off line editing, echo and the keys
// the terminal would act on itself (Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-Q), so
// every key reaches the script as its byte; output processing stays as it
// was. The saved modes come back on restore(), at every exit of the program
// (also os.exit and an uncaught error) and on every signal that ends or
// stops it (every signal whose default action ends the process, SIGPIPE of
// a closed output among them, the real-time ones too): the handler puts the
// modes back, then lets the signal act as it would have (a stop puts raw
// mode back on continuing). A signal the program ignores stays ignored.
#include "bridge/LuaHost.h"

#include "container/Loop.h"
#include "container/Wakeup.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace ce::host {

namespace {

// Written before the handlers are installed, read by them. g_isRaw is set
// once the modes are saved, and read by the signal handlers and by
// --serve's signal thread: an atomic, lock-free so that a handler may use
// it, which also orders the modes before it for that thread.
termios g_saved {};
termios g_raw {};
std::atomic<int> g_isRaw { 0 };
static_assert(std::atomic<int>::is_always_lock_free);
bool g_atExit = false;

// The signals whose default action ends the process (and may dump core),
// but SIGKILL, which cannot be caught; the real-time ones are added at run
// time (their range is known then).
constexpr int kEndingSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
    SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
    SIGSYS };
struct sigaction g_previous[NSIG] {};
// Which signals carry our handler now.
bool g_installed[NSIG] {};

std::vector<int> EndingSignals()
{
    std::vector<int> all(std::begin(kEndingSignals), std::end(kEndingSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        all.push_back(signal);
    return all;
}

void PutBack()
{
    if (g_isRaw.exchange(0))
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void OnEndingSignal(int signal)
{
    int saved = errno;
    PutBack();
    // Act as the signal would have without us: the previous disposition,
    // raised again once this handler returns (it is blocked until then).
    ::sigaction(signal, &g_previous[signal], nullptr);
    ::raise(signal);
    errno = saved;
}

void OnStop(int)
{
    int saved = errno;
    bool wasRaw = g_isRaw;
    PutBack();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTSTP, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(SIGTSTP);
    // Continued: raw again, and this handler again.
    if (wasRaw && ::tcsetattr(STDIN_FILENO, TCSANOW, &g_raw) == 0)
        g_isRaw = 1;
    struct sigaction again {};
    again.sa_handler = OnStop;
    sigemptyset(&again.sa_mask);
    ::sigaction(SIGTSTP, &again, nullptr);
    errno = saved;
}

void InstallHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : EndingSignals()) {
        struct sigaction current {};
        // A signal the program ignores (SIGPIPE or SIGHUP as its parent
        // left them, say) ends nothing: it keeps being ignored.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        g_installed[signal] = ::sigaction(signal, &action, &g_previous[signal]) == 0;
    }
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &g_previous[SIGTSTP]);
}

void RemoveHandlers()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (g_installed[signal])
            ::sigaction(signal, &g_previous[signal], nullptr);
        g_installed[signal] = false;
    }
    ::sigaction(SIGTSTP, &g_previous[SIGTSTP], nullptr);
}

void RestoreAtExit()
{
    PutBack();
}

} // namespace

void RestoreConsole()
{
    PutBack();
}

namespace {

int ConsoleIsTerminal(lua_State* L)
{
    lua_pushboolean(L, ::isatty(STDIN_FILENO) == 1);
    return 1;
}

// host.console.raw(): true when standard input is a terminal, now raw;
// false (nothing changed) otherwise.
int ConsoleRaw(lua_State* L)
{
    if (g_isRaw) {
        lua_pushboolean(L, true);
        return 1;
    }
    termios current {};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &current) != 0) {
        lua_pushboolean(L, false);
        return 1;
    }
    termios raw = current;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_saved = current;
    g_raw = raw;
    if (!g_atExit) {
        std::atexit(RestoreAtExit);
        g_atExit = true;
    }
    InstallHandlers();
    g_isRaw = 1;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
        g_isRaw = 0;
        RemoveHandlers();
        return luaL_error(L, "host.console.raw: cannot set the terminal's modes (errno %d)", errno);
    }
    lua_pushboolean(L, true);
    return 1;
}

int ConsoleRestore(lua_State*)
{
    if (g_isRaw) {
        PutBack();
        RemoveHandlers();
    }
    return 0;
}

// host.console.read([timeout_ms]): the bytes standard input holds (up to
// 4096), waiting at most timeout_ms (default 0) for the first; "" when none
// came, nil at the end of input.
int ConsoleRead(lua_State* L)
{
    double ms = luaL_optnumber(L, 1, 0);
    if (ms != ms || ms < 0)
        return luaL_argerror(L, 1, "time must be a number of milliseconds, not negative");
    pollfd fd { STDIN_FILENO, POLLIN, 0 };
    int ready = ::poll(&fd, 1, ms > 2e9 ? -1 : static_cast<int>(ms + 0.999));
    if (ready < 0 && errno == EINTR) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (ready <= 0) {
        if (ready < 0)
            return luaL_error(L, "host.console.read: poll failed (errno %d)", errno);
        lua_pushliteral(L, "");
        return 1;
    }
    char buffer[4096];
    ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (got <= 0) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, buffer, static_cast<size_t>(got));
    return 1;
}

// host.console.wait([timeout_ms]): waits until standard input holds bytes
// (or has ended) or a message arrives for the form's thread, at most
// timeout_ms (default: no limit); true when input is there. Nothing is read
// and nothing pumped: the caller reads with read(0) and pumps. The two are
// waited for together, so a terminal program costs nothing at rest.
int ConsoleWait(lua_State* L)
{
    double ms = luaL_optnumber(L, 1, HUGE_VAL);
    if (ms != ms || ms < 0)
        return luaL_argerror(L, 1, "time must be a number of milliseconds, not negative");
    double deadline = NowMs() + ms;
    for (;;) {
        if (Readable(STDIN_FILENO)) {
            lua_pushboolean(L, true);
            return 1;
        }
        if (MessageWaiting()) {
            lua_pushboolean(L, false);
            return 1;
        }
        double left = deadline - NowMs();
        if (left <= 0 || InterruptRequested()) {
            lua_pushboolean(L, false);
            return 1;
        }
        WakeOnReadable(STDIN_FILENO);
        if (!Readable(STDIN_FILENO))
            WaitForMessage(left);
    }
}

const luaL_Reg kConsoleFunctions[] = {
    { "is_terminal", ConsoleIsTerminal },
    { "raw", ConsoleRaw },
    { "restore", ConsoleRestore },
    { "read", ConsoleRead },
    { "wait", ConsoleWait },
    { nullptr, nullptr },
};

} // namespace

void OpenConsole(lua_State* L)
{
    lua_newtable(L);
    luaL_setfuncs(L, kConsoleFunctions, 0);
    lua_setfield(L, -2, "console");
}

} // namespace ce::host
