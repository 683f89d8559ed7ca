/*
 * Keeps three things in step: the list of item records, the buttons on the bar and the tooltip
 * table the bar reads. AddItem first gets all the memory it needs, then enters the record in the
 * list and only then puts it on the bar, because the insert methods find their position by
 * searching the list. Deletion takes the button off while its record is still listed. Tooltip
 * slots are list positions less the separators before them, so changes to the list or to a
 * separator shift them. The table is LocalAlloc memory shared with the bar, which must be told of
 * a new table before the old one is freed.
 */
#include "control/CommandBarControl.h"

#include "items/ButtonItem.h"
#include "items/CommandId.h"
#include "items/ComboBoxItem.h"
#include "items/KeyCompare.h"
#include "items/MenuBarItem.h"
#include "items/Units.h"
#include "kernel/Kernel.h"
#include "menus/MenuEntry.h"

#include <atomic>
#include <cstring>

namespace ce {
namespace {

// Both sizes count table entries. With ten counted texts in ten entries, the eleventh AddItem
// enlarges the table to 15.
constexpr int kInitialTooltips = 10;
constexpr int kTooltipGrowth = 5;

// -1: off; otherwise the number of tooltip allocations still to succeed
// before one fails.
std::atomic<int> g_tooltipFailureCountdown { -1 };

// Counts one allocation down and tells whether it must fail. From 2, the calls read 2, 1 and 0:
// the first two return false, the third returns true and leaves -1, which turns the countdown off.
bool TooltipAllocationRefused()
{
    int left = g_tooltipFailureCountdown.load();
    while (left >= 0) {
        // A failed exchange reloads left, so the loop tests the fresh value again and two threads
        // cannot use up the same count.
        if (g_tooltipFailureCountdown.compare_exchange_weak(left, left - 1))
            return left == 0;
    }
    return false;
}

LPWSTR* AllocTooltipArray(int entries)
{
    if (TooltipAllocationRefused())
        return nullptr;
    // LPTR clears the memory, so unused entries are null. Freeing the texts relies on this, since
    // it passes each entry to LocalFree.
    return static_cast<LPWSTR*>(LocalAlloc(LPTR, static_cast<SIZE_T>(entries) * sizeof(LPWSTR)));
}

// A LocalAlloc'd copy of text (null gives an empty text); null when no
// memory is left.
LPWSTR CopyTooltip(const WCHAR* text)
{
    size_t length = 0;
    if (text) {
        while (text[length])
            ++length;
    }
    // Texts and tables share one countdown. An AddItem that must enlarge the table uses two
    // counts, the text first and the table second.
    if (TooltipAllocationRefused())
        return nullptr;
    auto* copy = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (length + 1) * sizeof(WCHAR)));
    if (!copy)
        return nullptr;
    if (length)
        std::memcpy(copy, text, length * sizeof(WCHAR));
    // LMEM_FIXED memory is not cleared, so the terminator has to be written even for an empty
    // text.
    copy[length] = 0;
    return copy;
}

} // namespace

void CommandBarControl::FailTooltipAllocation(int succeeding)
{
    g_tooltipFailureCountdown.store(succeeding >= 0 ? succeeding : -1);
}

CommandBarControl::CommandBarControl()
{
    m_bAutoSize = false;
    m_bWindowOnly = true;
    m_sizeExtent.cx = 5000;
}

CommandBarControl::~CommandBarControl()
{
    // Normally done by FinalRelease; kept for an object whose construction failed.
    DestroyItems();
    // After FinalRelease the table pointer is null and the list empty, so these steps then find
    // nothing to free.
    FreeTooltipTexts();
    LocalFree(m_tooltips);
    m_tooltips = nullptr;
}

