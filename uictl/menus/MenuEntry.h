// MenuEntry: one entry of a menu bar's menu tree: a command, a separator, or
// the title of a sub-menu when its own level holds entries.
//
// Entries are made only by MenuLevel::AddEntry and are held by shared
// references (see MenuLevel.h). The command identifier comes from the
// process-wide allocator and is what the platform menu reports when the
// user chooses the entry.
//
// Thread safety: none; see MenuLevel.
#pragma once

#include "menus/MenuLevel.h"

#include <memory>

namespace ce {

enum class MenuEntryStyle : LONG {
    Normal = 0,
    Separator = 1,
};

class MenuEntry : public std::enable_shared_from_this<MenuEntry> {
public:
    ~MenuEntry();
    MenuEntry(const MenuEntry&) = delete;
    MenuEntry& operator=(const MenuEntry&) = delete;

    BSTR Key() const { return m_key; }
    BSTR UserText() const { return m_userText; }
    BSTR Caption() const { return m_caption; }
    bool IsEnabled() const { return m_enabled != 0; }
    bool IsVisible() const { return m_visible != 0; }
    bool IsChecked() const { return m_checked != 0; }
    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
    void SetVisible(bool visible) { m_visible = visible ? 1 : 0; }
    void SetChecked(bool checked) { m_checked = checked ? 1 : 0; }
    WORD CommandId() const { return m_commandId; }
    LONG Style() const { return m_style; }
    void SetStyle(LONG style) { m_style = style; }
    MenuLevel& SubMenu() { return m_subMenu; }
    const MenuLevel& SubMenu() const { return m_subMenu; }
    // The level that holds the entry; null once it left the tree.
    MenuLevel* Level() const { return m_level; }
    // A shared reference to this entry, for objects that outlive its place
    // in the tree; null while the entry is being destroyed.
    std::shared_ptr<MenuEntry> Shared() { return weak_from_this().lock(); }

    // Replace a text with a copy of text (an absent text stays absent);
    // E_OUTOFMEMORY leaves the old text.
    HRESULT PutKey(BSTR text);
    HRESULT PutUserText(BSTR text);
    HRESULT PutCaption(BSTR text);

private:
    friend class MenuLevel;
    MenuEntry() = default;

    // Cuts the entry and its sub-tree loose from their level, control and
    // menu bar item.
    void Detach();

    BSTR m_key { nullptr };
    BSTR m_userText { nullptr };
    BYTE m_enabled { 1 };
    BYTE m_visible { 1 };
    BYTE m_checked { 0 };
    WORD m_commandId { 0 };
    // The pool the identifier came from, kept until it is given back.
    std::shared_ptr<CommandIdPool> m_ids;
    MenuLevel m_subMenu;
    MenuLevel* m_level { nullptr };
    LONG m_style { 0 };
    BSTR m_caption { nullptr };
};

} // namespace ce
