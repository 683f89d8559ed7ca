// Threads, critical sections and time.
//
// A thread object is shared between its handle and the running thread, so
// closing the handle of a running thread is safe: the thread runs on and its
// state goes away when both are done with it.
#include "kernel/Kernel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

class ThreadObject final : public ce::KernelObject {
public:
    ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended)
        : m_start(start)
        , m_parameter(parameter)
        , m_suspendCount(suspended ? 1 : 0)
    {
    }

    void run()
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_suspendCount == 0; });
        }
        DWORD code = m_start(m_parameter);
        {
            std::lock_guard lock(m_mutex);
            m_exitCode = code;
            m_finished = true;
        }
        m_changed.notify_all();
    }

    DWORD resume()
    {
        std::lock_guard lock(m_mutex);
        DWORD previous = m_suspendCount;
        if (m_suspendCount > 0 && --m_suspendCount == 0)
            m_changed.notify_all();
        return previous;
    }

    DWORD exitCode()
    {
        std::lock_guard lock(m_mutex);
        return m_finished ? m_exitCode : STILL_ACTIVE;
    }

    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock lock(m_mutex);
        auto done = [this] { return m_finished; };
        if (milliseconds == INFINITE) {
            m_changed.wait(lock, done);
            return WAIT_OBJECT_0;
        }
        return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), done) ? WAIT_OBJECT_0
                                                                                       : WAIT_TIMEOUT;
    }

    DWORD id { 0 };

private:
    LPTHREAD_START_ROUTINE m_start;
    LPVOID m_parameter;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    DWORD m_suspendCount;
    DWORD m_exitCode { STILL_ACTIVE };
    bool m_finished { false };
};

std::atomic<DWORD> g_nextThreadId { 1 };
thread_local DWORD t_threadId = 0;

DWORD currentThreadId()
{
    if (t_threadId == 0)
        t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

} // namespace

CE_BEGIN_DECLS

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::shared_ptr<ThreadObject> thread;
    try {
        thread = std::make_shared<ThreadObject>(lpStartAddress, lpParameter, (dwCreationFlags & CREATE_SUSPENDED) != 0);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    thread->id = g_nextThreadId.fetch_add(1);
    HANDLE h = ce::InsertHandle(thread);
    if (!h)
        return nullptr;
    try {
        std::thread([thread] {
            t_threadId = thread->id;
            thread->run();
        }).detach();
    } catch (const std::system_error&) {
        ce::RemoveHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId)
        *lpThreadId = thread->id;
    return h;
}

DWORD ResumeThread(HANDLE hThread)
{
    auto thread = ce::LookupHandleAs<ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    return thread->resume();
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    auto thread = ce::LookupHandleAs<ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = thread->exitCode();
    return TRUE;
}

DWORD GetCurrentThreadId(void) { return currentThreadId(); }

void Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD GetTickCount(void)
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (lpCriticalSection)
        lpCriticalSection->impl = new std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (!lpCriticalSection)
        return;
    delete static_cast<std::recursive_mutex*>(lpCriticalSection->impl);
    lpCriticalSection->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    static_cast<std::recursive_mutex*>(lpCriticalSection->impl)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    static_cast<std::recursive_mutex*>(lpCriticalSection->impl)->unlock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    return static_cast<std::recursive_mutex*>(lpCriticalSection->impl)->try_lock() ? TRUE : FALSE;
}

CE_END_DECLS
