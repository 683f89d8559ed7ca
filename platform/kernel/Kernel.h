// The kernel inside the platform: the handle table that platform pieces put
// their objects in, and the allocation-failure hook. The C services
// (threads, critical sections, Sleep, last error, local memory) are declared
// in the public kernel header.
//
// Platform pieces that hand out handles (threads, serial devices, ...) put a
// KernelObject into the table with ce::InsertHandle and find it again with
// ce::LookupHandle.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include "ceplatform/kernel.h"

#include <atomic>
#include <memory>

namespace ce {

// Asks the failure injector whether the allocation about to be made must
// fail. Every platform allocator calls this once per allocation.
CEAPI bool ShouldFailAllocation();

// An object reachable through a HANDLE. CloseHandle removes it from the table
// and calls close(); wait() serves WaitForSingleObject.
class CEAPI KernelObject {
public:
    virtual ~KernelObject();
    virtual void close() { }
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
    virtual DWORD wait(DWORD milliseconds);
};

// Adds an object to the handle table; nullptr (with ERROR_NOT_ENOUGH_MEMORY)
// when the table is full.
CEAPI HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The live object behind h, or null for a closed, stale or forged handle.
CEAPI std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Removes h from the table and returns its object (null when h is not live).
CEAPI std::shared_ptr<KernelObject> RemoveHandle(HANDLE h);

// Fresh input on a device, as descriptors another thread can sleep on.
//
// A device's waiting thread turns its input into a posted message, so the
// thread that owns the message queue would wake only after the waiter had
// woken, read and posted: two wake-ups one after the other. A queue whose
// owner watches the cue as well wakes together with the waiter instead (the
// kernel wakes both at the input), and only waits the microseconds of the
// waiter's read and post (see the message wait in user/).
//
//     auto cue = ce::InputCue::Watch(fd);     // the port, when it opens
//     cue->letWatchersSee();                  // its waiter, woken by input,
//                                             // before it reads
//     ce::SetThreadInputCue(cue);
//     PostMessage(...);                       // links the queue with the cue
//
// fd() is readable once input arrived since the last consume(): it is
// edge-triggered, so input left unread does not keep a watcher awake. The
// kernel checks again, as a woken watcher's poll returns, that the device
// still holds input; once the waiter has read it, that check would send the
// watcher back to sleep. So a watcher counts itself asleep around its poll,
// and the waiter, woken by input while one sleeps, makes signalFd() readable
// before it reads. A watcher consumes what the descriptors saw before it
// sleeps again.
class CEAPI InputCue {
public:
    // Null when the descriptor cannot be watched (not a device, no memory,
    // no descriptors left).
    static std::shared_ptr<InputCue> Watch(int deviceFd);
    ~InputCue();
    InputCue(const InputCue&) = delete;
    InputCue& operator=(const InputCue&) = delete;

    int fd() const { return m_fd; }
    int signalFd() const { return m_signal; }
    // Takes what the descriptors saw, so they sleep until the next input.
    void consume();
    // Stops watching the device, before the device's descriptor closes.
    void forget();

    // A watcher, around its poll on the descriptors.
    void sleeping() { m_sleepers.fetch_add(1); }
    void awake() { m_sleepers.fetch_sub(1); }
    // Whether a watcher sleeps on the cue now.
    bool watched() const { return m_sleepers.load() > 0; }

    // The device's waiter, around its poll on the device. Only a waiter
    // that sleeps has a wake-up to share: a busy one posts when its work is
    // done, and a watcher would only spin through that work.
    void waiting() { m_waiters.fetch_add(1); }
    void waited() { m_waiters.fetch_sub(1); }
    bool waiterAsleep() const { return m_waiters.load() > 0; }
    // The device's waiter, woken by input, before it reads it.
    void letWatchersSee();

private:
    InputCue(int fd, int signal, int deviceFd) : m_fd(fd), m_signal(signal), m_device(deviceFd) {}
    int m_fd;
    int m_signal;
    int m_device;
    std::atomic<int> m_sleepers { 0 };
    std::atomic<int> m_waiters { 0 };
};

// The cue whose input last woke the calling thread; a message the thread
// posts then links the target queue with it. Holds the cue weakly.
CEAPI void SetThreadInputCue(const std::shared_ptr<InputCue>& cue);
CEAPI const std::weak_ptr<InputCue>& ThreadInputCue();

// Whether two references name the same cue, also once it is gone.
template <class A, class B>
bool SameInputCue(const A& a, const B& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace ce
