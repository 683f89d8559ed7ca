// ICommandBarControl: the control's own properties, its error reports and
// the embedding members whose behaviour is the control's own.
#include "control/CommandBarControl.h"

#include "comlib/ComObject.h"
#include "items/ItemCollection.h"
#include "items/Units.h"

namespace ce {
namespace {

// Answers the control's property reads and writes and the few embedding calls it handles itself.
// Getters check the result pointer, then turn stored state into automation types. The adornment
// setters share PutAdornmentFlag, which keeps a new value only once the bar has taken it. Enabled
// reaches an existing window at once, while a new image list waits for the next drawing.
VARIANT_BOOL AsVariantBool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Any nonzero value counts as true, so a caller that passes 1 instead of VARIANT_TRUE (-1) is
// understood.
bool IsTrue(VARIANT_BOOL value)
{
    return static_cast<uint16_t>(value) != 0;
}

} // namespace

HRESULT CommandBarControl::ReportError(UINT n) const
{
    return ce::ReportError(ThisModule(), n, IID_ICommandBarControl, CLSID_CommandBarControl);
}

// Reads the stored flag, not the bar: it can answer false while the close button still shows
// because another adornment flag is on.
HRESULT CommandBarControl::get_CloseAdornment(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    *value = AsVariantBool(m_closeAdornment != 0);
    return S_OK;
}

HRESULT CommandBarControl::get_ExtraAdornments(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    *value = AsVariantBool(m_extraAdornments != 0);
    return S_OK;
}

HRESULT CommandBarControl::get_HelpOkAdornments(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    *value = AsVariantBool(m_helpOkAdornments != 0);
    return S_OK;
}

HRESULT CommandBarControl::PutAdornmentFlag(BYTE& flag, VARIANT_BOOL value)
{
    BYTE stored = IsTrue(value) ? 1 : 0;
    BYTE old = flag;
    // Stored first because UpdateAdornments takes no argument and works from the flags. With all
    // three on, clearing HelpOkAdornments turns the request 0xF00B into 0xF000.
    flag = stored;
    // A refused request leaves the bar with the adornments it held, so the
    // old flag goes back with them and the call answers the failure.
    if (!EnsureBar() || !UpdateAdornments()) {
        flag = old;
        Relayout();
        return ReportError(7);
    }
    // Reached only after the bar accepted the request, so neither a refused nor an unchanged value
    // marks the control as needing a save.
    if (stored != old)
        SetDirty(true);
    Relayout();
    return S_OK;
}

HRESULT CommandBarControl::put_CloseAdornment(VARIANT_BOOL value)
{
    return PutAdornmentFlag(m_closeAdornment, value);
}

HRESULT CommandBarControl::put_ExtraAdornments(VARIANT_BOOL value)
{
    return PutAdornmentFlag(m_extraAdornments, value);
}

HRESULT CommandBarControl::put_HelpOkAdornments(VARIANT_BOOL value)
{
    return PutAdornmentFlag(m_helpOkAdornments, value);
}

HRESULT CommandBarControl::get_Enabled(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    // What the window does, while there is one; else what it will be made with.
    HWND window = m_hWnd.load();
    if (window && IsWindow(window))
        *value = AsVariantBool(IsWindowEnabled(window) != FALSE);
    else
        *value = AsVariantBool(m_enabled != 0);
    return S_OK;
}

HRESULT CommandBarControl::put_Enabled(VARIANT_BOOL value)
{
    LONG stored = IsTrue(value) ? 1 : 0;
    VARIANT_BOOL before = VARIANT_FALSE;
    (void)get_Enabled(&before);
    if (AsVariantBool(stored != 0) != before)
        SetDirty(true);
    m_enabled = stored;
    HWND window = m_hWnd.load();
    if (window && IsWindow(window))
        EnableWindow(window, m_enabled);
    return S_OK;
}

LRESULT CommandBarControl::OnEnable(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    LONG now = wParam ? 1 : 0;
    if (now != m_enabled) {
        m_enabled = now;
        SetDirty(true);
    }
    handled = FALSE;
    return 0;
}

HRESULT CommandBarControl::get_ImageList(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!m_imageList)
        return ReportError(380);
    *value = static_cast<LONG>(reinterpret_cast<UINT_PTR>(m_imageList));
    return S_OK;
}

// The cast through ULONG prevents sign extension where pointers have 64 bits: 0x80001000 stays
// that value. The list is not a persisted property, so nothing is marked dirty.
HRESULT CommandBarControl::put_ImageList(LONG value)
{
    // No check and no redraw: the buttons take the list when next drawn.
    m_imageList = reinterpret_cast<HIMAGELIST>(static_cast<UINT_PTR>(static_cast<ULONG>(value)));
    return S_OK;
}

HRESULT CommandBarControl::get_Items(IDispatch** value)
{
    if (!value)
        return E_POINTER;
    return ItemCollection::MakeWrapper(this, &m_bar, value);
}

HRESULT CommandBarControl::get_Height(SHORT* value)
{
    if (!value)
        return E_POINTER;
    *value = static_cast<SHORT>(pixelsToHeightUnits(m_bar.Height()) & 0xFFFF);
    return S_OK;
}

HRESULT CommandBarControl::TranslateAccelerator(LPMSG lpmsg)
{
    if (!lpmsg)
        return E_POINTER;
    // S_FALSE tells the caller that the key was not used here. Only Tab, Escape and Return are
    // offered to the container's site.
    if (lpmsg->message != WM_KEYDOWN && lpmsg->message != WM_KEYUP)
        return S_FALSE;
    if (lpmsg->wParam != VK_TAB && lpmsg->wParam != VK_ESCAPE && lpmsg->wParam != VK_RETURN)
        return S_FALSE;
    if (!m_spClientSite)
        return S_FALSE;
    ComPtr<IOleControlSite> controlSite;
    if (FAILED(m_spClientSite.As(IID_IOleControlSite, controlSite)) || !controlSite)
        return S_FALSE;
    DWORD modifiers = 0;
    // The high bit of GetKeyState means the key is down; the low bit is only its toggle state.
    if (GetKeyState(VK_SHIFT) & 0x8000)
        modifiers |= 1;
    if (GetKeyState(VK_CONTROL) & 0x8000)
        modifiers |= 2;
    if (GetKeyState(VK_MENU) & 0x8000)
        modifiers |= 4;
    return controlSite->TranslateAccelerator(lpmsg, modifiers);
}

HRESULT CommandBarControl::FreezeEvents(BOOL)
{
    return S_OK;
}

} // namespace ce
