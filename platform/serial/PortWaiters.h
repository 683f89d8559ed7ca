// The threads blocked in one port's calls. Each waits on the device and on
// an eventfd of its own, so a wake-up meant for one caller can never be
// swallowed by another; closing the port waits until every one has left.
//
//     short revents = m_waiters.block(lock, m_fd, POLLIN, timeoutMs, ::poll);
//     ...
//     m_waiters.wakeAll();            // state changed: every caller looks again
//     m_waiters.waitIdle(lock);       // in close, after marking the port closed
//
// Thread safety: every member is called with the port's lock held; block
// and waitIdle release it while they wait.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include <poll.h>

namespace ce {

class PortWaiters {
public:
    // How often a caller without an eventfd of its own (descriptors
    // exhausted) looks again instead.
    static constexpr int kFallbackMs = 5;

    // Waits, without `lock`, for `events` on `fd` (a negative fd: only for a
    // wake-up) or `timeoutMs` (-1: no limit), through `poll`; returns the
    // device's poll result.
    template <class Poll>
    short block(std::unique_lock<std::mutex>& lock, int fd, short events, int timeoutMs, Poll&& poll)
    {
        int waker = enter(timeoutMs);
        pollfd fds[2] = { { fd, events, 0 }, { waker, POLLIN, 0 } };
        lock.unlock();
        int rc = poll(fds, 2, timeoutMs);
        lock.lock();
        leave(waker, rc > 0 && (fds[1].revents & POLLIN));
        return rc > 0 ? fds[0].revents : 0;
    }

    void wakeAll();
    void waitIdle(std::unique_lock<std::mutex>& lock);

private:
    int enter(int& timeoutMs);
    // woken: the eventfd was seen readable and must be drained.
    void leave(int waker, bool woken);

    std::condition_variable m_idle;
    int m_active { 0 };
    std::vector<int> m_wakers;
};

} // namespace ce
