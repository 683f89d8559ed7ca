#include "menus/MenuLevel.h"

#include "commctrl/CommCtrl.h"
#include "items/CommandId.h"
#include "items/KeyCompare.h"
#include "items/Text.h"
#include "kernel/Kernel.h"
#include "menus/MenuEntry.h"
#include "oleaut/OleAuto.h"

namespace ce {

MenuLevel::~MenuLevel()
{
    Clear();
}

void MenuLevel::Clear()
{
    RemoveAll();
    m_owner = nullptr;
    m_item = nullptr;
}

MenuEntry* MenuLevel::EntryAt(int position) const
{
    if (position < 0 || position >= Count())
        return nullptr;
    return m_entries[static_cast<size_t>(position)].get();
}

std::shared_ptr<MenuEntry> MenuLevel::SharedEntryAt(int position) const
{
    if (position < 0 || position >= Count())
        return nullptr;
    return m_entries[static_cast<size_t>(position)];
}

MenuEntry* MenuLevel::AddEntry(int position, BSTR key, BSTR caption, LONG style)
{
    if (position < 0 || position > Count())
        return nullptr;
    if (ShouldFailAllocation())
        return nullptr;
    std::shared_ptr<MenuEntry> entry;
    try {
        entry.reset(new MenuEntry());
        // Room for the new pointer first, so nothing below can fail after
        // the entry is in the list.
        m_entries.reserve(m_entries.size() + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    entry->m_userText = SysAllocStringLen(u"", 0);
    if (!entry->m_userText)
        return nullptr;
    entry->m_ids = m_owner ? m_owner->CommandIds() : CommandIdPool::Unowned();
    if (!entry->m_ids)
        return nullptr;
    entry->m_commandId = entry->m_ids->Allocate();
    if (entry->m_commandId == 0)
        return nullptr;
    if (!CopyText(key, &entry->m_key) || !CopyText(caption, &entry->m_caption))
        return nullptr;
    entry->m_level = this;
    entry->m_style = style;
    MenuLevel& sub = entry->m_subMenu;
    sub.m_ownerEntry = entry.get();
    sub.m_owner = m_owner;
    sub.m_item = m_item;
    sub.m_depth = m_depth + 1;
    MenuEntry* result = entry.get();
    m_entries.insert(m_entries.begin() + position, std::move(entry));
    return result;
}

std::shared_ptr<CommandIdPool> MenuBarOwner::CommandIds() const
{
    return CommandIdPool::Unowned();
}

std::shared_ptr<MenuEntry> MenuLevel::RemoveAt(int position)
{
    if (position < 0 || position >= Count())
        return nullptr;
    std::shared_ptr<MenuEntry> entry = std::move(m_entries[static_cast<size_t>(position)]);
    m_entries.erase(m_entries.begin() + position);
    entry->Detach();
    return entry;
}

void MenuLevel::RemoveAll()
{
    // Unlink everything before any entry can be destroyed, so an entry's
    // destructor never sees a half-emptied level.
    std::vector<std::shared_ptr<MenuEntry>> entries;
    entries.swap(m_entries);
    for (auto& entry : entries)
        entry->Detach();
    entries.clear();
}

int MenuLevel::IndexOf(const MenuEntry* entry) const
{
    if (!entry)
        return -1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].get() == entry)
            return static_cast<int>(i);
    }
    return -1;
}

int MenuLevel::FindByKey(BSTR key) const
{
    if (!key)
        return -1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        BSTR own = m_entries[i]->Key();
        if (!own || SysStringLen(own) == 0)
            continue;
        if (KeysEqual(own, key))
            return static_cast<int>(i);
    }
    return -1;
}

bool MenuLevel::IsKeyFree(BSTR key) const
{
    return !key || FindByKey(key) == -1;
}

MenuEntry* MenuLevel::FindByCommandId(WORD id) const
{
    for (const auto& entry : m_entries) {
        if (entry->CommandId() == id)
            return entry.get();
        if (entry->SubMenu().Count() > 0) {
            if (MenuEntry* found = entry->SubMenu().FindByCommandId(id))
                return found;
        }
    }
    return nullptr;
}

void MenuLevel::RequestRebuild()
{
    if (m_owner && m_item)
        m_owner->RefreshMenuBar(m_item);
}

void MenuLevel::SetOwner(MenuBarOwner* owner, MenuBarItem* item)
{
    m_owner = owner;
    m_item = item;
    for (auto& entry : m_entries)
        entry->SubMenu().SetOwner(owner, item);
}

bool MenuLevel::FillMenu()
{
    UINT inserted = 0;
    for (const auto& entry : m_entries) {
        if (!entry->IsVisible())
            continue;
        ++inserted;
        UINT flags = MF_BYPOSITION;
        if (entry->Style() == static_cast<LONG>(MenuEntryStyle::Separator))
            flags |= MF_SEPARATOR;
        if (!entry->IsEnabled())
            flags |= MF_GRAYED;
        if (entry->IsChecked())
            flags |= MF_CHECKED;
        BSTR caption = entry->Caption();
        const WCHAR* text = (caption && SysStringLen(caption) > 0) ? caption : u"";
        UINT_PTR itemId = entry->CommandId();
        bool popup = entry->SubMenu().Count() > 0;
        if (popup) {
            flags |= MF_POPUP;
            HMENU sub = CreatePopupMenu();
            entry->SubMenu().SetMenuHandle(sub);
            (void)entry->SubMenu().FillMenu();
            itemId = reinterpret_cast<UINT_PTR>(sub);
        }
        if (!InsertMenu(m_menuHandle, static_cast<UINT>(-1), flags, itemId, text)) {
            // A popup belongs to the menu only once its item is in; a refused
            // item would leave it to nobody.
            if (popup) {
                DestroyMenu(entry->SubMenu().MenuHandle());
                entry->SubMenu().SetMenuHandle(nullptr);
            }
            return false;
        }
        if (popup) {
            MENUITEMINFO info {};
            info.cbSize = 44;
            info.fMask = MIIM_ID;
            info.wID = entry->CommandId();
            (void)SetMenuItemInfo(m_menuHandle, inserted - 1, TRUE, &info);
        }
    }
    return true;
}

} // namespace ce
