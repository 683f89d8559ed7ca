#include "serial/PortWaiters.h"

#include <algorithm>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace ce {

namespace {

struct Waker {
    int fd { eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
    ~Waker()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void drain() const
    {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
    }
};

thread_local Waker t_waker;

} // namespace

int PortWaiters::enter(int& timeoutMs)
{
    int waker = t_waker.fd;
    if (waker < 0 && (timeoutMs < 0 || timeoutMs > kFallbackMs))
        timeoutMs = kFallbackMs;
    m_wakers.push_back(waker);
    ++m_active;
    return waker;
}

void PortWaiters::leave(int waker, bool woken)
{
    m_wakers.erase(std::find(m_wakers.begin(), m_wakers.end(), waker));
    // A wake-up that came while the device woke the poll is drained by the
    // next block, whose poll returns at once for it: a spurious look, never
    // a lost one. Draining only when seen saves a read on every wake-up.
    if (woken)
        t_waker.drain();
    if (--m_active == 0)
        m_idle.notify_all();
}

void PortWaiters::wakeAll()
{
    uint64_t one = 1;
    for (int fd : m_wakers)
        if (fd >= 0)
            [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void PortWaiters::waitIdle(std::unique_lock<std::mutex>& lock)
{
    m_idle.wait(lock, [&] { return m_active == 0; });
}

} // namespace ce
