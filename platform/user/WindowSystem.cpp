// The window table, the per-thread queues and the delivery of messages to
// window procedures.
//
// An HWND is 0x40000000 | (generation << 16) | slot: slot 0 is never used,
// generations run from 1 to 0x3FFF, so a handle is never 0, never negative,
// fits 32 bits and never equals a kernel HANDLE of the same slot.
#include "user/WindowSystem.h"

#include "kernel/Kernel.h"

#include <atomic>
#include <unordered_set>

namespace ce::user {

namespace {

constexpr uintptr_t kHandleTag = 0x40000000u;
constexpr uint32_t kMaxSlots = 0xFFFF;
constexpr uint32_t kMaxGeneration = 0x3FFF;

std::atomic<bool> g_systemGone { false };

struct SystemHolder {
    WindowSystem system;
    ~SystemHolder() { g_systemGone = true; }
};

thread_local int t_sendDepth = 0;

void CompleteSent(SentMessage& sent, LRESULT result)
{
    std::lock_guard guard(sent.sender->mutex);
    sent.result = result;
    sent.done = true;
    sent.sender->signal();
}

void ShutdownQueue(const std::shared_ptr<MessageQueue>& queue)
{
    WindowSystem* system = System();
    if (system) {
        DropThreadWindows(queue->threadId);
        std::lock_guard guard(system->lock);
        auto it = system->queues.find(queue->threadId);
        if (it != system->queues.end() && it->second.lock() == queue)
            system->queues.erase(it);
        queue->focus = queue->active = queue->capture = nullptr;
    }
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
        std::lock_guard guard(queue->mutex);
        queue->dead = true;
        queue->posted.clear();
        queue->timers.clear();
        pending.swap(queue->sent);
    }
    // Nobody will answer these any more; their senders must not wait forever.
    for (auto& sent : pending)
        CompleteSent(*sent, 0);
}

struct QueueHolder {
    std::shared_ptr<MessageQueue> queue;
    ~QueueHolder()
    {
        if (queue)
            ShutdownQueue(queue);
    }
};

thread_local QueueHolder t_queue;

} // namespace

WindowSystem* System()
{
    if (g_systemGone)
        return nullptr;
    static SystemHolder holder;
    return &holder.system;
}

std::shared_ptr<MessageQueue> CurrentQueue()
{
    if (t_queue.queue)
        return t_queue.queue;
    WindowSystem* system = System();
    if (!system)
        return nullptr;
    auto queue = std::make_shared<MessageQueue>();
    queue->threadId = GetCurrentThreadId();
    {
        std::lock_guard guard(system->lock);
        system->queues[queue->threadId] = queue;
    }
    t_queue.queue = queue;
    return queue;
}

std::shared_ptr<WindowRecord> WindowSystem::find(HWND h) const
{
    uintptr_t value = reinterpret_cast<uintptr_t>(h);
    if ((value >> 31) != 0 || (value & kHandleTag) == 0)
        return nullptr;
    uint32_t slot = static_cast<uint32_t>(value & 0xFFFF);
    uint32_t generation = static_cast<uint32_t>((value >> 16) & kMaxGeneration);
    if (slot == 0 || slot >= m_slots.size())
        return nullptr;
    const Slot& entry = m_slots[slot];
    if (!entry.record || entry.generation != generation)
        return nullptr;
    return entry.record;
}

HWND WindowSystem::insert(const std::shared_ptr<WindowRecord>& record)
{
    uint32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        if (m_slots.size() >= kMaxSlots)
            return nullptr;
        if (m_slots.empty())
            m_slots.emplace_back();
        index = static_cast<uint32_t>(m_slots.size());
        m_slots.emplace_back();
    }
    Slot& slot = m_slots[index];
    slot.record = record;
    ++m_live;
    return reinterpret_cast<HWND>(kHandleTag | (static_cast<uintptr_t>(slot.generation) << 16) | index);
}

void WindowSystem::remove(HWND h)
{
    if (!find(h))
        return;
    uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h) & 0xFFFF);
    Slot& slot = m_slots[index];
    slot.record.reset();
    slot.generation = slot.generation >= kMaxGeneration ? 1 : slot.generation + 1;
    m_free.push_back(index);
    --m_live;
}

