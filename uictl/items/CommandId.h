// Command identifiers of command bar items and menu entries.
//
//     std::shared_ptr<ce::CommandIdPool> ids = ce::CommandIdPool::Make();
//     WORD id = ids->Allocate();   // 0 when every identifier is taken
//     ...
//     ids->Release(id);
//
// The bar and the platform menus report a choice by a 16-bit identifier, so
// every live record of one control needs one that no other live record of
// that control holds. Each control has its own pool; records keep it alive
// (a removed menu entry may outlive its control) and give their identifier
// back when they go. Identifiers are never 0, IDOK (1), 16 or 83, which the
// bar's adornment buttons report. Records made outside any control (tests)
// take theirs from one pool of their own, through the free functions.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include "kernel/Types.h"

#include <bitset>
#include <memory>
#include <mutex>

namespace ce {

class CommandIdPool {
public:
    // A new pool with every identifier free; null when no memory is left.
    static std::shared_ptr<CommandIdPool> Make();
    // The pool of records that belong to no control.
    static const std::shared_ptr<CommandIdPool>& Unowned();

    // A free identifier, now taken; 0 when none is left.
    WORD Allocate();
    // Gives an identifier back; 0 and identifiers not taken are ignored.
    void Release(WORD id);
    bool IsTaken(WORD id) const;
    // True when Allocate would answer 0.
    bool Exhausted() const;
    // Test hook: takes identifiers until only `left` are free.
    void LeaveFree(int left);

    // Identifiers a pool can hand out: all 16-bit values but the reserved.
    static constexpr int kCapacity = 65536 - 4;

private:
    static bool Reserved(unsigned id) { return id == 0 || id == 1 || id == 16 || id == 83; }

    mutable std::mutex m_lock;
    std::bitset<65536> m_taken;
    int m_free { kCapacity };
    // Where the next search starts, so a freed identifier is not handed out
    // again at once (an event in flight may still name it).
    unsigned m_next { 2 };
};

// The same operations on the pool of records that belong to no control.
WORD AllocateCommandId();
void ReleaseCommandId(WORD id);
bool IsCommandIdTaken(WORD id);

} // namespace ce
