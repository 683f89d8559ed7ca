// Menus: trees of items behind generation-checked HMENU values. A pop-up
// belongs to the item that holds it and goes with that item's menu.
#include "commctrl/HandleSlots.h"
#include "commctrl/Internal.h"

#include "kernel/Kernel.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#ifndef ERROR_MENU_ITEM_NOT_FOUND
// Every menu, top-level or pop-up, lives in one table under one mutex, and menus refer to each
// other by handle, not by pointer, so a destroyed menu is noticed at the next lookup. An item
// names its pop-up and the pop-up names its holder back; inserting, removing and destroying must
// keep both ends in step. Calls that address an item go through LocateLocked or
// FindByCommandLocked, which may end in a nested menu. Changes finish with Changed, which lets
// menu bars see that they are out of date.
#define ERROR_MENU_ITEM_NOT_FOUND 1456
#endif

namespace ce::commctrl {

namespace {

// Callers pass type, state and addressing bits in one word; these two masks split it. MF_POPUP is
// in neither, because ReportedFlags derives it from the item's pop-up handle.
constexpr UINT kTypeBits = MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBREAK | MF_MENUBARBREAK
    | MF_RIGHTJUSTIFY | MFT_RADIOCHECK | MFT_RIGHTORDER;
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT;
// As a position this is beyond any real count, so InsertMenu clamps it to the end.
constexpr UINT kEnd = 0xFFFFFFFFu;

struct MenuItem {
    UINT type { 0 };
    UINT state { 0 };
    UINT id { 0 };
    HMENU popup { nullptr };
    std::u16string text;
    HBITMAP checkedBitmap { nullptr };
    HBITMAP uncheckedBitmap { nullptr };
    DWORD_PTR data { 0 };
};

struct Menu {
    bool popup { false };
    std::vector<MenuItem> items;
    // The menu whose item holds this one as its pop-up.
    HMENU holder { nullptr };
};

// The mutex is not recursive: the helpers that use FindLocked expect it to be held already and
// must not lock it again.
struct MenuStore {
    std::mutex lock;
    HandleSlots<Menu> slots { 1 };
};

MenuStore& Store()
{
    // Never destroyed, so that menus freed during process exit find it.
    static MenuStore* store = new MenuStore;
    return *store;
}

// Atomic, so MenuRevision can read it without taking the store's lock.
std::atomic<uint64_t> g_revision { 1 };

void Changed() { g_revision.fetch_add(1); }

uint32_t Value(HMENU h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

HMENU Handle(uint32_t value) { return reinterpret_cast<HMENU>(static_cast<uintptr_t>(value)); }

// The result is a plain pointer, good only while the lock is held. It leaves the last error alone,
// for lookups where a dead handle is an ordinary answer; FindOrFail is the variant that reports
// it.
Menu* FindLocked(HMENU h)
{
    if (reinterpret_cast<uintptr_t>(h) > 0xFFFFFFFFu)
        return nullptr;
    return Store().slots.find(Value(h)).get();
}

Menu* FindOrFail(HMENU h)
{
    Menu* menu = FindLocked(h);
    if (!menu)
        SetLastError(ERROR_INVALID_MENU_HANDLE);
    return menu;
}

// Destroys a menu and, recursively, the pop-ups it holds. The menu leaves the table before its
// items are walked, so a path leading back to it finds nothing and stops, while the local shared
// pointer keeps the items valid for the loop.
void DestroyLocked(HMENU h)
{
    std::shared_ptr<Menu> menu = Store().slots.remove(Value(h));
    if (!menu)
        return;
    for (MenuItem& item : menu->items) {
        Menu* popup = item.popup ? FindLocked(item.popup) : nullptr;
        // A pop-up is destroyed only if it names this menu as its holder; one that now belongs
        // elsewhere is left alone.
        if (popup && popup->holder == h)
            DestroyLocked(item.popup);
    }
}

// True when candidate is menu or holds it through a chain of pop-ups.
bool HoldsOrIs(HMENU candidate, HMENU menu)
{
    // Climbs from the menu to its holders. If File holds Recent, putting File into Recent starts
    // at Recent, climbs to File and answers true, so the loop is refused. The step limit ends the
    // climb even if the chain were circular.
    for (int guard = 0; menu && guard < 4096; ++guard) {
        if (menu == candidate)
            return true;
        Menu* entry = FindLocked(menu);
        menu = entry ? entry->holder : nullptr;
    }
    return false;
}

// Where an item was found. The handle is kept beside the pointer because a Menu does not know its
// own handle, which is needed to set or compare a pop-up's holder. Valid only under the lock, and
// the index only until the items change.
struct Location {
    Menu* menu { nullptr };
    HMENU handle { nullptr };
    size_t index { 0 };
};

// Depth-first search in item order, testing an item before the contents of its pop-up, so the
// first match wins when identifiers repeat. With items 10, a pop-up holding 20, and 30, a search
// for 20 gives the pop-up's menu and index 0. When nothing matches, out stays as it was.
bool FindByCommandLocked(HMENU h, UINT id, Location& out, int depth)
{
    Menu* menu = FindLocked(h);
    if (!menu || depth > 64)
        return false;
    for (size_t i = 0; i < menu->items.size(); ++i) {
        if (menu->items[i].id == id) {
            out = { menu, h, i };
            return true;
        }
        if (menu->items[i].popup && FindByCommandLocked(menu->items[i].popup, id, out, depth + 1))
            return true;
    }
    return false;
}

// The item a call names, by position or by command identifier.
bool LocateLocked(HMENU h, UINT item, bool byPosition, Location& out)
{
    Menu* menu = FindOrFail(h);
    if (!menu)
        return false;
    // A position counts only in the menu given, while a command identifier is also looked for in
    // its pop-ups.
    if (byPosition) {
        if (item >= menu->items.size()) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return false;
        }
        out = { menu, h, item };
        return true;
    }
    if (FindByCommandLocked(h, item, out, 0))
        return true;
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return false;
}

UINT ReportedFlags(const MenuItem& item) { return item.type | item.state | (item.popup ? MF_POPUP : 0); }

// MF_STRING is zero and cannot be tested for, so text is the case where none of the other content
// types is set.
bool HasText(UINT type) { return (type & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) == 0; }

// A pop-up that a menu may take: live, held by nobody, and not holding the
// menu that takes it.
bool CanTakePopup(HMENU menu, HMENU popup)
{
    Menu* entry = FindLocked(popup);
    // One holder at most, and no loops: destruction and the climb through holders both rely on
    // this.
    if (!entry || entry->holder || HoldsOrIs(popup, menu)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

HMENU Create(bool popup)
{
    // TakeRefusal has already set the last error when it answers true.
    if (TakeRefusal(Refusal::CreateMenu))
        return nullptr;
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto menu = std::make_shared<Menu>();
    menu->popup = popup;
    std::lock_guard guard(Store().lock);
    uint32_t value = Store().slots.insert(std::move(menu));
    if (!value) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Changed();
    return Handle(value);
}

bool ValidInfoSize(UINT cbSize) { return cbSize == CE_MENUITEMINFO_DEVICE_SIZE || cbSize == sizeof(MENUITEMINFO); }

// A string view must not be built from a null pointer, so null becomes empty text.
std::u16string_view TextOf(LPCWSTR text)
{
    if (!text)
        return {};
    return std::u16string_view(text);
}

void DescribeLocked(HMENU h, std::vector<MenuItemView>& out, int depth)
{
    Menu* menu = FindLocked(h);
    if (!menu || depth > 64)
        return;
    for (const MenuItem& item : menu->items) {
        MenuItemView view;
        view.text = item.text;
        view.id = item.id;
        view.flags = ReportedFlags(item);
        // For a dead pop-up the view has no handle and no items, though MF_POPUP stays in its
        // flags.
        if (item.popup && FindLocked(item.popup)) {
            view.popup = item.popup;
            DescribeLocked(item.popup, view.items, depth + 1);
        }
        out.push_back(std::move(view));
    }
}

} // namespace

uint64_t MenuRevision() { return g_revision.load(); }

// Copies one level only; callers descend through the popup handles. The output is left untouched
// for a dead handle.
bool CopyMenuItems(HMENU h, std::vector<MenuItemCopy>& items)
{
    std::lock_guard guard(Store().lock);
    Menu* menu = FindLocked(h);
    if (!menu)
        return false;
    items.clear();
    for (const MenuItem& item : menu->items)
        items.push_back({ item.text, item.id, ReportedFlags(item), FindLocked(item.popup) ? item.popup : nullptr });
    return true;
}

std::optional<std::vector<MenuItemView>> DescribeMenu(HMENU h)
{
    std::lock_guard guard(Store().lock);
    // Checked first so that a dead handle gives nullopt while a live menu without items gives an
    // empty list.
    if (!FindLocked(h))
        return std::nullopt;
    std::vector<MenuItemView> out;
    DescribeLocked(h, out, 0);
    return out;
}

} // namespace ce::commctrl

using namespace ce::commctrl;

CE_BEGIN_DECLS

HMENU CreateMenu(void) { return Create(false); }

HMENU CreatePopupMenu(void) { return Create(true); }

BOOL DestroyMenu(HMENU hMenu)
{
    std::lock_guard guard(Store().lock);
    if (!FindOrFail(hMenu))
        return FALSE;
    // A menu that still holds this one as a pop-up keeps a dead handle in
    // its item; every call through it fails cleanly.
    DestroyLocked(hMenu);
    Changed();
    return TRUE;
}

BOOL IsMenu(HMENU hMenu)
{
    std::lock_guard guard(Store().lock);
    return FindLocked(hMenu) ? TRUE : FALSE;
}

BOOL InsertMenu(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    std::lock_guard guard(Store().lock);
    Menu* menu = FindOrFail(hMenu);
    if (!menu)
        return FALSE;
    HMENU popup = nullptr;
    if (uFlags & MF_POPUP) {
        popup = reinterpret_cast<HMENU>(uIDNewItem);
        if (!CanTakePopup(hMenu, popup))
            return FALSE;
    }
    Location where { menu, hMenu, menu->items.size() };
    // By position, 7 in a menu of 3 items becomes 3, an append. By command, the new item goes in
    // front of the one found, possibly inside a nested pop-up.
    if (uFlags & MF_BYPOSITION) {
        where.index = std::min<size_t>(uPosition, menu->items.size());
    } else if (!FindByCommandLocked(hMenu, uPosition, where, 0)) {
        if (uPosition != kEnd) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
        where = { menu, hMenu, menu->items.size() };
    }
    // Asked only after the arguments have passed, so an invalid call does not use up a refusal.
    // Nothing has been changed yet, and a failure up to here leaves the menu as it was.
    if (TakeRefusal(Refusal::InsertMenu))
        return FALSE;
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    MenuItem item;
    item.type = uFlags & kTypeBits;
    item.state = uFlags & kStateBits;
    // For a pop-up this is the low 32 bits of its handle, since the same argument carries both.
    item.id = static_cast<UINT>(uIDNewItem);
    item.popup = popup;
    if (HasText(item.type))
        item.text = TextOf(lpNewItem);
    where.menu->items.insert(where.menu->items.begin() + static_cast<std::ptrdiff_t>(where.index), std::move(item));
    // The holder is where.handle and not hMenu, because the item may have landed in a nested menu.
    // The lookup cannot fail: CanTakePopup found the pop-up under this same lock.
    if (popup)
        FindLocked(popup)->holder = where.handle;
    Changed();
    return TRUE;
}

BOOL AppendMenu(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    // MF_BYPOSITION is forced; without it kEnd would first be looked up as a command identifier.
    return InsertMenu(hMenu, kEnd, uFlags | MF_BYPOSITION, uIDNewItem, lpNewItem);
}

// Shared by DeleteMenu, which destroys the item's pop-up, and RemoveMenu, which only releases it
// so that the caller can insert it again or destroy it.
static BOOL TakeItemOut(HMENU hMenu, UINT uPosition, UINT uFlags, bool destroyPopup)
{
    std::lock_guard guard(Store().lock);
    Location where;
    if (!LocateLocked(hMenu, uPosition, (uFlags & MF_BYPOSITION) != 0, where))
        return FALSE;
    // Read before the erase, after which the index names the following item or none.
    HMENU popup = where.menu->items[where.index].popup;
    where.menu->items.erase(where.menu->items.begin() + static_cast<std::ptrdiff_t>(where.index));
    Menu* held = popup ? FindLocked(popup) : nullptr;
    if (held && held->holder == where.handle) {
        if (destroyPopup)
            DestroyLocked(popup);
        else
            held->holder = nullptr;
    }
    Changed();
    return TRUE;
}

BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags) { return TakeItemOut(hMenu, uPosition, uFlags, true); }

BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags) { return TakeItemOut(hMenu, uPosition, uFlags, false); }

