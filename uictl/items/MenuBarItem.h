// MenuBarItem: the record of a menu bar on the command bar (kind 2). It
// holds the top level of its menu entry tree.
//
// Thread safety: none; see CommandBarItem.
#pragma once

#include "items/CommandBarItem.h"
#include "menus/MenuLevel.h"

namespace ce {

class CommandIdPool;

class MenuBarItem final : public CommandBarItem {
public:
    ~MenuBarItem() override;

    MenuLevel& Menu() { return m_menu; }
    const MenuLevel& Menu() const { return m_menu; }

private:
    MenuBarItem()
        : CommandBarItem(ItemKind::MenuBar)
    {
    }

    MenuLevel m_menu;

    friend std::unique_ptr<CommandBarItem> MakeItem(LONG kind, BSTR key, std::shared_ptr<CommandIdPool> ids);
};

} // namespace ce
