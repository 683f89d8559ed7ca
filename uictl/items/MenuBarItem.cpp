#include "items/MenuBarItem.h"

namespace ce {

MenuBarItem::~MenuBarItem()
{
    Life().Clear();
    // The tree goes before the record's own fields; entries that borrowers
    // still hold are cut loose from this record and the control.
    m_menu.Clear();
}

} // namespace ce