HRESULT CommandBarControl::FinalConstruct()
{
    m_ids = CommandIdPool::Make();
    if (!m_ids)
        return E_OUTOFMEMORY;
    m_tooltips = AllocTooltipArray(kInitialTooltips);
    if (!m_tooltips)
        return E_OUTOFMEMORY;
    // Set only once the table exists, because the capacity is the bound for every walk over the
    // table.
    m_tooltipCapacity = kInitialTooltips;
    m_tooltipCount = 0;
    AddConnectionPoint(m_events);
    return S_OK;
}

void CommandBarControl::FinalRelease()
{
    // Cleared before the first record goes, so an object watching this token already sees the
    // control as gone while the records are destroyed.
    m_life.Clear();
    DestroyItems();
    // The bar keeps a pointer to the table; it must not be left holding a
    // freed one while its window lives on until the base destroys it.
    if (m_bar.Exists())
        m_bar.SetTooltips(0, nullptr);
    FreeTooltipTexts();
    LocalFree(m_tooltips);
    m_tooltips = nullptr;
    m_tooltipCapacity = 0;
    m_tooltipCount = 0;
    m_bar.Detach();
    m_events.DisconnectAll();
    Control<CommandBarControl>::FinalRelease();
}

void CommandBarControl::DestroyItems()
{
    // Records are destroyed in list order; each clears its own liveness
    // token first.
    std::vector<std::unique_ptr<CommandBarItem>> items;
    // The swap empties m_items before any record's destructor runs. Code reached from a destructor
    // then finds no items instead of a half-destroyed list.
    items.swap(m_items);
    for (auto& item : items)
        item.reset();
}

void CommandBarControl::FreeTooltipTexts()
{
    if (!m_tooltips)
        return;
    // Walks the capacity rather than the count, because SetTooltip accepts slots beyond the count.
    // The array itself stays allocated.
    for (int i = 0; i < m_tooltipCapacity; ++i) {
        LocalFree(m_tooltips[i]);
        m_tooltips[i] = nullptr;
    }
}

CommandBarItem* CommandBarControl::ItemAt(int position) const
{
    if (position < 0 || position >= ItemCount())
        return nullptr;
    return m_items[static_cast<size_t>(position)].get();
}

// Compares addresses only and does not read through item. The insert and refresh methods use a
// result of -1 to turn away a record that is not in the list.
int CommandBarControl::IndexOf(const CommandBarItem* item) const
{
    if (!item)
        return -1;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == item)
            return static_cast<int>(i);
    }
    return -1;
}

CommandBarItem* CommandBarControl::FindItemByCommandId(UINT id) const
{
    // The upper half of id is ignored: 0x00010005 finds the item with identifier 5.
    WORD wanted = static_cast<WORD>(id & 0xFFFF);
    for (const auto& item : m_items) {
        if (item->CommandId() == wanted)
            return item.get();
    }
    return nullptr;
}

CommandBarItem* CommandBarControl::FindItemByKey(BSTR key) const
{
    if (!key)
        return nullptr;
    for (const auto& item : m_items) {
        // Items without a key are skipped before the comparison, so KeysEqual gets two non-null
        // keys here.
        if (item->Key() && KeysEqual(item->Key(), key))
            return item.get();
    }
    return nullptr;
}

MenuEntry* CommandBarControl::FindMenuEntry(UINT id) const
{
    WORD wanted = static_cast<WORD>(id & 0xFFFF);
    for (const auto& item : m_items) {
        // This test is what makes the cast to MenuBarItem below valid.
        if (item->Kind() != ItemKind::MenuBar)
            continue;
        if (MenuEntry* entry = static_cast<MenuBarItem*>(item.get())->Menu().FindByCommandId(wanted))
            return entry;
    }
    return nullptr;
}

