/*
 * Turns readable descriptors and wake requests into WM_NULL messages by way of two pipes. The
 * watcher thread polls its own pipe and the armed descriptors, taking a fresh copy of g_armed each
 * turn; arming or stopping a descriptor changes that set under g_lock and then writes a byte that
 * gets the thread out of poll. WakeNow writes to both pipes without the lock, the second one being
 * what SleepUnlessWoken waits on.
 */
#include "container/Wakeup.h"

#include "container/Container.h"

#include "user/User.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ce::host {

namespace {

// The bytes on the watcher's pipe: a change of the descriptors to wait for,
// or a wake-up to pass on.
constexpr char kKick = 'k';
constexpr char kWake = 'w';

// Written once by PrepareWakeups, before any handler runs.
int g_watcherPipe[2] = { -1, -1 };
int g_sleepPipe[2] = { -1, -1 };

// Guards g_armed and g_started. WakeNow must not take it: a signal handler that interrupted the
// holder would wait forever.
std::mutex g_lock;
std::set<int> g_armed;
bool g_started = false;

bool MakePipe(int fds[2])
{
    // Non-blocking at both ends: Drain reads until the pipe is empty, and a write from a signal
    // handler must not wait on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds[0] = fds[1] = -1;
        return false;
    }
    return true;
}

void Drain(int fd, bool* woken)
{
    char buffer[64];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        if (woken && std::find(buffer, buffer + got, kWake) != buffer + got)
            *woken = true;
    }
}

void Watch()
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back(pollfd { g_watcherPipe[0], POLLIN, 0 });
        {
            std::lock_guard guard(g_lock);
            for (int fd : g_armed)
                fds.push_back(pollfd { fd, POLLIN, 0 });
        }
        int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bool post = false;
        if (fds[0].revents)
            Drain(g_watcherPipe[0], &post);
        {
            std::lock_guard guard(g_lock);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents) {
                    // Disarmed as it fires. poll reports a descriptor for as long as its data is
                    // unread, so one left armed would keep this loop spinning until the script
                    // reads it.
                    g_armed.erase(fds[i].fd);
                    post = true;
                }
            }
        }
        if (post) {
            if (DWORD thread = Container().thread)
                PostThreadMessage(thread, WM_NULL, 0, 0);
        }
    }
}

void Kick(char what)
{
    if (g_watcherPipe[1] >= 0) {
        ssize_t ignored = ::write(g_watcherPipe[1], &what, 1);
        (void)ignored; // a full pipe already holds a wake-up
    }
}

void StartLocked()
{
    if (g_started || g_watcherPipe[0] < 0)
        return;
    std::thread(Watch).detach();
    g_started = true;
}

} // namespace

void PrepareWakeups()
{
    std::lock_guard guard(g_lock);
    // Both pipes or neither: if the second cannot be made, the first is closed and set back to -1,
    // so a later call tries again.
    if (g_watcherPipe[0] < 0 && MakePipe(g_watcherPipe) && !MakePipe(g_sleepPipe)) {
        ::close(g_watcherPipe[0]);
        ::close(g_watcherPipe[1]);
        g_watcherPipe[0] = g_watcherPipe[1] = -1;
    }
    StartLocked();
}

void WakeOnReadable(int fd)
{
    PrepareWakeups();
    {
        std::lock_guard guard(g_lock);
        if (!g_armed.insert(fd).second)
            return;
    }
    Kick(kKick);
}

void StopWaking(int fd)
{
    {
        std::lock_guard guard(g_lock);
        if (g_armed.erase(fd) == 0)
            return;
    }
    Kick(kKick);
}

void WakeNow()
{
    // A handler may interrupt code that is about to look at errno, and the writes below can change
    // it.
    int saved = errno;
    Kick(kWake);
    if (g_sleepPipe[1] >= 0) {
        char byte = kWake;
        ssize_t ignored = ::write(g_sleepPipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

bool Readable(int fd)
{
    pollfd one { fd, POLLIN, 0 };
    int ready;
    do
        ready = ::poll(&one, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool SleepUnlessWoken(double ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(ms);
    for (;;) {
        double left = std::chrono::duration<double, std::milli>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        // The time left is rounded up, so 0.4 ms waits 1 ms instead of polling with 0 in a tight
        // loop.
        pollfd one { g_sleepPipe[0], POLLIN, 0 };
        // poll takes whole milliseconds up to INT_MAX; a longer sleep goes on in turns.
        int timeout = static_cast<int>(std::min(std::ceil(left), 86400000.0));
        int ready = g_sleepPipe[0] >= 0 ? ::poll(&one, 1, timeout) : ::poll(nullptr, 0, timeout);
        if (ready > 0)
            return true;
        // After a signal the time left is worked out anew. If its handler called WakeNow, the byte
        // is in the pipe and the next poll reports it.
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void DrainWakeups()
{
    if (g_sleepPipe[0] >= 0)
        Drain(g_sleepPipe[0], nullptr);
}

} // namespace ce::host
