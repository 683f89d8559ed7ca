// The handle table: small-integer HANDLE values with a generation check.
//
// A value is (generation << 16) | slot. Slot 0 is never used, so no valid
// handle is 0, and the generation never reaches 0x8000, so no valid handle is
// negative (INVALID_HANDLE_VALUE is -1). A closed slot bumps its generation,
// which makes every copy of the old value stale.
#include "kernel/Kernel.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace ce {

namespace {

constexpr uint32_t kMaxSlots = 0xFFFF;
constexpr uint32_t kMaxGeneration = 0x7FFF;

struct Slot {
    std::shared_ptr<KernelObject> object;
    uint32_t generation { 1 };
};

class HandleTable {
public:
    HANDLE insert(std::shared_ptr<KernelObject> object)
    {
        std::lock_guard guard(m_lock);
        uint32_t index;
        if (!m_free.empty()) {
            index = m_free.back();
            m_free.pop_back();
        } else {
            if (m_slots.size() >= kMaxSlots)
                return nullptr;
            if (m_slots.empty())
                m_slots.emplace_back(); // slot 0 stays unused
            index = static_cast<uint32_t>(m_slots.size());
            m_slots.emplace_back();
        }
        Slot& slot = m_slots[index];
        slot.object = std::move(object);
        ++m_live;
        return encode(slot.generation, index);
    }

    std::shared_ptr<KernelObject> lookup(HANDLE h)
    {
        std::lock_guard guard(m_lock);
        Slot* slot = find(h);
        return slot ? slot->object : nullptr;
    }

    std::shared_ptr<KernelObject> remove(HANDLE h)
    {
        std::lock_guard guard(m_lock);
        Slot* slot = find(h);
        if (!slot)
            return nullptr;
        std::shared_ptr<KernelObject> object = std::move(slot->object);
        slot->object.reset();
        slot->generation = slot->generation >= kMaxGeneration ? 1 : slot->generation + 1;
        m_free.push_back(static_cast<uint32_t>(slot - m_slots.data()));
        --m_live;
        return object;
    }

    LONG live() const { return m_live.load(); }

private:
    static HANDLE encode(uint32_t generation, uint32_t index)
    {
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>((generation << 16) | index));
    }

    Slot* find(HANDLE h)
    {
        uintptr_t value = reinterpret_cast<uintptr_t>(h);
        if (value == 0 || value > 0x7FFFFFFFu)
            return nullptr;
        uint32_t index = static_cast<uint32_t>(value & 0xFFFF);
        uint32_t generation = static_cast<uint32_t>(value >> 16);
        if (index == 0 || index >= m_slots.size())
            return nullptr;
        Slot& slot = m_slots[index];
        if (!slot.object || slot.generation != generation)
            return nullptr;
        return &slot;
    }

    std::mutex m_lock;
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_free;
    std::atomic<LONG> m_live { 0 };
};

HandleTable& table()
{
    // Never destroyed: handles may still be closed by threads during exit.
    static HandleTable* instance = new HandleTable;
    return *instance;
}

} // namespace

KernelObject::~KernelObject() = default;

DWORD KernelObject::wait(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = table().insert(std::move(object));
    if (!h)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) { return table().lookup(h); }

std::shared_ptr<KernelObject> RemoveHandle(HANDLE h) { return table().remove(h); }

} // namespace ce

CE_BEGIN_DECLS

BOOL CloseHandle(HANDLE hObject)
{
    std::shared_ptr<ce::KernelObject> object = ce::RemoveHandle(hObject);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->close();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    std::shared_ptr<ce::KernelObject> object = ce::LookupHandle(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(dwMilliseconds);
}

LONG CeHandleCount(void) { return ce::table().live(); }

CE_END_DECLS
