/*
 * Lets objects handle a window's messages ahead of its own procedure, by putting one shared
 * procedure in front of it. A table maps a window to its attached levels and its earlier
 * procedure. SubclassProc starts at the level attached last, and Dispatch goes down until a
 * message map handles the message or the earlier procedure gets it. The table's lock is not
 * recursive, so it is left before a message map runs, since a handler may attach or detach levels.
 */
#include "comlib/ContainedWindow.h"

#include "kernel/Kernel.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ce {

namespace {

// The subclassers of one window, first to last, and the procedure the window
// had before the first of them.
struct Chain {
    WNDPROC original { nullptr };
    std::vector<ContainedWindow*> levels;
};

struct ChainTable {
    std::mutex lock;
    std::unordered_map<HWND, Chain> chains;
};

ChainTable& Table()
{
    // Never destroyed: windows may still be dispatched during exit.
    static ChainTable* table = new ChainTable;
    return *table;
}

LRESULT SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Offers the message to the subclasser below `from` (the last one when from
// is null), and on down to the original procedure.
LRESULT Dispatch(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, const ContainedWindow* from)
{
    MessageMap* owner = nullptr;
    DWORD mapId = 0;
    ContainedWindow* level = nullptr;
    WNDPROC original = nullptr;
    {
        ChainTable& table = Table();
        std::lock_guard guard(table.lock);
        auto found = table.chains.find(hWnd);
        if (found == table.chains.end())
            return ::DefWindowProc(hWnd, uMsg, wParam, lParam);
        Chain& chain = found->second;
        original = chain.original;
        // With levels A and B, a null from gives index 1 (B), from B gives 0 (A), and from A gives
        // -1, the original procedure.
        ptrdiff_t index = static_cast<ptrdiff_t>(chain.levels.size()) - 1;
        if (from) {
            auto at = std::find(chain.levels.begin(), chain.levels.end(), from);
            // A level that left during its own handler passes on to the original.
            index = at == chain.levels.end() ? -1 : (at - chain.levels.begin()) - 1;
        }
        if (index >= 0) {
            level = chain.levels[static_cast<size_t>(index)];
            // Read under the lock, because the level may be gone once its handler has run; after
            // that its pointer is only compared, not followed.
            owner = level->Owner();
            mapId = level->MapId();
        }
    }
    if (level && owner) {
        LRESULT result = 0;
        if (owner->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, mapId))
            return result;
    }
    if (level)
        return Dispatch(hWnd, uMsg, wParam, lParam, level);
    // Calling SubclassProc as the original would start again at the last level and never end.
    if (!original || original == &SubclassProc)
        return ::DefWindowProc(hWnd, uMsg, wParam, lParam);
    return CallWindowProc(original, hWnd, uMsg, wParam, lParam);
}

LRESULT SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // The levels see WM_NCDESTROY first, while their handles are still set; only then are they
    // detached and the entry dropped, so a reused handle finds no old chain.
    LRESULT result = Dispatch(hWnd, uMsg, wParam, lParam, nullptr);
    if (uMsg == WM_NCDESTROY) {
        ChainTable& table = Table();
        std::lock_guard guard(table.lock);
        auto found = table.chains.find(hWnd);
        if (found != table.chains.end()) {
            for (ContainedWindow* level : found->second.levels)
                level->m_hWnd = nullptr;
            table.chains.erase(found);
        }
    }
    return result;
}

} // namespace

ContainedWindow::~ContainedWindow()
{
    UnsubclassWindow();
}

BOOL ContainedWindow::SubclassWindow(HWND hWnd)
{
    if (m_hWnd.load() || !IsWindow(hWnd))
        return FALSE;
    if (GetWindowThreadProcessId(hWnd, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return FALSE;
    }
    ChainTable& table = Table();
    std::lock_guard guard(table.lock);
    auto found = table.chains.find(hWnd);
    if (found == table.chains.end()) {
        auto previous = reinterpret_cast<WNDPROC>(GetWindowLong(hWnd, GWL_WNDPROC));
        if (!previous)
            return FALSE;
        Chain chain;
        chain.original = previous;
        chain.levels.push_back(this);
        // The entry goes in before the procedure is swapped, since a message that finds no entry
        // would bypass the original procedure.
        table.chains.emplace(hWnd, std::move(chain));
        SetWindowLong(hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc));
    } else {
        // SubclassProc is already installed on this window, even if the chain has no levels left,
        // so only the list grows.
        found->second.levels.push_back(this);
    }
    m_hWnd = hWnd;
    return TRUE;
}

HWND ContainedWindow::UnsubclassWindow()
{
    HWND hWnd = m_hWnd.exchange(nullptr);
    if (!hWnd)
        return nullptr;
    ChainTable& table = Table();
    std::lock_guard guard(table.lock);
    auto found = table.chains.find(hWnd);
    if (found == table.chains.end())
        return hWnd;
    Chain& chain = found->second;
    // Levels may leave in any order; the others keep their relative order and the window procedure
    // stays until the last has gone.
    std::erase(chain.levels, this);
    if (!chain.levels.empty())
        return hWnd;
    // Put the original back only when nobody subclassed the window after us;
    // otherwise the table entry stays so our procedure passes messages on.
    if (reinterpret_cast<WNDPROC>(GetWindowLong(hWnd, GWL_WNDPROC)) == &SubclassProc) {
        SetWindowLong(hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(chain.original));
        table.chains.erase(found);
    }
    return hWnd;
}

HWND ContainedWindow::Create(LPCWSTR className, HWND parent, const RECT& rect, LPCWSTR windowName, DWORD style,
    DWORD exStyle, UINT_PTR id)
{
    if (m_hWnd.load())
        return nullptr;
    // Messages sent during creation reach only the class's own procedure, as subclassing follows.
    // The rectangle becomes position and size: left 10 and right 110 give a width of 100.
    HWND hWnd = CreateWindowEx(exStyle, className, windowName ? windowName : u"", style, rect.left, rect.top,
        rect.right - rect.left, rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(id), nullptr, nullptr);
    if (!hWnd)
        return nullptr;
    if (!SubclassWindow(hWnd)) {
        ::DestroyWindow(hWnd);
        return nullptr;
    }
    return hWnd;
}

// Passes a message on to the levels attached before this one, then to the original procedure;
// without a window it answers 0.
LRESULT ContainedWindow::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    HWND hWnd = m_hWnd.load();
    if (!hWnd)
        return 0;
    return Dispatch(hWnd, uMsg, wParam, lParam, this);
}

} // namespace ce
