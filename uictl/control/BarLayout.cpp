// The window side of the control: building the bar with the control window,
// keeping bar and control fitted to each other, and the adornments.
#include "control/CommandBarControl.h"

namespace ce {
namespace {

// A round trip through the container (OnPosRectChange, SetObjectRects,
// WM_SIZE, Relayout) nests a few levels at most; a site that keeps asking
// for other sizes is cut off here.
constexpr int kMaxRelayoutDepth = 8;

LONG Width(const RECT& r)
{
    return r.right - r.left;
}

} // namespace

LRESULT CommandBarControl::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    HWND window = m_hWnd.load();
    LONG_PTR style = GetWindowLong(window, GWL_STYLE);
    SetWindowLong(window, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    // A control disabled before its window was made (or loaded from a state
    // saved disabled) gets a disabled window.
    if (!m_enabled)
        EnableWindow(window, FALSE);
    if (m_bar.Create(window, 0))
        (void)BuildBar();
    return 0;
}

bool CommandBarControl::BuildBar()
{
    m_bar.SetTooltips(m_tooltipCapacity, m_tooltips);
    // The list of an earlier bar went with it. A refused full request
    // leaves it unknown until UpdateAdornments gets one granted.
    bool adorned = m_bar.AddAdornments(FULL_ADORNMENTS);
    m_barImageList = adorned ? m_bar.GetImageList() : nullptr;
    // Items made while the control had no window (or before the window was
    // made again) are put on the new bar, so the list and the bar agree.
    for (const auto& item : m_items)
        (void)InsertByKind(item.get());
    Relayout();
    return AdornmentsMatchFlags() && (m_barImageList || !(m_closeAdornment || AdornmentFlags()));
}

bool CommandBarControl::EnsureBar()
{
    if (m_bar.Exists())
        return true;
    HWND window = m_hWnd.load();
    // Before the control window exists there is no bar to have: the window's
    // creation builds it.
    if (!window || !IsWindow(window))
        return true;
    if (!m_bar.Recreate())
        return false;
    (void)BuildBar();
    return true;
}

bool CommandBarControl::AdornmentsMatchFlags() const
{
    if (!m_bar.Window())
        return true;
    int wanted = 0;
    if (m_closeAdornment || AdornmentFlags() != 0)
        wanted = m_helpOkAdornments ? 3 : 1;
    int held = 0;
    for (int p = 0, n = m_bar.ButtonCount(); p < n; ++p) {
        TBBUTTON button {};
        m_bar.GetButton(p, button);
        if (button.idCommand == CE_ADORNMENT_ID_OK || button.idCommand == CE_ADORNMENT_ID_CLOSE
            || button.idCommand == CE_ADORNMENT_ID_HELP)
            ++held;
    }
    return held == wanted;
}

LRESULT CommandBarControl::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    m_bar.Detach();
    handled = FALSE;
    return 0;
}