CommandBarItem* CommandBarControl::AddItem(LONG kind, BSTR key)
{
    // Taken before the record is appended, so it is the position the new record will have.
    int p = ItemCount();
    std::unique_ptr<CommandBarItem> item = MakeItem(kind, key, m_ids);
    if (!item)
        return nullptr;
    // Everything that can fail is had first, so a failure changes nothing.
    LPWSTR text = CopyTooltip(u"");
    if (!text)
        return nullptr;
    LPWSTR* grown = nullptr;
    if (m_tooltipCount >= m_tooltipCapacity) {
        // Only allocates. The new table is put in place after the reserve below has succeeded, so
        // a failure there can still drop it without a trace; GrowTooltips would have switched
        // tables at once.
        grown = AllocTooltipArray(m_tooltipCapacity + kTooltipGrowth);
        if (!grown) {
            LocalFree(text);
            return nullptr;
        }
    }
    try {
        // With the room reserved, the push_back below does not need to allocate and cannot fail
        // halfway through the changes.
        m_items.reserve(m_items.size() + 1);
    } catch (const std::bad_alloc&) {
        LocalFree(grown);
        LocalFree(text);
        return nullptr;
    }

    if (grown) {
        // Copies the pointers, not the texts. The texts now belong to the new table, so only the
        // old array is freed.
        std::memcpy(grown, m_tooltips, static_cast<size_t>(m_tooltipCapacity) * sizeof(LPWSTR));
        LPWSTR* old = m_tooltips;
        m_tooltipCapacity += kTooltipGrowth;
        m_tooltips = grown;
        m_bar.SetTooltips(m_tooltipCapacity, m_tooltips);
        LocalFree(old);
    }
    ++m_tooltipCount;
    CommandBarItem* record = item.get();
    m_items.push_back(std::move(item));
    int slot = TooltipSlot(p);
    if (slot >= 0 && slot < m_tooltipCapacity) {
        // The slot can already hold a text: one left by a deleted item, or the one of a separator
        // just before, which shares its slot with the item after it.
        LocalFree(m_tooltips[slot]);
        m_tooltips[slot] = text;
    } else {
        LocalFree(text);
    }
    if (record->Kind() == ItemKind::MenuBar) {
        auto* bar = static_cast<MenuBarItem*>(record);
        // The owner is set before InsertByKind, which creates and fills the menu.
        bar->Menu().SetOwner(this, bar);
    }
    // A refusal by the bar leaves the record in the list.
    (void)InsertByKind(record);
    return record;
}

// The casts rely on Kind() naming the record's real class. Returns false when the bar refuses the
// item or the kind is none of the three.
bool CommandBarControl::InsertByKind(CommandBarItem* item)
{
    switch (item->Kind()) {
    case ItemKind::Button:
        return InsertButton(static_cast<ButtonItem*>(item));
    case ItemKind::ComboBox:
        return InsertComboBox(static_cast<ComboBoxItem*>(item));
    case ItemKind::MenuBar:
        return InsertMenuBar(static_cast<MenuBarItem*>(item));
    }
    return false;
}

void CommandBarControl::DeleteItemButton(const CommandBarItem* item)
{
    int p = IndexOf(item);
    if (p < 0)
        return;
    auto carries = [&](int at) {
        TBBUTTON button {};
        // Preset so that a GetButton that fills nothing in leaves -1, which no 16-bit identifier
        // equals.
        button.idCommand = -1;
        m_bar.GetButton(at, button);
        return button.idCommand == static_cast<int>(item->CommandId());
    };
    if (carries(p)) {
        m_bar.DeleteButton(p);
        return;
    }
    for (int at = 0, n = m_bar.ButtonCount(); at < n; ++at) {
        if (carries(at)) {
            m_bar.DeleteButton(at);
            return;
        }
    }
}

void CommandBarControl::DeleteItem(int position)
{
    if (position < 0 || position >= ItemCount())
        return;
    // Must come before the erase: DeleteItemButton looks the item up in the list and would do
    // nothing for a record already removed.
    DeleteItemButton(ItemAt(position));
    // Moved out first, so the record's destructor runs when the list no longer contains an empty
    // or dying entry.
    std::unique_ptr<CommandBarItem> item = std::move(m_items[static_cast<size_t>(position)]);
    m_items.erase(m_items.begin() + position);
    item.reset();
}

