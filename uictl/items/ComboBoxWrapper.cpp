#include "items/ComboBoxWrapper.h"

#include "items/ArgConvert.h"
#include "items/Units.h"
#include "kernel/Kernel.h"
#include "oleaut/OleAuto.h"

#include <vector>

namespace ce {

using detail::AsBool;
using detail::IsTrueBool;

namespace {

LPWSTR AllocChars(LONG length)
{
    if (length < 0)
        length = 0;
    auto* buffer = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (static_cast<SIZE_T>(length) + 1) * sizeof(WCHAR)));
    if (buffer)
        buffer[0] = 0;
    return buffer;
}

} // namespace

HRESULT ComboBoxWrapper::MakeWrapper(CommandBarControl* control, BarWindow* bar, ComboBoxItem* item, IDispatch** out)
{
    HRESULT hr = MakeAs<ComboBoxWrapper>(control, bar, item, out);
    if (SUCCEEDED(hr))
        static_cast<ComboBoxWrapper*>(static_cast<IComboBoxWrapper*>(*out))->m_window = item->Window();
    return hr;
}

bool ComboBoxWrapper::Enter()
{
    if (!IsLive())
        return false;
    m_window = m_item->Window();
    return true;
}

LRESULT ComboBoxWrapper::Send(UINT message, WPARAM wParam, LPARAM lParam) const
{
    if (!m_window)
        return 0;
    return SendMessage(m_window, message, wParam, lParam);
}

LONG ComboBoxWrapper::Count() const
{
    LONG count = static_cast<LONG>(Send(CB_GETCOUNT, 0, 0));
    return count < 0 ? 0 : count;
}

HRESULT ComboBoxWrapper::get_Enabled(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    *value = AsBool(m_window && IsWindowEnabled(m_window));
    return S_OK;
}

HRESULT ComboBoxWrapper::put_Enabled(VARIANT_BOOL value)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    bool enabled = IsTrueBool(value);
    if (m_window)
        EnableWindow(m_window, enabled ? TRUE : FALSE);
    m_item->SetEnabled(enabled);
    return S_OK;
}

HRESULT ComboBoxWrapper::get_Visible(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    *value = AsBool(m_window && IsWindowVisible(m_window));
    return S_OK;
}

HRESULT ComboBoxWrapper::put_Visible(VARIANT_BOOL value)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    bool visible = IsTrueBool(value);
    if (m_window)
        ShowWindow(m_window, visible ? SW_SHOWNORMAL : SW_HIDE);
    m_item->SetVisible(visible);
    // A hidden box takes no room on the bar, so the rows are made again as
    // for a button; stale rows would push the items after it past the edge.
    m_control->Relayout();
    return S_OK;
}

HRESULT ComboBoxWrapper::get_Width(float* value)
{
    if (!value)
        return E_POINTER;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    RECT rect {};
    if (m_window)
        GetWindowRect(m_window, &rect);
    *value = static_cast<float>(pixelsToUnits(rect.right - rect.left));
    return S_OK;
}

bool ComboBoxWrapper::ApplyWidth(LONG units)
{
    TBBUTTONINFO info {};
    info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
    info.dwMask = TBIF_SIZE;
    info.cx = static_cast<WORD>(unitsToPixels(units) & 0xFFFF);
    if (!m_bar->SetButtonInfo(m_item->CommandId(), info))
        return false;
    RECT placeholder {};
    // Without a rectangle (a hidden placeholder) the window stays where it is.
    if (m_bar->GetRect(m_item->CommandId(), placeholder) && m_window)
        MoveWindow(m_window, placeholder.left, placeholder.top, placeholder.right - placeholder.left,
            placeholder.bottom - placeholder.top, TRUE);
    m_control->Relayout();
    return true;
}

HRESULT ComboBoxWrapper::put_Width(float value)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    LONG units = WidthFromSingle(value);
    if (!IsBarWidth(units) || !ApplyWidth(units))
        return ReportError(380);
    m_item->SetWidth(units);
    return S_OK;
}

HRESULT ComboBoxWrapper::AddText(BSTR text, VARIANT position)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    LONG count = Count();
    LONG n = -1;
    if (!IsMissingArg(position) && !WholeNumber(position, NumberText::Convert, &n))
        return E_INVALIDARG;
    if (n < -1 || n > count)
        return E_INVALIDARG;
    LPARAM lParam = reinterpret_cast<LPARAM>(text ? text : u"");
    LRESULT answer = n >= 0 ? Send(CB_INSERTSTRING, static_cast<WPARAM>(n), lParam) : Send(CB_ADDSTRING, 0, lParam);
    m_item->SetLastAddedPosition(static_cast<LONG>(answer));
    return S_OK;
}

HRESULT ComboBoxWrapper::Clear()
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    Send(CB_RESETCONTENT, 0, 0);
    return S_OK;
}

HRESULT ComboBoxWrapper::RemoveText(LONG position)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    Send(CB_DELETESTRING, static_cast<WPARAM>(position), 0);
    return S_OK;
}

HRESULT ComboBoxWrapper::get_TextData(LONG position, LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    *value = static_cast<LONG>(Send(CB_GETITEMDATA, static_cast<WPARAM>(position), 0));
    return S_OK;
}

HRESULT ComboBoxWrapper::put_TextData(LONG position, LONG value)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    Send(CB_SETITEMDATA, static_cast<WPARAM>(position), static_cast<LPARAM>(value));
    return S_OK;
}