int GetMenuItemCount(HMENU hMenu)
{
    std::lock_guard guard(Store().lock);
    Menu* menu = FindOrFail(hMenu);
    // -1 marks a dead handle, so that it differs from an empty menu.
    return menu ? static_cast<int>(menu->items.size()) : -1;
}

HMENU GetSubMenu(HMENU hMenu, int nPos)
{
    std::lock_guard guard(Store().lock);
    Menu* menu = FindOrFail(hMenu);
    // A position out of range gives null without setting the last error; a dead menu handle does
    // set it.
    if (!menu || nPos < 0 || static_cast<size_t>(nPos) >= menu->items.size())
        return nullptr;
    HMENU popup = menu->items[static_cast<size_t>(nPos)].popup;
    return FindLocked(popup) ? popup : nullptr;
}

BOOL GetMenuItemInfo(HMENU hMenu, UINT uItem, BOOL fByPosition, LPMENUITEMINFO lpmii)
{
    // The size is checked before any other field is read, and two structure sizes are accepted.
    if (!lpmii || !ValidInfoSize(lpmii->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(Store().lock);
    Location where;
    if (!LocateLocked(hMenu, uItem, fByPosition != FALSE, where))
        return FALSE;
    const MenuItem& item = where.menu->items[where.index];
    UINT mask = lpmii->fMask;
    if (mask & MIIM_STATE)
        lpmii->fState = item.state;
    if (mask & MIIM_ID)
        lpmii->wID = item.id;
    if (mask & MIIM_SUBMENU)
        lpmii->hSubMenu = FindLocked(item.popup) ? item.popup : nullptr;
    if (mask & MIIM_CHECKMARKS) {
        lpmii->hbmpChecked = item.checkedBitmap;
        lpmii->hbmpUnchecked = item.uncheckedBitmap;
    }
    if (mask & MIIM_DATA)
        lpmii->dwItemData = item.data;
    if (mask & MIIM_TYPE) {
        lpmii->fType = item.type;
        if (HasText(item.type)) {
            UINT length = static_cast<UINT>(item.text.size());
            // On entry cch is the buffer's capacity with the terminator, on return the characters
            // without it. For "Open", a cch of 4 yields "Ope" and 3; without a buffer cch becomes
            // 4, so the caller needs room for 5. Items without text leave both fields alone.
            if (lpmii->dwTypeData && lpmii->cch > 0) {
                UINT copied = std::min(length, lpmii->cch - 1);
                std::copy_n(item.text.data(), copied, lpmii->dwTypeData);
                lpmii->dwTypeData[copied] = 0;
                lpmii->cch = copied;
            } else {
                lpmii->cch = length;
            }
        }
    }
    return TRUE;
}

BOOL SetMenuItemInfo(HMENU hMenu, UINT uItem, BOOL fByPosition, LPCMENUITEMINFO lpmii)
{
    if (!lpmii || !ValidInfoSize(lpmii->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(Store().lock);
    Location where;
    if (!LocateLocked(hMenu, uItem, fByPosition != FALSE, where))
        return FALSE;
    MenuItem& item = where.menu->items[where.index];
    UINT mask = lpmii->fMask;
    // Naming the pop-up the item already has counts as no change; CanTakePopup would refuse it as
    // already held. The test runs before any field is written, so a refused pop-up leaves the
    // whole item unchanged.
    bool newPopup = (mask & MIIM_SUBMENU) && lpmii->hSubMenu != item.popup;
    if (newPopup && lpmii->hSubMenu && !CanTakePopup(where.handle, lpmii->hSubMenu))
        return FALSE;
    if (mask & MIIM_TYPE) {
        item.type = lpmii->fType & kTypeBits;
        // Type and text are set together: MIIM_TYPE with a null dwTypeData clears the caption.
        item.text = HasText(item.type) ? std::u16string(TextOf(lpmii->dwTypeData)) : std::u16string();
    }
    if (mask & MIIM_STATE)
        item.state = lpmii->fState & kStateBits;
    if (mask & MIIM_ID)
        item.id = lpmii->wID;
    if (mask & MIIM_CHECKMARKS) {
        item.checkedBitmap = lpmii->hbmpChecked;
        item.uncheckedBitmap = lpmii->hbmpUnchecked;
    }
    if (mask & MIIM_DATA)
        item.data = lpmii->dwItemData;
    if (newPopup) {
        // The old pop-up is handed back to the caller, not destroyed.
        if (Menu* old = FindLocked(item.popup); old && old->holder == where.handle)
            old->holder = nullptr;
        item.popup = lpmii->hSubMenu;
        // A null hSubMenu only detaches the old pop-up and leaves the item without one.
        if (item.popup)
            FindLocked(item.popup)->holder = where.handle;
    }
    Changed();
    return TRUE;
}

// Replaces only the state bits named in bits and returns their former value. With state MF_GRAYED
// | MF_CHECKED, enabling by passing 0 returns MF_GRAYED and leaves MF_CHECKED. The failure value
// has all bits set, so it cannot be mistaken for a masked state.
static DWORD ChangeState(HMENU hMenu, UINT uItem, UINT uFlags, UINT bits)
{
    std::lock_guard guard(Store().lock);
    Location where;
    if (!LocateLocked(hMenu, uItem, (uFlags & MF_BYPOSITION) != 0, where))
        return 0xFFFFFFFFu;
    MenuItem& item = where.menu->items[where.index];
    DWORD previous = item.state & bits;
    item.state = (item.state & ~bits) | (uFlags & bits);
    Changed();
    return previous;
}

DWORD EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable)
{
    // Both bits are replaced together, so graying an item that was only disabled drops MF_DISABLED
    // unless it is passed too.
    return ChangeState(hMenu, uIDEnableItem, uEnable, MF_GRAYED | MF_DISABLED);
}

DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck)
{
    return ChangeState(hMenu, uIDCheckItem, uCheck, MF_CHECKED);
}

LONG CeMenuCount(void)
{
    std::lock_guard guard(Store().lock);
    // Pop-ups have slots of their own and are counted as well.
    return static_cast<LONG>(Store().slots.live());
}

CE_END_DECLS
