// MenuLevel: one level of a menu bar's tree of menu entries (MenuEntry.h),
// and the building of the platform menu from it.
//
//     ce::MenuLevel& top = menuBarItem->Menu();
//     ce::MenuEntry* file = top.AddEntry(0, key, caption, 0);
//     file->SubMenu().AddEntry(0, nullptr, openCaption, 0);
//     top.RequestRebuild();          // the control builds the bar's menu again
//
// A level owns its entries through shared references: an entry taken out of
// its level (RemoveAt, RemoveAll) lives on, with its whole sub-tree, while an
// automation object still holds it. An entry that leaves the tree is cut
// loose from its level, its control and its menu bar item, so nothing it
// does afterwards reaches them.
//
// The top level lives in MenuBarItem; every entry holds a sub-level of its
// own. Every level of one tree names the same owner (the control) and menu
// bar item, so a change anywhere rebuilds the whole menu bar.
//
// Thread safety: none; the tree is used on the thread that owns the bar.
#pragma once

#include "oleaut/AutoTypes.h"

#include <memory>
#include <vector>

namespace ce {

class CommandIdPool;
class MenuBarItem;
class MenuEntry;

// What a menu tree needs of the control that shows it.
class MenuBarOwner {
public:
    // Deletes the menu bar's button, destroys its platform menu, builds a new
    // one from the tree and inserts it again at the same position.
    virtual bool RefreshMenuBar(MenuBarItem* item) = 0;
    // The pool the command identifiers of the tree's entries come from;
    // by default that of records belonging to no control.
    virtual std::shared_ptr<CommandIdPool> CommandIds() const;

protected:
    ~MenuBarOwner() = default;
};

class MenuLevel {
public:
    MenuLevel() = default;
    ~MenuLevel();
    MenuLevel(const MenuLevel&) = delete;
    MenuLevel& operator=(const MenuLevel&) = delete;

    int Count() const { return static_cast<int>(m_entries.size()); }
    // The entry at a 0-based position; null outside 0 to Count - 1.
    MenuEntry* EntryAt(int position) const;
    // The same entry as a shared reference, for objects that outlive its
    // place in the tree.
    std::shared_ptr<MenuEntry> SharedEntryAt(int position) const;

    // Makes an entry and inserts it at position (0 to Count); the entries
    // from there move up. Checks neither key nor style and requests no
    // rebuild. Null when memory runs out or position is outside 0 to Count;
    // the level is then unchanged.
    MenuEntry* AddEntry(int position, BSTR key, BSTR caption, LONG style);
    // Takes the entry at position out of the level (it lives on while the
    // result or another reference holds it); null for a bad position.
    std::shared_ptr<MenuEntry> RemoveAt(int position);
    // Takes every entry out of the level.
    void RemoveAll();

    // Position of entry, or -1 when it is null or not held here.
    int IndexOf(const MenuEntry* entry) const;
    // Position of the first entry whose non-empty key equals key (KeysEqual),
    // or -1; an absent or empty key finds nothing.
    int FindByKey(BSTR key) const;
    bool IsKeyFree(BSTR key) const;
    // The entry with this identifier here or below, depth first in menu order.
    MenuEntry* FindByCommandId(WORD id) const;

    // Asks the control to rebuild the menu bar that holds the tree; nothing
    // when the level belongs to no control.
    void RequestRebuild();
    // Adds one platform menu item per visible entry to MenuHandle(); false
    // when an insertion failed (the remaining entries are then left out).
    bool FillMenu();

    HMENU MenuHandle() const { return m_menuHandle; }
    void SetMenuHandle(HMENU menu) { m_menuHandle = menu; }
    LONG Depth() const { return m_depth; }
    MenuEntry* OwnerEntry() const { return m_ownerEntry; }
    MenuBarOwner* Owner() const { return m_owner; }
    MenuBarItem* Item() const { return m_item; }
    // Names the control and menu bar item of this level and every level
    // below it.
    void SetOwner(MenuBarOwner* owner, MenuBarItem* item);

    // Drops every entry (as RemoveAll) and forgets the owner; for the
    // destructor of the holder.
    void Clear();

private:
    friend class MenuEntry;

    std::vector<std::shared_ptr<MenuEntry>> m_entries;
    HMENU m_menuHandle { nullptr };
    LONG m_depth { 0 };
    MenuEntry* m_ownerEntry { nullptr };
    MenuBarOwner* m_owner { nullptr };
    MenuBarItem* m_item { nullptr };
};

} // namespace ce
