// Class registration and the command bar calls.
#include "commctrl/ComboBox.h"
#include "commctrl/Toolbar.h"

#include "kernel/Kernel.h"

#include <mutex>

namespace ce::commctrl {

namespace {

// Registers the three window classes behind the controls and turns the C-style command bar calls
// into work on a ToolbarWindow. A call resolves its handle through BarOf(), which demands a live
// toolbar of the calling thread, checks its arguments, may let TakeRefusal() fail the request, and
// then hands over to the bar object or to a window function. CommandBar_Create() registers the
// classes itself, so a program may start with it.
std::mutex g_registrationLock;
// Read and written under the lock. It turns true once the three classes exist, so a failed attempt
// is tried again by the next call.
bool g_registered = false;

// Counts a class that exists already as registered. That lets a retry succeed: if the list class
// failed after the toolbar and combo box went through, the next round finds those two in place and
// needs the third alone.
bool Register(LPCWSTR name, WindowObjectFactory factory)
{
    WNDCLASS description {};
    // Without CS_DBLCLKS the second tap would arrive as another WM_LBUTTONDOWN and the toolbar's
    // double tap handling would not run.
    description.style = CS_DBLCLKS | CS_GLOBALCLASS;
    description.lpszClassName = name;
    if (RegisterWindowObjectClass(description, std::move(factory)))
        return true;
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The bar a call names, or null (ERROR_INVALID_WINDOW_HANDLE) for anything
// that is not a live toolbar of this thread.
std::shared_ptr<ToolbarWindow> BarOf(HWND window)
{
    auto bar = FindToolbar(window);
    if (!bar || !IsOwnThread(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return bar;
}

} // namespace

bool EnsureClassesRegistered()
{
    std::lock_guard guard(g_registrationLock);
    if (g_registered)
        return true;
    bool toolbar = Register(TOOLBARCLASSNAME, [](HWND, const CREATESTRUCT&) {
        return std::make_shared<ToolbarWindow>();
    });
    bool combo = Register(WC_COMBOBOX, [](HWND, const CREATESTRUCT& create) {
        return std::make_shared<ComboBoxWindow>(static_cast<DWORD>(create.style));
    });
    bool list = Register(WC_COMBOLISTBOX, [](HWND, const CREATESTRUCT&) {
        return std::make_shared<ComboListWindow>();
    });
    g_registered = toolbar && combo && list;
    return g_registered;
}

} // namespace ce::commctrl

using namespace ce::commctrl;

CE_BEGIN_DECLS

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* lpInitCtrls)
{
    if (!lpInitCtrls || lpInitCtrls->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return EnsureClassesRegistered() ? TRUE : FALSE;
}

void InitCommonControls(void) { EnsureClassesRegistered(); }

HWND CommandBar_Create(HINSTANCE hInst, HWND hwndParent, int idCmdBar)
{
    if (!IsWindow(hwndParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!EnsureClassesRegistered())
        return nullptr;
    // Asked after the parent check, so a call with a bad parent uses up no refusal.
    if (TakeRefusal(Refusal::CreateBar))
        return nullptr;
    RECT client {};
    GetClientRect(hwndParent, &client);
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | CCS_NOPARENTALIGN | CCS_NORESIZE | TBSTYLE_FLAT;
    HWND bar = CreateWindowEx(0, TOOLBARCLASSNAME, nullptr, style, 0, 0, client.right - client.left,
                              CE_TOOLBAR_BUTTON_HEIGHT + 1, hwndParent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(idCmdBar)), hInst, nullptr);
    return bar;
}

BOOL CommandBar_AddAdornments(HWND hwndCB, DWORD dwFlags, DWORD dwReserved)
{
    (void)dwReserved;
    auto bar = BarOf(hwndCB);
    if (!bar || TakeRefusal(Refusal::AddAdornments))
        return FALSE;
    return bar->addAdornments(dwFlags) ? TRUE : FALSE;
}

HWND CommandBar_InsertComboBox(HWND hwndCB, HINSTANCE hInst, int iWidth, UINT dwStyle, WORD idComboBox, WORD iButton)
{
    auto bar = BarOf(hwndCB);
    if (!bar)
        return nullptr;
    if (iWidth < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (TakeRefusal(Refusal::InsertCombo))
        return nullptr;
    // A window cannot be child and popup at once, so the caller's WS_POPUP gives way.
    DWORD style = (dwStyle & ~static_cast<DWORD>(WS_POPUP)) | WS_CHILD | WS_VISIBLE;
    HWND combo = CreateWindowEx(0, WC_COMBOBOX, nullptr, style, 0, 0, iWidth, CE_TOOLBAR_BUTTON_HEIGHT, hwndCB,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(idComboBox)), hInst, nullptr);
    if (!combo)
        return nullptr;
    // The placeholder gives the box its room in the row, and the layout moves the box there from
    // 0,0. Without one the box would stay at the left edge with no room kept for it, so a failure
    // destroys it.
    if (!bar->insertPlaceholder(iButton, ToolbarWindow::Role::Combo, iWidth, combo, nullptr)) {
        DestroyWindow(combo);
        return nullptr;
    }
    return combo;
}

BOOL CommandBar_InsertMenubarEx(HWND hwndCB, HINSTANCE hInst, LPWSTR pszMenu, WORD iButton)
{
    auto bar = BarOf(hwndCB);
    if (!bar)
        return FALSE;
    // With no module given, pszMenu carries a menu handle instead of a resource name. The bar
    // takes over that menu when the insertion succeeds; after a failure it is still the caller's.
    if (hInst) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    HMENU menu = reinterpret_cast<HMENU>(pszMenu);
    if (!IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (TakeRefusal(Refusal::InsertMenubar))
        return FALSE;
    return bar->insertPlaceholder(iButton, ToolbarWindow::Role::MenuBar, -1, nullptr, menu) ? TRUE : FALSE;
}

int CommandBar_Height(HWND hwndCB)
{
    auto bar = BarOf(hwndCB);
    return bar ? bar->height() : 0;
}

HMENU CommandBar_GetMenu(HWND hwndCB, WORD iButton)
{
    auto bar = BarOf(hwndCB);
    return bar ? bar->menuAt(iButton) : nullptr;
}

BOOL CommandBar_Show(HWND hwndCB, BOOL fShow)
{
    if (!BarOf(hwndCB))
        return FALSE;
    ShowWindow(hwndCB, fShow ? SW_SHOW : SW_HIDE);
    return TRUE;
}

BOOL CommandBar_IsVisible(HWND hwndCB) { return BarOf(hwndCB) && IsWindowVisible(hwndCB) ? TRUE : FALSE; }

BOOL CommandBar_DrawMenuBar(HWND hwndCB, WORD iButton)
{
    (void)iButton;
    if (!BarOf(hwndCB))
        return FALSE;
    // The paint that follows measures the captions again if a menu changed, because ensureLayout()
    // compares the menu revision.
    return InvalidateRect(hwndCB, nullptr, TRUE);
}

void CommandBar_Destroy(HWND hwndCB)
{
    if (BarOf(hwndCB))
        DestroyWindow(hwndCB);
}

CE_END_DECLS