HRESULT ComboBoxWrapper::get_TextAt(LONG position, BSTR* value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    if (position < 0 || position >= Count())
        return E_INVALIDARG;
    LONG length = static_cast<LONG>(Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(position), 0));
    LPWSTR buffer = AllocChars(length);
    if (!buffer)
        return E_OUTOFMEMORY;
    Send(CB_GETLBTEXT, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(buffer));
    buffer[length < 0 ? 0 : length] = 0;
    *value = SysAllocString(buffer);
    LocalFree(buffer);
    return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT ComboBoxWrapper::put_TextAt(LONG position, BSTR value)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    LONG count = Count();
    if (position < 0 || position > count)
        return E_INVALIDARG;
    if (position < count)
        Send(CB_DELETESTRING, static_cast<WPARAM>(position), 0);
    LRESULT answer = Send(CB_INSERTSTRING, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(value ? value : u""));
    m_item->SetLastAddedPosition(static_cast<LONG>(answer));
    return S_OK;
}

HRESULT ComboBoxWrapper::get_TextCount(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    *value = Count();
    return S_OK;
}

HRESULT ComboBoxWrapper::get_Selection(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    *value = m_window ? static_cast<LONG>(Send(CB_GETCURSEL, 0, 0)) : -1;
    return S_OK;
}

HRESULT ComboBoxWrapper::put_Selection(LONG value)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    if (value < 0 || value >= Count())
        return E_INVALIDARG;
    Send(CB_SETCURSEL, static_cast<WPARAM>(value), 0);
    return S_OK;
}

HRESULT ComboBoxWrapper::get_LastAddedPosition(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    *value = m_item->LastAddedPosition();
    return S_OK;
}

HRESULT ComboBoxWrapper::get_Sorted(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    LONG_PTR style = m_window ? GetWindowLong(m_window, GWL_STYLE) : 0;
    *value = AsBool(style & CBS_SORT);
    return S_OK;
}

HRESULT ComboBoxWrapper::put_Sorted(VARIANT_BOOL value)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    bool sorted = IsTrueBool(value);
    if (sorted == m_item->IsSorted())
        return S_OK;
    m_item->SetSorted(sorted);
    (void)RecreateComboBox();
    return S_OK;
}

HRESULT ComboBoxWrapper::get_Text(BSTR* value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    int length = m_window ? GetWindowTextLength(m_window) : 0;
    LPWSTR buffer = AllocChars(length);
    if (!buffer)
        return E_OUTOFMEMORY;
    if (m_window)
        GetWindowText(m_window, buffer, length + 1);
    *value = SysAllocString(buffer);
    LocalFree(buffer);
    return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT ComboBoxWrapper::put_Text(BSTR value)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    if (m_window)
        SetWindowText(m_window, value ? value : u"");
    return S_OK;
}

HRESULT ComboBoxWrapper::get_Style(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!Enter())
        return RPC_E_DISCONNECTED;
    *value = m_item->Style();
    return S_OK;
}

HRESULT ComboBoxWrapper::put_Style(LONG value)
{
    if (!Enter())
        return RPC_E_DISCONNECTED;
    if (value == m_item->Style())
        return S_OK;
    if (value != CBS_DROPDOWN && value != CBS_DROPDOWNLIST)
        return E_INVALIDARG;
    m_item->SetStyle(value);
    (void)RecreateComboBox();
    return S_OK;
}

bool ComboBoxWrapper::RecreateComboBox()
{
    if (!Enter())
        return false;
    // Save the list and the edit text. Whatever memory cannot be had, the box
    // is still made again, then empty: nothing is written through a buffer
    // that was not got.
    LONG count = Count();
    std::vector<LPWSTR> texts;
    bool saved = true;
    try {
        texts.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        saved = false;
    }
    if (saved && count > 0 && ShouldFailAllocation())
        saved = false;
    for (LONG i = 0; saved && i < count; ++i) {
        LONG length = static_cast<LONG>(Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
        LPWSTR buffer = AllocChars(length);
        if (!buffer) {
            saved = false;
            break;
        }
        Send(CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        buffer[length < 0 ? 0 : length] = 0;
        texts.push_back(buffer);
    }
    LPWSTR edit = nullptr;
    if (saved) {
        int length = m_window ? GetWindowTextLength(m_window) : 0;
        edit = AllocChars(length);
        if (edit && m_window)
            GetWindowText(m_window, edit, length + 1);
        saved = edit != nullptr;
    }
    if (!saved) {
        for (LPWSTR text : texts)
            LocalFree(text);
        texts.clear();
        LocalFree(edit);
        edit = nullptr;
    }

    m_control->DeleteItemButton(m_item);
    HWND old = m_item->Window();
    if (old && IsWindow(old))
        DestroyWindow(old);
    m_item->ForgetWindow();
    bool made = m_control->InsertComboBox(m_item);
    m_window = m_item->Window();

    // The new box takes what the record holds, not the defaults of a new one.
    if (made) {
        if (m_item->Width() >= 0)
            (void)ApplyWidth(m_item->Width());
        EnableWindow(m_window, m_item->IsEnabled() ? TRUE : FALSE);
        ShowWindow(m_window, m_item->IsVisible() ? SW_SHOWNORMAL : SW_HIDE);
        if (!m_item->IsVisible())
            m_control->Relayout();
    }

    for (LPWSTR text : texts) {
        Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        LocalFree(text);
    }
    if (edit) {
        if (m_window)
            SetWindowText(m_window, edit);
        LocalFree(edit);
    }
    return made;
}

} // namespace ce
