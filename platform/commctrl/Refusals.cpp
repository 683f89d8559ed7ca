// Requests that tests make the platform refuse, as a full device would.
#include "commctrl/Internal.h"

#include "kernel/Kernel.h"

#include <atomic>

namespace ce::commctrl {

namespace {

constexpr int kKinds = 8;
// One counter per Refusal, indexed by its enum value, so kKinds must grow with the enum.
std::atomic<int> g_pending[kKinds];

int Index(Refusal kind) { return static_cast<int>(kind); }

} // namespace

// Uses up one pending refusal of the kind and sets the last error, so callers need only return
// failure. With 2 pending, the next two calls return true and the third false.
bool TakeRefusal(Refusal kind)
{
    std::atomic<int>& pending = g_pending[Index(kind)];
    int now = pending.load();
    while (now > 0) {
        // A failed exchange reloads now, so the loop tests the fresh value and racing callers
        // cannot push the counter below zero.
        if (pending.compare_exchange_weak(now, now - 1)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return true;
        }
    }
    return false;
}

std::optional<Refusal> RefusalFromName(std::string_view name)
{
    static constexpr struct {
        std::string_view name;
        Refusal kind;
    } kNames[] = {
        { "insert_button", Refusal::InsertButton }, { "set_button_info", Refusal::SetButtonInfo },
        { "insert_combo", Refusal::InsertCombo },   { "insert_menubar", Refusal::InsertMenubar },
        { "create_menu", Refusal::CreateMenu },     { "insert_menu", Refusal::InsertMenu },
        { "add_adornments", Refusal::AddAdornments }, { "create_bar", Refusal::CreateBar },
    };
    for (const auto& entry : kNames) {
        if (entry.name == name)
            return entry.kind;
    }
    return std::nullopt;
}

// Replaces the pending count rather than adding to it; a negative count becomes 0.
void RefuseRequests(Refusal kind, int count) { g_pending[Index(kind)].store(count > 0 ? count : 0); }

int PendingRefusals(Refusal kind) { return g_pending[Index(kind)].load(); }

void ClearRefusals()
{
    for (auto& pending : g_pending)
        pending.store(0);
}

} // namespace ce::commctrl
