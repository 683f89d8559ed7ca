// Sending, posting and retrieving messages; waiting for them; timers.
//
// A thread's messages come out in this order: messages other threads sent
// (handled inside the retrieval, never returned), posted messages in order,
// WM_QUIT, WM_PAINT for a visible window with a pending update, then
// WM_TIMER for a timer that is due.
#include "user/WindowSystem.h"

#include "kernel/Kernel.h"

#include <algorithm>

using namespace ce::user;

namespace {

constexpr UINT kMinimumTimerInterval = 10;
constexpr DWORD kMaximumWaitObjects = 64;
thread_local DWORD t_lastTime = 0;
thread_local POINT t_lastPoint {};

void Remember(const MSG& msg)
{
    t_lastTime = msg.time;
    t_lastPoint = msg.pt;
}

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

bool InRange(UINT message, UINT low, UINT high) { return (low == 0 && high == 0) || (message >= low && message <= high); }

bool WindowMatches(HWND target, HWND filter)
{
    if (!filter)
        return true;
    if (filter == kThreadMessagesOnly)
        return target == nullptr;
    return target == filter;
}

MSG Make(HWND h, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg {};
    msg.hwnd = h;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    return msg;
}

// One look at the queue. seq receives the event count seen before the look,
// next the due time of the earliest timer that is not yet due.
bool LookOnce(MessageQueue& queue, MSG* out, HWND filter, UINT low, UINT high, bool remove, uint64_t& seq,
              Clock::time_point& next)
{
    ProcessSentMessages(queue);
    {
        std::lock_guard guard(queue.mutex);
        seq = queue.events;
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            if (WindowMatches(it->hwnd, filter) && InRange(it->message, low, high)) {
                *out = *it;
                if (remove)
                    queue.posted.erase(it);
                return true;
            }
        }
        if (queue.quit && InRange(WM_QUIT, low, high)) {
            *out = Make(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
            if (remove)
                queue.quit = false;
            return true;
        }
    }
    if (InRange(WM_PAINT, low, high)) {
        WindowSystem* system = System();
        std::lock_guard guard(system->lock);
        if (HWND h = FindPaintWindowLocked(queue, filter)) {
            *out = Make(h, WM_PAINT, 0, 0);
            return true;
        }
    }
    next = Clock::time_point::max();
    if (InRange(WM_TIMER, low, high)) {
        std::lock_guard guard(queue.mutex);
        auto now = Clock::now();
        for (Timer& timer : queue.timers) {
            if (!WindowMatches(timer.hwnd, filter))
                continue;
            if (timer.due <= now) {
                *out = Make(timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc));
                if (remove)
                    timer.due = now + std::chrono::milliseconds(timer.interval);
                return true;
            }
            next = std::min(next, timer.due);
        }
    }
    return false;
}

// What the queue holds now, as QS_ bits.
DWORD QueueBits(MessageQueue& queue, Clock::time_point& next)
{
    DWORD bits = 0;
    next = Clock::time_point::max();
    {
        std::lock_guard guard(queue.mutex);
        if (!queue.posted.empty() || queue.quit)
            bits |= QS_POSTMESSAGE | QS_INPUT;
        if (!queue.sent.empty())
            bits |= QS_SENDMESSAGE;
        auto now = Clock::now();
        for (const Timer& timer : queue.timers) {
            if (timer.due <= now)
                bits |= QS_TIMER;
            else
                next = std::min(next, timer.due);
        }
    }
    WindowSystem* system = System();
    std::lock_guard guard(system->lock);
    if (FindPaintWindowLocked(queue, nullptr))
        bits |= QS_PAINT;
    return bits;
}

// The caller holds a reference to the queue, which keeps it alive for the
// wake-up made after the mutex is released.
BOOL PostToQueue(MessageQueue& queue, const MSG& msg)
{
    {
        std::lock_guard guard(queue.mutex);
        if (queue.dead) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (queue.posted.size() >= CE_POSTED_MESSAGE_LIMIT) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        queue.posted.push_back(msg);
        queue.linkCue();
        queue.bump();
    }
    queue.wakeOwner();
    return TRUE;
}

} // namespace

