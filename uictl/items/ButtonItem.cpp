#include "items/ButtonItem.h"

namespace ce {

BYTE MapButtonStyle(LONG style)
{
    switch (style) {
    case 1:
        return TBSTYLE_CHECK;
    case 2:
        return TBSTYLE_CHECKGROUP;
    case 3:
        return TBSTYLE_SEP;
    case 5:
        return 0x10;
    default:
        return TBSTYLE_BUTTON;
    }
}

void BuildButton(const ButtonItem& item, TBBUTTON& button)
{
    button.iBitmap = item.Image();
    button.idCommand = item.CommandId();
    BYTE state = 0;
    if (!item.IsVisible())
        state |= TBSTATE_HIDDEN;
    if (item.IsMixed())
        state |= TBSTATE_INDETERMINATE;
    if (item.IsEnabled())
        state |= TBSTATE_ENABLED;
    if (item.Style() == static_cast<LONG>(ButtonStyle::Check) && item.Value() == 1)
        state |= TBSTATE_CHECKED;
    button.fsState = state;
    button.fsStyle = MapButtonStyle(item.Style());
    button.iString = item.StringIndex();
}

} // namespace ce
