/*
 * Pairs an edge-triggered epoll set on a device descriptor with an eventfd that can be written to
 * signal watchers. Consuming a cue drains both. Each thread remembers its cue through a weak
 * pointer, which does not keep it alive.
 */
#include "kernel/Kernel.h"

#include <cstdint>
#include <new>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ce {

namespace {

thread_local std::weak_ptr<InputCue> t_cue;

} // namespace

std::shared_ptr<InputCue> InputCue::Watch(int deviceFd)
{
    if (deviceFd < 0)
        return nullptr;
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Edge-triggered: readiness means input arrived, not input is there.
    epoll_event event {};
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = deviceFd;
    int signal = -1;
    if (epoll_ctl(fd, EPOLL_CTL_ADD, deviceFd, &event) == 0)
        signal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::shared_ptr<InputCue> cue;
    if (signal >= 0)
        cue.reset(new (std::nothrow) InputCue(fd, signal, deviceFd));
    // Until a cue owns the two descriptors, a failed step must close them here.
    if (!cue) {
        ::close(fd);
        if (signal >= 0)
            ::close(signal);
    }
    return cue;
}

InputCue::~InputCue()
{
    ::close(m_fd);
    ::close(m_signal);
}

void InputCue::consume()
{
    epoll_event events[4];
    // A full batch of four may leave more pending; a shorter one or an error ends the loop.
    while (epoll_wait(m_fd, events, 4, 0) == 4) {
    }
    uint64_t value = 0;
    // One read zeroes the count, however many writes came; with none, it returns at once.
    [[maybe_unused]] ssize_t n = ::read(m_signal, &value, sizeof value);
}

void InputCue::forget()
{
    if (m_device >= 0)
        epoll_ctl(m_fd, EPOLL_CTL_DEL, m_device, nullptr);
    m_device = -1;
}

void InputCue::letWatchersSee()
{
    if (watched()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_signal, &one, sizeof one);
    }
}

void SetThreadInputCue(const std::shared_ptr<InputCue>& cue)
{
    if (!SameInputCue(t_cue, cue))
        t_cue = cue;
}

const std::weak_ptr<InputCue>& ThreadInputCue()
{
    return t_cue;
}

} // namespace ce
