// MenuTree: what every automation object of one menu bar's entry tree
// borrows: the control, its bar, the menu bar item, and the watches that
// tell whether the control and the item are still there.
//
//     ce::MenuTree tree = ce::MenuTree::Of(control, &control->Bar(), menuBarItem);
//     if (!tree.IsLive())
//         return RPC_E_DISCONNECTED;
//
// Objects made from other objects pass their tree on, so an object of an
// entry that left the tree still knows which menu bar it came from: it keeps
// working while that menu bar item and the control exist, and is
// disconnected with the rest of the tree once either is gone.
//
// Thread safety: none; the tree is used on the thread that owns the bar.
#pragma once

#include "items/LifeToken.h"

namespace ce {

class BarWindow;
class CommandBarControl;
class MenuBarItem;

struct MenuTree {
    CommandBarControl* control { nullptr };
    BarWindow* bar { nullptr };
    MenuBarItem* item { nullptr };
    LifeToken::Watch controlWatch;
    LifeToken::Watch itemWatch;

    static MenuTree Of(CommandBarControl* control, BarWindow* bar, MenuBarItem* item);
    bool IsLive() const { return item && !controlWatch.expired() && !itemWatch.expired(); }
};

} // namespace ce