HRESULT CommandBarControl::ClearItems()
{
    // Goes from the end, so the positions still to be deleted do not shift.
    for (int p = ItemCount() - 1; p >= 0; --p)
        DeleteItem(p);
    HWND made = m_bar.Recreate();
    // Frees the texts but keeps the array and its capacity; a table grown to 15 entries stays at
    // 15.
    FreeTooltipTexts();
    m_tooltipCount = 0;
    if (!made) {
        // No new bar: the list is empty and the next call that needs the bar
        // makes it again. Without a control window there is nothing to make.
        HWND window = m_hWnd.load();
        return window && IsWindow(window) ? E_OUTOFMEMORY : S_OK;
    }
    return BuildBar() ? S_OK : E_OUTOFMEMORY;
}

bool CommandBarControl::InsertButton(ButtonItem* item)
{
    int p = IndexOf(item);
    if (p < 0)
        return false;
    // These are defaults, set before BuildButton so that it can replace them.
    TBBUTTON button {};
    button.iBitmap = -1;
    button.fsState = TBSTATE_ENABLED;
    BuildButton(*item, button);
    if (!m_bar.InsertButton(p, button))
        return false;
    // A negative width means none was given, and the bar's own size is left alone.
    if (item->Width() >= 0) {
        TBBUTTONINFO info {};
        info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
        info.dwMask = TBIF_SIZE;
        info.cx = static_cast<WORD>(unitsToPixels(item->Width()) & 0xFFFF);
        (void)m_bar.SetButtonInfo(item->CommandId(), info);
    }
    TBBUTTONINFO info {};
    info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
    info.dwMask = TBIF_SIZE;
    m_bar.GetButtonInfo(item->CommandId(), info);
    // The record takes over the size the bar reports. A button added without a width thus gets
    // one, and a later RefreshButton asks for that size explicitly.
    item->SetWidth(pixelsToUnits(info.cx));
    Relayout();
    return true;
}

// Rebuilds the button at the item's list position. If the bar refuses the new one, the old is
// already gone and the record stays listed without a button.
bool CommandBarControl::RefreshButton(ButtonItem* item)
{
    if (IndexOf(item) < 0)
        return false;
    DeleteItemButton(item);
    return InsertButton(item);
}

bool CommandBarControl::InsertComboBox(ComboBoxItem* item)
{
    int p = IndexOf(item);
    if (p < 0)
        return false;
    UINT style = static_cast<UINT>(item->Style()) | (item->IsSorted() ? CBS_SORT : 0) | WS_VSCROLL
        | CBS_AUTOHSCROLL;
    HWND window = m_bar.InsertComboBox(item->CreationWidth(), style, item->CommandId(), static_cast<UINT>(p));
    // Stored before the test, so after a refusal the record holds null and not an earlier window.
    item->SetWindow(window);
    if (!window)
        return false;
    m_bar.SetCommandId(p, item->CommandId());
    Relayout();
    return true;
}

bool CommandBarControl::InsertMenuBar(MenuBarItem* item)
{
    int p = IndexOf(item);
    if (p < 0)
        return false;
    MenuLevel& top = item->Menu();
    // The handle is stored before FillMenu runs on this level. A failed fill is ignored, and the
    // menu goes on the bar with what it has.
    top.SetMenuHandle(CreateMenu());
    if (!top.MenuHandle())
        return false;
    (void)top.FillMenu();
    if (!m_bar.InsertMenuBar(top.MenuHandle(), static_cast<UINT>(p))) {
        // The bar did not take the menu, so it has to be destroyed here and the stored handle
        // cleared.
        DestroyMenu(top.MenuHandle());
        top.SetMenuHandle(nullptr);
        return false;
    }
    m_bar.SetCommandId(p, item->CommandId());
    // A new menu bar button is visible; one whose item is hidden stays
    // hidden, whatever rebuilt it.
    if (!item->IsVisible())
        m_bar.HideButton(item->CommandId(), TRUE);
    Relayout();
    return true;
}

