// Bar commands, notifications and pen input on the control window, turned
// into the control's events; and, button by button while the bar draws,
// the choice of the image list it draws from.
#include "control/CommandBarControl.h"

#include "items/ButtonWrapper.h"
#include "items/ComboBoxWrapper.h"
#include "items/MenuBarItem.h"
#include "menus/MenuEntry.h"
#include "menus/MenuEntryWrapper.h"

namespace ce {
namespace {

// The command identifiers of the close, help and OK adornments.
bool IsAdornmentId(DWORD_PTR id)
{
    return id == IDOK || id == 16 || id == 83;
}

INT ShiftState()
{
    INT shift = 0;
    if (GetKeyState(VK_SHIFT) != 0)
        shift |= 1;
    if (GetKeyState(VK_CONTROL) != 0)
        shift |= 2;
    if (GetKeyState(VK_MENU) != 0)
        shift |= 4;
    return shift;
}

} // namespace

bool CommandBarControl::FireMenuCommand(WORD id)
{
    for (const auto& item : m_items) {
        if (item->Kind() != ItemKind::MenuBar)
            continue;
        auto* menuBar = static_cast<MenuBarItem*>(item.get());
        MenuEntry* entry = menuBar->Menu().FindByCommandId(id);
        if (!entry)
            continue;
        IDispatch* wrapper = nullptr;
        (void)MenuEntryWrapper::MakeWrapper(MenuTree::Of(this, &m_bar, menuBar), entry->Shared(), &wrapper);
        // Without an object the container still learns that a command was chosen.
        FireMenuEntryChosen(wrapper);
        if (wrapper)
            wrapper->Release();
        return true;
    }
    return false;
}

LRESULT CommandBarControl::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    WORD id = LOWORD(wParam);
    WORD code = HIWORD(wParam);
    handled = TRUE;
    if (code == CBN_SELCHANGE || code == CBN_EDITCHANGE) {
        CommandBarItem* record = FindItemByCommandId(id);
        // Only a combo box sends these; anything else with the identifier is
        // no combo box to hand out.
        if (!record || record->Kind() != ItemKind::ComboBox) {
            handled = FALSE;
            return 0;
        }
        IDispatch* combo = nullptr;
        if (SUCCEEDED(ComboBoxWrapper::MakeWrapper(this, &m_bar, static_cast<ComboBoxItem*>(record), &combo))) {
            if (code == CBN_SELCHANGE)
                FireComboSelected(combo);
            else
                FireComboEdited(combo);
            combo->Release();
        }
        return 1;
    }
    if (code != 0) {
        handled = FALSE;
        return 0;
    }
    if (id != 0) {
        // A menu entry wins over a button with the same identifier.
        if (FireMenuCommand(id))
            return 1;
        CommandBarItem* record = FindItemByCommandId(id);
        if (record && record->Kind() == ItemKind::Button) {
            IDispatch* button = nullptr;
            if (SUCCEEDED(ButtonWrapper::MakeWrapper(this, &m_bar, static_cast<ButtonItem*>(record), &button))) {
                FireButtonPressed(button);
                button->Release();
            }
            return 1;
        }
    }
    if (id == IDOK) {
        FireOkPressed();
        return 1;
    }
    handled = FALSE;
    return 0;
}

LRESULT CommandBarControl::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    handled = FALSE;
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header || !m_bar.Window() || header->hwndFrom != m_bar.Window())
        return 0;
    switch (header->code) {
    case NM_CLICK:
        handled = TRUE;
        FireClick();
        return 1;
    case NM_DBLCLK:
        handled = TRUE;
        FireDblClick();
        return 1;
    case NM_CUSTOMDRAW: {
        auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(lParam);
        if (draw->dwDrawStage == CDDS_PREPAINT) {
            handled = TRUE;
            return CDRF_NOTIFYITEMDRAW;
        }
        if (draw->dwDrawStage == CDDS_ITEMPREPAINT) {
            // The adornments are drawn from the bar's own pictures, the items
            // from the container's list once it gave one; a list not known
            // is never selected. The bar then draws the button itself.
            if (IsAdornmentId(draw->dwItemSpec)) {
                if (m_barImageList)
                    m_bar.SetImageList(m_barImageList);
            } else if (m_imageList)
                m_bar.SetImageList(m_imageList);
        }
        return 0;
    }
    default:
        return 0;
    }
}

// The close adornment closes the container's window, never the control's.
LRESULT CommandBarControl::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    if (HWND window = m_hWnd.load())
        PostMessage(GetParent(window), WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CommandBarControl::OnMouseMessage(UINT msg, WPARAM, LPARAM lParam, BOOL& handled)
{
    handled = FALSE;
    auto x = static_cast<float>(LOWORD(lParam));
    auto y = static_cast<float>(HIWORD(lParam));
    INT shift = ShiftState();
    switch (msg) {
    case WM_LBUTTONDOWN:
        FireMouseDown(1, shift, x, y);
        break;
    case WM_MOUSEMOVE:
        FireMouseMove(1, shift, x, y);
        break;
    case WM_LBUTTONUP:
        FireMouseUp(1, shift, x, y);
        break;
    default:
        break;
    }
    return 0;
}

LRESULT CommandBarControl::OnHelpMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    FireHelpPressed();
    return 1;
}

} // namespace ce
