// How a queue's owner sleeps until its queue changes, and how a device's
// input wakes it together with the device's waiting thread.
//
// A serial port's waiter reads the input and posts a message; an owner that
// slept until that post would wake only after the waiter had woken, read
// and posted. An owner whose queue is linked with the device's cue (the
// waiter posted to it after an input wake) sleeps in poll on the cue as well,
// wakes with the waiter, and waits awake, for at most kFollowWindow, for the
// post. A cue that wakes the owner with no post following is muted until the
// waiter's next such post, so a device whose input posts nothing (a receive
// level not reached, a reader held at its bound) costs one short wait, not
// one per byte. A cue whose waiter is busy, not asleep on the device, is not
// watched: its post comes when its work is done, with no wake-up of its own
// to share, and the owner would only spin through that work. Nothing of
// this runs while no input comes, nor where the process has one CPU.
#include "user/WindowSystem.h"

#include <algorithm>
#include <cstdint>

#include <poll.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace ce::user {

namespace {

constexpr size_t kMaxCues = 8;
// The waiter's wake-up, its read and its post take tens of microseconds;
// past this the owner goes back to sleep and the post wakes it as usual.
constexpr auto kFollowWindow = std::chrono::microseconds(200);
// How long an owner going to sleep waits for a busy waiter to go back to
// sleep on its device, before it sleeps without the cue.
constexpr auto kReturnWindow = std::chrono::microseconds(20);

// One turn of a wait for another thread: a pause at first, then, past
// kYieldAfter, the CPU handed to whatever else waits for it, which may be
// the very thread waited for.
constexpr auto kYieldAfter = std::chrono::microseconds(20);

void Relax(Clock::time_point since)
{
    if (Clock::now() - since >= kYieldAfter) {
        sched_yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// The cue pays only where the two threads can run at once: on one CPU the
// reader's post would wait for the owner's wait to give the CPU back.
bool SeveralCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
}

void WaitOnCondition(MessageQueue& queue, std::unique_lock<std::mutex>& lock, Clock::time_point until)
{
    if (until == Clock::time_point::max())
        queue.wake.wait(lock);
    else
        queue.wake.wait_until(lock, until);
}

} // namespace

void MessageQueue::bump()
{
    ++events;
    int fd = pollingFd.load();
    if (fd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
}

void MessageQueue::linkCue()
{
    const std::weak_ptr<ce::InputCue>& cue = ce::ThreadInputCue();
    if (cue.expired())
        return;
    for (CueLink& link : cues) {
        if (ce::SameInputCue(link.cue, cue)) {
            link.muted = false;
            return;
        }
    }
    std::erase_if(cues, [](const CueLink& link) { return link.cue.expired(); });
    if (cues.size() >= kMaxCues)
        cues.erase(cues.begin());
    cues.push_back(CueLink { cue, false });
}

void WaitForChange(MessageQueue& queue, std::unique_lock<std::mutex>& lock, Clock::time_point until)
{
    std::erase_if(queue.cues, [](const MessageQueue::CueLink& link) { return link.cue.expired(); });
    // Held until the mutex is taken again, after which no poster writes
    // their descriptors.
    std::shared_ptr<ce::InputCue> watched[kMaxCues];
    size_t count = 0;
    for (const MessageQueue::CueLink& link : queue.cues) {
        if (link.muted)
            continue;
        if (auto cue = link.cue.lock())
            watched[count++] = std::move(cue);
    }
    // A waiter that has just posted is on its way back to sleep; one that
    // stays busy past kReturnWindow is left to post when it is done. Its
    // post needs the mutex, so the look goes on without it.
    auto asleep = [&] {
        return size_t(std::count_if(watched, watched + count, [](const auto& cue) { return cue->waiterAsleep(); }));
    };
    if (count > 0 && !SeveralCpus())
        count = 0;
    if (count > 0 && asleep() < count) {
        uint64_t before = queue.events.load();
        lock.unlock();
        auto start = Clock::now();
        while (asleep() < count && Clock::now() < start + kReturnWindow)
            Relax(start);
        lock.lock();
        if (queue.events.load() != before)
            return;
        if (asleep() < count) {
            auto end = std::remove_if(watched, watched + count, [](const auto& cue) { return !cue->waiterAsleep(); });
            std::for_each(end, watched + count, [](auto& cue) { cue.reset(); });
            count = size_t(end - watched);
        }
    }
    if (count == 0) {
        WaitOnCondition(queue, lock, until);
        return;
    }

    pollfd fds[2 * kMaxCues];
    for (size_t i = 0; i < count; ++i) {
        fds[2 * i] = pollfd { watched[i]->fd(), POLLIN, 0 };
        fds[2 * i + 1] = pollfd { watched[i]->signalFd(), POLLIN, 0 };
    }
    timespec limit {};
    timespec* timeout = nullptr;
    if (until != Clock::time_point::max()) {
        auto left = std::max(until - Clock::now(), Clock::duration::zero());
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        limit.tv_sec = time_t(seconds.count());
        limit.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
        timeout = &limit;
    }
    uint64_t seen = queue.events.load();
    queue.pollingFd = watched[0]->signalFd();
    lock.unlock();
    // What woke this thread last time (input, a signal, a post that came
    // while it was already awake) is taken now, on its way to sleep, rather
    // than while a message it brought waited. Every poster bumps the event
    // count before it writes, and the device's waiter signals only while
    // this thread counts as asleep, so nothing taken here goes unseen.
    for (size_t i = 0; i < count; ++i)
        watched[i]->consume();
    int rc = 0;
    if (queue.events.load() == seen) {
        for (size_t i = 0; i < count; ++i)
            watched[i]->sleeping();
        rc = ppoll(fds, nfds_t(2 * count), timeout, nullptr);
        for (size_t i = 0; i < count; ++i)
            watched[i]->awake();
    }
    queue.pollingFd = -1;

    bool cued[kMaxCues] = {};
    bool any = false;
    for (size_t i = 0; rc > 0 && i < count; ++i) {
        cued[i] = fds[2 * i].revents || fds[2 * i + 1].revents;
        any = any || cued[i];
    }
    // Woken with no message yet: the device's waiter woke too, and its post
    // is moments away.
    if (any && queue.events.load() == seen) {
        auto start = Clock::now();
        while (queue.events.load(std::memory_order_acquire) == seen && Clock::now() < start + kFollowWindow)
            Relax(start);
    }
    lock.lock();
    if (!any || queue.events.load() != seen)
        return;
    for (size_t i = 0; i < count; ++i) {
        if (!cued[i])
            continue;
        for (MessageQueue::CueLink& link : queue.cues) {
            if (ce::SameInputCue(link.cue, watched[i]))
                link.muted = true;
        }
    }
}

} // namespace ce::user
