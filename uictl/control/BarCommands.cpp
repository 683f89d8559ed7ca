// Bar commands, notifications and pen input on the control window. The
// translation into events arrives with the item automation objects; until
// then these messages go on to the default procedure, except WM_CLOSE,
// whose default would destroy the control window.
#include "control/CommandBarControl.h"

namespace ce {

LRESULT CommandBarControl::OnCommand(UINT, WPARAM, LPARAM, BOOL& handled)
{
    handled = FALSE;
    return 0;
}

LRESULT CommandBarControl::OnNotify(UINT, WPARAM, LPARAM, BOOL& handled)
{
    handled = FALSE;
    return 0;
}

// The close adornment closes the container's window, never the control's.
LRESULT CommandBarControl::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    if (HWND window = m_hWnd.load())
        PostMessage(GetParent(window), WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CommandBarControl::OnMouseMessage(UINT, WPARAM, LPARAM, BOOL& handled)
{
    handled = FALSE;
    return 0;
}

LRESULT CommandBarControl::OnHelpMessage(UINT, WPARAM, LPARAM, BOOL& handled)
{
    handled = FALSE;
    return 0;
}

} // namespace ce
