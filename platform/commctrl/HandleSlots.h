// A table of objects reached through 32-bit handle values that carry a kind
// tag, a slot and a generation, so that a handle of another kind, a stale
// handle and a forged one are all told apart from a live one.
//
//     HandleSlots<Menu> menus { 1 };
//     uint32_t value = menus.insert(std::make_shared<Menu>());
//     std::shared_ptr<Menu> menu = menus.find(value);
//
// Thread safety: none; the owner guards the table with its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace ce::commctrl {

template <class T>
class HandleSlots {
public:
    // kind: 1 to 7, kept in bits 28 to 30, so values stay positive as a
    // 32-bit signed number.
    explicit HandleSlots(uint32_t kind)
        : m_kind(kind)
    {
    }

    // 0 when the table is full.
    uint32_t insert(std::shared_ptr<T> object)
    {
        uint32_t slot;
        if (!m_free.empty() && (m_free.size() > kReuseDelay || m_slots.size() >= kSlotLimit)) {
            slot = m_free.front();
            m_free.pop_front();
        } else if (m_slots.size() < kSlotLimit) {
            slot = static_cast<uint32_t>(m_slots.size());
            m_slots.push_back({});
        } else {
            return 0;
        }
        Slot& entry = m_slots[slot];
        entry.object = std::move(object);
        ++m_live;
        return (m_kind << 28) | (entry.generation << 16) | (slot + 1);
    }

    std::shared_ptr<T> find(uint32_t value) const
    {
        const Slot* entry = lookup(value);
        return entry ? entry->object : nullptr;
    }

    // Takes the object out; its handle is dead from now on.
    std::shared_ptr<T> remove(uint32_t value)
    {
        Slot* entry = const_cast<Slot*>(lookup(value));
        if (!entry)
            return nullptr;
        std::shared_ptr<T> object = std::move(entry->object);
        entry->object.reset();
        entry->generation = entry->generation == kGenerationMask ? 1 : entry->generation + 1;
        m_free.push_back((value & 0xFFFF) - 1);
        --m_live;
        return object;
    }

    long live() const { return m_live; }

private:
    static constexpr uint32_t kGenerationMask = 0xFFF;
    static constexpr size_t kSlotLimit = 0xFFFF;
    // Freed slots wait a while before reuse, so a stale handle rarely meets
    // its slot's next object even after the generation wrapped.
    static constexpr size_t kReuseDelay = 64;

    struct Slot {
        std::shared_ptr<T> object;
        uint32_t generation { 1 };
    };

    const Slot* lookup(uint32_t value) const
    {
        if ((value >> 28) != m_kind)
            return nullptr;
        uint32_t slot = value & 0xFFFF;
        if (slot == 0 || slot > m_slots.size())
            return nullptr;
        const Slot& entry = m_slots[slot - 1];
        if (!entry.object || entry.generation != ((value >> 16) & kGenerationMask))
            return nullptr;
        return &entry;
    }

    uint32_t m_kind { 0 };
    std::vector<Slot> m_slots;
    std::deque<uint32_t> m_free;
    long m_live { 0 };
};

} // namespace ce::commctrl
