#include "menus/MenuTree.h"

#include "control/CommandBarControl.h"
#include "items/MenuBarItem.h"

namespace ce {

MenuTree MenuTree::Of(CommandBarControl* control, BarWindow* bar, MenuBarItem* item)
{
    MenuTree tree;
    if (!control || !bar || !item)
        return tree;
    tree.control = control;
    tree.bar = bar;
    tree.item = item;
    tree.controlWatch = control->Life().MakeWatch();
    tree.itemWatch = item->Life().MakeWatch();
    return tree;
}

} // namespace ce