CE_BEGIN_DECLS

LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return 0;
    return SendTo(record, Msg, wParam, lParam);
}

BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    return PostTo(record, Msg, wParam, lParam, false);
}

BOOL PostThreadMessage(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    WindowSystem* system = System();
    if (!system) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    std::shared_ptr<MessageQueue> queue;
    {
        std::lock_guard guard(system->lock);
        auto it = system->queues.find(idThread);
        if (it != system->queues.end())
            queue = it->second.lock();
    }
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return PostToQueue(*queue, Make(nullptr, Msg, wParam, lParam));
}

void PostQuitMessage(int nExitCode)
{
    auto queue = CurrentQueue();
    if (!queue)
        return;
    std::lock_guard guard(queue->mutex);
    queue->quit = true;
    queue->quitCode = nExitCode;
    queue->signal();
}

BOOL GetMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto queue = CurrentQueue();
    if (!queue) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return -1;
    }
    for (;;) {
        uint64_t seq = 0;
        Clock::time_point next;
        if (LookOnce(*queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, seq, next)) {
            Remember(*lpMsg);
            return lpMsg->message == WM_QUIT ? 0 : 1;
        }
        // Checked after the look, so a destruction racing with it still
        // changes the event count and ends the wait below.
        if (hWnd && hWnd != kThreadMessagesOnly && !IsWindow(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        std::unique_lock lock(queue->mutex);
        if (queue->events != seq || !queue->sent.empty())
            continue;
        WaitForChange(*queue, lock, next);
    }
}

BOOL PeekMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto queue = CurrentQueue();
    if (!queue)
        return FALSE;
    uint64_t seq = 0;
    Clock::time_point next;
    if (!LookOnce(*queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, seq, next))
        return FALSE;
    Remember(*lpMsg);
    return TRUE;
}

LONG GetMessageTime(void) { return static_cast<LONG>(t_lastTime); }

DWORD GetMessagePos(void) { return static_cast<DWORD>(MAKELONG(t_lastPoint.x, t_lastPoint.y)); }

LRESULT DispatchMessage(const MSG* lpMsg)
{
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        // Only a procedure this thread's timers really carry is called.
        auto queue = CurrentQueue();
        TIMERPROC proc = nullptr;
        if (queue) {
            std::lock_guard guard(queue->mutex);
            for (const Timer& timer : queue->timers) {
                if (timer.hwnd == lpMsg->hwnd && timer.id == lpMsg->wParam
                    && reinterpret_cast<LPARAM>(timer.proc) == lpMsg->lParam)
                    proc = timer.proc;
            }
        }
        if (proc) {
            proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
            return 0;
        }
    }
    if (!lpMsg->hwnd)
        return 0;
    auto record = FindWindowRecord(lpMsg->hwnd);
    if (!record)
        return 0;
    if (lpMsg->message != WM_PAINT)
        return SendTo(record, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    WindowSystem* system = System();
    uint64_t serial;
    {
        std::lock_guard guard(system->lock);
        serial = record->updateSerial;
    }
    LRESULT result = SendTo(record, WM_PAINT, lpMsg->wParam, lpMsg->lParam);
    // A procedure that neither painted nor validated would get WM_PAINT
    // forever and stall every loop that pumps until the queue is empty; what
    // it left is validated, unless it invalidated again while painting.
    std::lock_guard guard(system->lock);
    if (record->stage != WindowRecord::Stage::Gone && record->updateSerial == serial)
        ClearUpdateLocked(*record);
    return result;
}

BOOL InSendMessage(void) { return InSentMessage() ? TRUE : FALSE; }