LRESULT CommandBarControl::OnSize(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (m_bar.Window())
        MoveWindow(m_bar.Window(), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    Relayout();
    return 0;
}

HRESULT CommandBarControl::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect)
{
    if (!lprcPosRect)
        return E_POINTER;
    RECT position = *lprcPosRect;
    position.bottom = position.top + BarHeight();
    (void)Control<CommandBarControl>::SetObjectRects(&position, lprcClipRect);
    if (m_bar.Window())
        SetWindowPos(m_bar.Window(), nullptr, 0, 0, position.right - position.left,
            position.bottom - position.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
}

HRESULT CommandBarControl::SetExtent(DWORD dwDrawAspect, SIZEL* psizel)
{
    if (!psizel)
        return E_POINTER;
    psizel->cx = PixelsToHimetric(Width(m_rcPos));
    psizel->cy = PixelsToHimetric(BarHeight());
    return Control<CommandBarControl>::SetExtent(dwDrawAspect, psizel);
}

int CommandBarControl::BarHeight() const
{
    DWORD size = m_bar.GetButtonSize();
    return m_bar.GetRows() * (static_cast<int>(HIWORD(size)) + 1);
}

DWORD CommandBarControl::AdornmentFlags() const
{
    return (m_extraAdornments ? 0xF000u : 0u) | (m_helpOkAdornments ? 0x000Bu : 0u);
}

void CommandBarControl::Relayout()
{
    if (!m_bar.Exists())
        return;
    if (m_relayoutDepth >= kMaxRelayoutDepth)
        return;
    ++m_relayoutDepth;
    WrapRows();
    int room = AdornmentsWidth();
    UpdateAdornments();
    // The rows were made for the adornments the bar held before; when the
    // flags changed what it holds, they are made again for the new ones.
    if (AdornmentsWidth() != room)
        WrapRows();
    int h = BarHeight();
    LONG w = Width(m_rcPos);
    SIZEL extent { PixelsToHimetric(w), PixelsToHimetric(h) };
    (void)SetExtent(DVASPECT_CONTENT, &extent);
    m_rcPos.right = m_rcPos.left + w;
    m_rcPos.bottom = m_rcPos.top + h;
    if (ComPtr<IOleInPlaceSite> site = m_spInPlaceSite) {
        RECT position = m_rcPos;
        if (FAILED(site->OnPosRectChange(&position)))
            (void)SetObjectRects(&position, &position);
    }
    HWND window = m_hWnd.load();
    if (window)
        SetFocus(window);
    if (m_bInPlaceActive && window)
        InvalidateRect(window, nullptr, FALSE);
    else
        SendViewChange();
    --m_relayoutDepth;
}

void CommandBarControl::WrapRows()
{
    LONG width = Width(m_rcPos);
    int adornments = AdornmentsWidth();
    LONG rowWidth = 0;
    UINT previous = 0;
    for (int p = 0; p < ItemCount(); ++p) {
        TBBUTTON button {};
        button.iBitmap = -1;
        button.fsState = TBSTATE_ENABLED;
        m_bar.GetButton(p, button);
        UINT id = static_cast<UINT>(button.idCommand);
        RECT rect {};
        if (!m_bar.GetRect(id, rect))
            continue;
        LONG w = Width(rect);
        rowWidth += w;
        if (rowWidth >= width) {
            // The row ends before this button, which starts the next one.
            // Its own bit is cleared too: one left from an earlier, other
            // width would end the new row at once, and the rows would
            // depend on the widths the bar had before.
            if (previous != 0)
                m_bar.ChangeState(previous, 0, TBSTATE_WRAP);
            m_bar.ChangeState(id, TBSTATE_WRAP, 0);
            rowWidth = w;
        } else if (adornments + rowWidth >= width) {
            m_bar.ChangeState(id, 0, TBSTATE_WRAP);
            rowWidth = 0;
        } else {
            m_bar.ChangeState(id, TBSTATE_WRAP, 0);
        }
        previous = id;
    }
}

int CommandBarControl::AdornmentsWidth() const
{
    if (!m_bar.Window())
        return 0;
    int n = m_bar.ButtonCount();
    if (n <= ItemCount())
        return 0;
    int sum = 0;
    for (int p = n - 1; p >= ItemCount() + 1; --p) {
        TBBUTTON button {};
        button.iBitmap = -1;
        button.fsState = TBSTATE_ENABLED;
        m_bar.GetButton(p, button);
        RECT rect {};
        if (m_bar.GetRect(static_cast<UINT>(button.idCommand), rect))
            sum += Width(rect);
    }
    return sum;
}

bool CommandBarControl::UpdateAdornments()
{
    if (!m_bar.Window())
        return true;
    DWORD flags = AdornmentFlags();
    if (m_closeAdornment || flags != 0) {
        // The bar's own pictures are known once a full request was granted;
        // until then no adornment is requested without them, so none is
        // ever drawn from a list that is not the bar's.
        if (!m_barImageList) {
            if (!m_bar.AddAdornments(FULL_ADORNMENTS))
                return false;
            m_barImageList = m_bar.GetImageList();
            if (flags == FULL_ADORNMENTS)
                return true;
        }
        // The bar replaces the adornments it holds when it grants a request
        // and keeps them when it refuses one, so they are not deleted first:
        // a refusal then leaves the old ones, never none.
        if (m_barImageList)
            m_bar.SetImageList(m_barImageList);
        return m_bar.AddAdornments(flags);
    }
    int n = m_bar.ButtonCount();
    for (int p = n - 1; p >= ItemCount(); --p)
        m_bar.DeleteButton(p);
    return true;
}

} // namespace ce
