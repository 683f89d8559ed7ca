#include "items/CommandId.h"

#include <new>

namespace ce {

std::shared_ptr<CommandIdPool> CommandIdPool::Make()
{
    try {
        return std::make_shared<CommandIdPool>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const std::shared_ptr<CommandIdPool>& CommandIdPool::Unowned()
{
    static const std::shared_ptr<CommandIdPool> pool = std::make_shared<CommandIdPool>();
    return pool;
}

WORD CommandIdPool::Allocate()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_free == 0)
        return 0;
    for (unsigned step = 0; step < 65536; ++step) {
        unsigned id = (m_next + step) & 0xFFFF;
        if (Reserved(id) || m_taken.test(id))
            continue;
        m_taken.set(id);
        --m_free;
        m_next = (id + 1) & 0xFFFF;
        return static_cast<WORD>(id);
    }
    return 0;
}

void CommandIdPool::Release(WORD id)
{
    if (Reserved(id))
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_taken.test(id))
        return;
    m_taken.reset(id);
    ++m_free;
}

bool CommandIdPool::IsTaken(WORD id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_taken.test(id);
}

bool CommandIdPool::Exhausted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_free == 0;
}

void CommandIdPool::LeaveFree(int left)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (unsigned id = 2; id < 65536 && m_free > left; ++id) {
        if (Reserved(id) || m_taken.test(id))
            continue;
        m_taken.set(id);
        --m_free;
    }
}

WORD AllocateCommandId() { return CommandIdPool::Unowned()->Allocate(); }
void ReleaseCommandId(WORD id) { CommandIdPool::Unowned()->Release(id); }
bool IsCommandIdTaken(WORD id) { return CommandIdPool::Unowned()->IsTaken(id); }

} // namespace ce