bool CommandBarControl::RefreshMenuBar(MenuBarItem* item)
{
    if (IndexOf(item) < 0)
        return false;
    DeleteItemButton(item);
    // The bar destroyed the menu with its button already; the handle is
    // generation-checked, so this only fails then.
    if (item->Menu().MenuHandle())
        DestroyMenu(item->Menu().MenuHandle());
    item->Menu().SetMenuHandle(nullptr);
    return InsertMenuBar(item);
}

// Subtracts the separators before the position. For button, separator, button the slots are 0, 1
// and 1. A negative position skips the loop and comes back negative, which the callers reject.
int CommandBarControl::TooltipSlot(int position) const
{
    int slot = position;
    int end = position < ItemCount() ? position : ItemCount();
    for (int q = 0; q < end; ++q) {
        const CommandBarItem* item = m_items[static_cast<size_t>(q)].get();
        if (item->Kind() == ItemKind::Button && static_cast<const ButtonItem*>(item)->IsSeparator())
            --slot;
    }
    return slot;
}

HRESULT CommandBarControl::SetTooltip(int position, const WCHAR* text)
{
    int slot = TooltipSlot(position);
    if (slot < 0 || slot >= m_tooltipCapacity)
        return E_INVALIDARG;
    // Copied before the old text is freed, so text may even point to the string now in the slot.
    LPWSTR copy = CopyTooltip(text);
    if (!copy)
        return E_OUTOFMEMORY;
    LocalFree(m_tooltips[slot]);
    m_tooltips[slot] = copy;
    return S_OK;
}

const WCHAR* CommandBarControl::GetTooltip(int position) const
{
    int slot = TooltipSlot(position);
    if (slot < 0 || slot >= m_tooltipCapacity)
        return nullptr;
    // The pointer stays good only until the slot's text is replaced or freed.
    return m_tooltips[slot];
}

bool CommandBarControl::InsertTooltipSlot(int position)
{
    int slot = TooltipSlot(position);
    // A slot equal to the count is allowed and appends.
    if (slot < 0 || slot > m_tooltipCount)
        return false;
    LPWSTR text = CopyTooltip(u"");
    if (!text)
        return false;
    if (m_tooltipCount >= m_tooltipCapacity && !GrowTooltips(kTooltipGrowth)) {
        LocalFree(text);
        return false;
    }
    // Moves from the end so that no pointer is overwritten before it is copied. With four texts
    // and slot 1, entries 3, 2 and 1 move to 4, 3 and 2.
    for (int i = m_tooltipCount; i > slot; --i)
        m_tooltips[i] = m_tooltips[i - 1];
    m_tooltips[slot] = text;
    ++m_tooltipCount;
    return true;
}

void CommandBarControl::RemoveTooltipSlot(int position)
{
    int slot = TooltipSlot(position);
    if (slot < 0 || slot >= m_tooltipCount)
        return;
    LocalFree(m_tooltips[slot]);
    for (int i = slot; i + 1 < m_tooltipCount; ++i)
        m_tooltips[i] = m_tooltips[i + 1];
    // After the shift the last two entries hold the same pointer; clearing the last keeps that
    // text from being freed twice.
    m_tooltips[m_tooltipCount - 1] = nullptr;
    --m_tooltipCount;
}

bool CommandBarControl::GrowTooltips(int n)
{
    if (n <= 0)
        return false;
    LPWSTR* grown = AllocTooltipArray(m_tooltipCapacity + n);
    if (!grown)
        return false;
    // Only the old entries are copied; the n new ones are null from the allocation.
    if (m_tooltips)
        std::memcpy(grown, m_tooltips, static_cast<size_t>(m_tooltipCapacity) * sizeof(LPWSTR));
    m_tooltipCapacity += n;
    // The bar gets the new table before the old one is freed.
    m_bar.SetTooltips(m_tooltipCapacity, grown);
    LocalFree(m_tooltips);
    m_tooltips = grown;
    return true;
}

} // namespace ce