DWORD GetQueueStatus(UINT flags)
{
    auto queue = CurrentQueue();
    if (!queue)
        return 0;
    Clock::time_point next;
    DWORD bits = QueueBits(*queue, next) & flags;
    return static_cast<DWORD>(MAKELONG(bits, bits));
}

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags)
{
    if ((nCount > 0 && !pHandles) || nCount > kMaximumWaitObjects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    auto queue = CurrentQueue();
    if (!queue) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return WAIT_FAILED;
    }
    auto deadline = dwMilliseconds == INFINITE ? Clock::time_point::max()
                                               : Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    bool waitAll = (dwFlags & MWMO_WAITALL) != 0;
    for (;;) {
        if (nCount > 0) {
            bool all = true;
            for (DWORD i = 0; i < nCount; ++i) {
                auto object = ce::LookupHandle(pHandles[i]);
                if (!object) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    return WAIT_FAILED;
                }
                if (object->wait(0) == WAIT_OBJECT_0) {
                    if (!waitAll)
                        return WAIT_OBJECT_0 + i;
                } else {
                    all = false;
                }
            }
            if (waitAll && all)
                return WAIT_OBJECT_0;
        }
        uint64_t seq;
        {
            std::lock_guard guard(queue->mutex);
            seq = queue->events;
        }
        Clock::time_point next;
        if (QueueBits(*queue, next) & dwWakeMask)
            return WAIT_OBJECT_0 + nCount;
        auto now = Clock::now();
        if (now >= deadline)
            return WAIT_TIMEOUT;
        auto until = std::min(deadline, next);
        // Kernel objects cannot wake this queue, so they are polled.
        if (nCount > 0)
            until = std::min(until, now + std::chrono::milliseconds(2));
        std::unique_lock lock(queue->mutex);
        if (queue->events != seq)
            continue;
        WaitForChange(*queue, lock, until);
    }
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask)
{
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask,
                                       fWaitAll ? MWMO_WAITALL : 0);
}

BOOL WaitMessage(void)
{
    return MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    WindowSystem* system = System();
    if (!system)
        return 0;
    UINT interval = std::clamp<UINT>(uElapse, kMinimumTimerInterval, 0x7FFFFFFF);
    std::shared_ptr<MessageQueue> queue = hWnd ? nullptr : CurrentQueue();
    std::lock_guard guard(system->lock);
    if (hWnd) {
        auto record = system->find(hWnd);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        queue = record->queue;
    }
    if (!queue)
        return 0;
    std::lock_guard queueGuard(queue->mutex);
    auto due = Clock::now() + std::chrono::milliseconds(interval);
    auto existing = std::find_if(queue->timers.begin(), queue->timers.end(), [&](const Timer& t) {
        return t.hwnd == hWnd && t.id == nIDEvent;
    });
    if (existing != queue->timers.end() && (hWnd || nIDEvent != 0)) {
        existing->interval = interval;
        existing->proc = lpTimerFunc;
        existing->due = due;
        queue->signal();
        return hWnd && nIDEvent == 0 ? 1 : nIDEvent;
    }
    UINT_PTR id = nIDEvent;
    if (!hWnd) {
        // A thread timer gets a fresh identifier of its own.
        do {
            id = queue->nextTimerId++;
        } while (id == 0 || std::any_of(queue->timers.begin(), queue->timers.end(), [&](const Timer& t) {
                     return !t.hwnd && t.id == id;
                 }));
    }
    queue->timers.push_back(Timer { hWnd, id, interval, lpTimerFunc, due });
    queue->signal();
    return hWnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    WindowSystem* system = System();
    if (!system)
        return FALSE;
    std::shared_ptr<MessageQueue> queue = hWnd ? nullptr : CurrentQueue();
    std::lock_guard guard(system->lock);
    if (hWnd) {
        auto record = system->find(hWnd);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        queue = record->queue;
    }
    if (!queue)
        return FALSE;
    std::lock_guard queueGuard(queue->mutex);
    size_t removed = std::erase_if(queue->timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (removed == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

CE_END_DECLS