std::vector<std::shared_ptr<WindowRecord>> WindowSystem::all() const
{
    std::vector<std::shared_ptr<WindowRecord>> records;
    for (const Slot& slot : m_slots) {
        if (slot.record)
            records.push_back(slot.record);
    }
    return records;
}

std::shared_ptr<WindowClass> WindowSystem::findClass(LPCWSTR nameOrAtom) const
{
    if (!nameOrAtom)
        return nullptr;
    if (IS_INTRESOURCE(nameOrAtom)) {
        ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom));
        for (const auto& c : classes) {
            if (c->atom == atom)
                return c;
        }
        return nullptr;
    }
    for (const auto& c : classes) {
        if (NameEquals(c->name, nameOrAtom))
            return c;
    }
    return nullptr;
}

std::shared_ptr<WindowRecord> FindWindowRecord(HWND h)
{
    WindowSystem* system = System();
    std::shared_ptr<WindowRecord> record;
    if (system && h) {
        std::lock_guard guard(system->lock);
        record = system->find(h);
    }
    if (!record)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return record;
}

LRESULT CallCurrentProc(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowSystem* system = System();
    if (!system)
        return 0;
    WNDPROC proc;
    {
        std::lock_guard guard(system->lock);
        if (record->stage == WindowRecord::Stage::Gone)
            return 0;
        proc = record->proc;
    }
    if (!proc)
        return DefWindowProc(record->handle, message, wParam, lParam);
    return proc(record->handle, message, wParam, lParam);
}

bool ProcessOneSentMessage(MessageQueue& queue)
{
    std::shared_ptr<SentMessage> sent;
    {
        std::lock_guard guard(queue.mutex);
        if (queue.sent.empty())
            return false;
        sent = std::move(queue.sent.front());
        queue.sent.pop_front();
    }
    LRESULT result = 0;
    WindowSystem* system = System();
    std::shared_ptr<WindowRecord> record;
    if (system) {
        std::lock_guard guard(system->lock);
        record = system->find(sent->hwnd);
    }
    if (record) {
        ++t_sendDepth;
        result = CallCurrentProc(record, sent->message, sent->wParam, sent->lParam);
        --t_sendDepth;
    }
    CompleteSent(*sent, result);
    return true;
}

void ProcessSentMessages(MessageQueue& queue)
{
    while (ProcessOneSentMessage(queue)) { }
}

bool InSentMessage() { return t_sendDepth > 0; }

LRESULT SendTo(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (record->threadId == GetCurrentThreadId())
        return CallCurrentProc(record, message, wParam, lParam);

    auto me = CurrentQueue();
    if (!me)
        return 0;
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = record->handle;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = me;
    {
        MessageQueue& target = *record->queue;
        std::lock_guard guard(target.mutex);
        if (target.dead) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        target.sent.push_back(sent);
        target.signal();
    }
    // While waiting, answer what other threads send to this one, so two
    // threads sending to each other cannot deadlock.
    std::unique_lock lock(me->mutex);
    while (!sent->done) {
        if (!me->sent.empty()) {
            lock.unlock();
            ProcessOneSentMessage(*me);
            lock.lock();
            continue;
        }
        me->wake.wait(lock);
    }
    return sent->result;
}

BOOL PostTo(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam, LPARAM lParam, bool front)
{
    WindowSystem* system = System();
    if (!system) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    MSG msg {};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    std::shared_ptr<MessageQueue> queue;
    {
        std::lock_guard guard(system->lock);
        if (record->stage == WindowRecord::Stage::Gone) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        queue = record->queue;
        std::lock_guard queueGuard(queue->mutex);
        if (queue->dead) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (queue->posted.size() >= CE_POSTED_MESSAGE_LIMIT) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        msg.hwnd = record->handle;
        if (front)
            queue->posted.push_front(msg);
        else
            queue->posted.push_back(msg);
        queue->linkCue();
        queue->bump();
    }
    // The reference held here keeps the queue alive for the wake-up.
    queue->wakeOwner();
    return TRUE;
}

void SetUpdateLocked(WindowRecord& record, const RECT& area, bool erase)
{
    if (area.right <= area.left || area.bottom <= area.top)
        return;
    if (!record.updatePending) {
        record.updatePending = true;
        record.update = area;
        ++record.queue->paintCount;
    } else {
        UnionRect(&record.update, &record.update, &area);
    }
    record.erasePending = record.erasePending || erase;
    ++record.updateSerial;
    std::lock_guard guard(record.queue->mutex);
    record.queue->signal();
}

