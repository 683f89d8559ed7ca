/*
 * Turns operations on the platform command bar into single requests. Toolbar messages go through
 * Send, which yields 0 without a window; the CommandBar_ functions need a handle, so their callers
 * test for one first. Create has to succeed before a request has any effect, and it keeps the
 * parent so that Recreate can later build an empty bar in the same place. Detach ends the message
 * routing but keeps the handle, so later requests still reach the window.
 */
#include "control/BarWindow.h"

#include "comlib/ComObject.h"
#include "comlib/Module.h"

namespace ce {

BarWindow::BarWindow(MessageMap* owner, DWORD mapId)
    : m_routing(owner, mapId)
{
}

BarWindow::~BarWindow() = default;

bool BarWindow::Exists() const
{
    return m_window && IsWindow(m_window);
}

LRESULT BarWindow::Send(UINT message, WPARAM wParam, LPARAM lParam) const
{
    if (!m_window)
        return 0;
    return SendMessage(m_window, message, wParam, lParam);
}

HWND BarWindow::Create(HWND parent, int id)
{
    // The 8 is the size of the structure, two 32-bit fields; the bar classes have to be registered
    // before a bar can be made.
    INITCOMMONCONTROLSEX icc { 8, ICC_BAR_CLASSES };
    InitCommonControlsEx(&icc);
    if (id == 0)
        id = static_cast<int>(reinterpret_cast<UINT_PTR>(this));
    m_parent = parent;
    m_window = CommandBar_Create(ThisModule().GetModuleInstance(), parent, id);
    if (m_window)
        m_routing.SubclassWindow(m_window);
    return m_window;
}

HWND BarWindow::Recreate()
{
    if (m_window) {
        // Unsubclassing comes first, so the messages sent during destruction no longer pass
        // through the owner's map.
        m_routing.UnsubclassWindow();
        DestroyWindow(m_window);
        m_window = nullptr;
    } else if (!m_parent || !IsWindow(m_parent)) {
        return nullptr;
    }
    return Create(m_parent, 0);
}

void BarWindow::Detach()
{
    if (m_window)
        m_routing.UnsubclassWindow();
}

int BarWindow::Height() const
{
    return m_window ? CommandBar_Height(m_window) : 0;
}

bool BarWindow::AddAdornments(DWORD flags) const
{
    return m_window && CommandBar_AddAdornments(m_window, flags, 0);
}

void BarWindow::SetTooltips(int count, LPWSTR* array) const
{
    Send(TB_SETTOOLTIPS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(array));
}

BOOL BarWindow::InsertButton(int position, const TBBUTTON& button) const
{
    return Send(TB_INSERTBUTTON, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&button)) != 0;
}

HWND BarWindow::InsertComboBox(int width, UINT style, UINT id, UINT position) const
{
    if (!m_window)
        return nullptr;
    return CommandBar_InsertComboBox(m_window, ThisModule().GetModuleInstance(), width, style,
        static_cast<WORD>(id), static_cast<WORD>(position));
}

BOOL BarWindow::InsertMenuBar(HMENU menu, UINT position) const
{
    if (!m_window)
        return FALSE;
    // With a null module the platform takes the name argument as a menu handle, hence the cast
    // from HMENU to a string pointer.
    return CommandBar_InsertMenubarEx(m_window, nullptr, reinterpret_cast<LPWSTR>(menu),
        static_cast<WORD>(position));
}

void BarWindow::DeleteButton(int position) const
{
    Send(TB_DELETEBUTTON, static_cast<WPARAM>(position), 0);
}

void BarWindow::GetButton(int position, TBBUTTON& button) const
{
    Send(TB_GETBUTTON, static_cast<WORD>(position), reinterpret_cast<LPARAM>(&button));
}

void BarWindow::GetButtonInfo(UINT id, TBBUTTONINFO& info) const
{
    Send(TB_GETBUTTONINFO, id, reinterpret_cast<LPARAM>(&info));
}

BOOL BarWindow::SetButtonInfo(UINT id, const TBBUTTONINFO& info) const
{
    return Send(TB_SETBUTTONINFO, id, reinterpret_cast<LPARAM>(&info)) != 0;
}

LONG BarWindow::GetState(UINT id) const
{
    if (!m_window)
        return 0;
    return static_cast<LONG>(Send(TB_GETSTATE, static_cast<WORD>(id), 0));
}

void BarWindow::SetState(UINT id, UINT state) const
{
    Send(TB_SETSTATE, static_cast<WORD>(id), static_cast<WORD>(state));
}

void BarWindow::ChangeState(UINT id, UINT clear, UINT set) const
{
    // Without a window GetState gives 0, which is also a valid state, so the window is tested
    // separately from the -1 of an unknown identifier. Example: old 0x04 (enabled) with set 0x20
    // (wrap) gives 0x24 and is sent; setting 0x20 again gives 0x24 once more and sends nothing.
    LONG old = GetState(id);
    if (!m_window || old == -1)
        return;
    UINT updated = (static_cast<UINT>(old) & ~clear) | set;
    if (updated != static_cast<UINT>(old))
        SetState(id, updated);
}

void BarWindow::HideButton(UINT id, BOOL hide) const
{
    Send(TB_HIDEBUTTON, static_cast<WORD>(id), static_cast<WORD>(hide));
}

void BarWindow::SetCommandId(int position, UINT id) const
{
    Send(TB_SETCMDID, static_cast<WPARAM>(position), id);
}

BOOL BarWindow::GetRect(UINT id, RECT& rect) const
{
    return Send(TB_GETRECT, id, reinterpret_cast<LPARAM>(&rect)) != 0;
}

DWORD BarWindow::GetButtonSize() const
{
    return static_cast<DWORD>(Send(TB_GETBUTTONSIZE, 0, 0));
}

int BarWindow::GetRows() const
{
    return static_cast<int>(Send(TB_GETROWS, 0, 0));
}

int BarWindow::ButtonCount() const
{
    return static_cast<int>(Send(TB_BUTTONCOUNT, 0, 0));
}

void BarWindow::SetImageList(HIMAGELIST list) const
{
    Send(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
}

HIMAGELIST BarWindow::GetImageList() const
{
    return reinterpret_cast<HIMAGELIST>(Send(TB_GETIMAGELIST, 0, 0));
}

} // namespace ce