void ClearUpdateLocked(WindowRecord& record)
{
    if (!record.updatePending)
        return;
    record.updatePending = false;
    record.erasePending = false;
    record.update = RECT {};
    --record.queue->paintCount;
}

bool IsVisibleLocked(const WindowRecord& record)
{
    const WindowRecord* current = &record;
    std::shared_ptr<WindowRecord> hold;
    for (;;) {
        if (!(current->style & WS_VISIBLE))
            return false;
        if (!(current->style & WS_CHILD))
            return true;
        hold = current->parent.lock();
        if (!hold)
            return true;
        current = hold.get();
    }
}

namespace {

HWND FindPaintBelow(const std::vector<std::shared_ptr<WindowRecord>>& list, const MessageQueue& queue, HWND filter)
{
    for (const auto& record : list) {
        if (record->queue.get() == &queue && record->updatePending && (!filter || filter == record->handle)
            && IsVisibleLocked(*record))
            return record->handle;
        if (HWND found = FindPaintBelow(record->children, queue, filter))
            return found;
    }
    return nullptr;
}

} // namespace

HWND FindPaintWindowLocked(const MessageQueue& queue, HWND filter)
{
    if (queue.paintCount == 0 || filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
        return nullptr;
    return FindPaintBelow(System()->topLevel, queue, filter);
}

bool IsSelfOrDescendantLocked(const WindowRecord& record, HWND candidate)
{
    auto current = System()->find(candidate);
    while (current) {
        if (current.get() == &record)
            return true;
        current = current->parent.lock();
    }
    return false;
}

void PurgeWindowMessagesLocked(WindowRecord& record)
{
    MessageQueue& queue = *record.queue;
    std::lock_guard guard(queue.mutex);
    HWND h = record.handle;
    std::erase_if(queue.posted, [h](const MSG& m) { return m.hwnd == h; });
    std::erase_if(queue.timers, [h](const Timer& t) { return t.hwnd == h; });
    // A GetMessage filtered on this window must notice that it is gone.
    queue.signal();
}

void UnlinkLocked(WindowRecord& record)
{
    if (!record.linked)
        return;
    record.linked = false;
    auto parent = record.parent.lock();
    auto& list = parent ? parent->children : System()->topLevel;
    std::erase_if(list, [&record](const std::shared_ptr<WindowRecord>& r) { return r.get() == &record; });
}

void FinishLocked(WindowRecord& record, std::vector<std::shared_ptr<WindowObject>>& objects)
{
    WindowSystem& system = *System();
    UnlinkLocked(record);
    ClearUpdateLocked(record);
    PurgeWindowMessagesLocked(record);
    MessageQueue& queue = *record.queue;
    if (queue.focus == record.handle)
        queue.focus = nullptr;
    if (queue.active == record.handle)
        queue.active = nullptr;
    if (queue.capture == record.handle)
        queue.capture = nullptr;
    record.stage = WindowRecord::Stage::Gone;
    --record.windowClass->liveWindows;
    system.remove(record.handle);
    if (record.object)
        objects.push_back(std::move(record.object));
}

void DropThreadWindows(DWORD threadId)
{
    WindowSystem* system = System();
    if (!system)
        return;
    std::vector<std::shared_ptr<WindowObject>> objects;
    std::vector<std::shared_ptr<WindowRecord>> doomed;
    {
        std::lock_guard guard(system->lock);
        std::unordered_set<WindowRecord*> seen;
        std::vector<std::shared_ptr<WindowRecord>> stack;
        for (auto& record : system->all()) {
            if (record->threadId == threadId)
                stack.push_back(record);
        }
        // A window of another thread inside a dropped window goes with it.
        while (!stack.empty()) {
            auto record = std::move(stack.back());
            stack.pop_back();
            if (!seen.insert(record.get()).second)
                continue;
            doomed.push_back(record);
            for (auto& child : record->children)
                stack.push_back(child);
        }
        for (auto& record : doomed)
            FinishLocked(*record, objects);
        for (auto& record : doomed)
            record->children.clear();
    }
    objects.clear();
}

LONG WindowCount()
{
    WindowSystem* system = System();
    if (!system)
        return 0;
    std::lock_guard guard(system->lock);
    return system->liveCount();
}

} // namespace ce::user
