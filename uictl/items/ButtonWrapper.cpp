#include "items/ButtonWrapper.h"

#include "items/Units.h"
#include "oleaut/OleAuto.h"

namespace ce {

using detail::AsBool;
using detail::IsTrueBool;

UINT ButtonWrapper::State() const
{
    LONG state = m_bar->GetState(m_item->CommandId());
    return state < 0 ? 0 : static_cast<UINT>(state);
}

HRESULT ButtonWrapper::get_Enabled(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    *value = AsBool(State() & TBSTATE_ENABLED);
    return S_OK;
}

HRESULT ButtonWrapper::put_Enabled(VARIANT_BOOL value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    bool enabled = IsTrueBool(value);
    if (enabled)
        m_bar->ChangeState(m_item->CommandId(), 0, TBSTATE_ENABLED);
    else
        m_bar->ChangeState(m_item->CommandId(), TBSTATE_ENABLED, 0);
    m_item->SetEnabled(enabled);
    return S_OK;
}

HRESULT ButtonWrapper::get_Visible(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return m_item->GetVisible(value);
}

HRESULT ButtonWrapper::put_Visible(VARIANT_BOOL value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    bool visible = IsTrueBool(value);
    m_bar->HideButton(m_item->CommandId(), visible ? FALSE : TRUE);
    m_control->Relayout();
    m_item->SetVisible(visible);
    return S_OK;
}

HRESULT ButtonWrapper::get_Width(float* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    RECT rect {};
    // A hidden button has no rectangle; the width stored last still holds.
    if (!m_bar->GetRect(m_item->CommandId(), rect)) {
        *value = static_cast<float>(m_item->Width());
        return S_OK;
    }
    LONG units = static_cast<LONG>(static_cast<WORD>(pixelsToUnits(rect.right - rect.left) & 0xFFFF));
    m_item->SetWidth(units);
    *value = static_cast<float>(units);
    return S_OK;
}

HRESULT ButtonWrapper::put_Width(float value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    LONG units = WidthFromSingle(value);
    if (!IsBarWidth(units))
        return ReportError(380);
    TBBUTTONINFO info {};
    info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
    info.dwMask = TBIF_SIZE;
    info.cx = static_cast<WORD>(unitsToPixels(units) & 0xFFFF);
    if (!m_bar->SetButtonInfo(m_item->CommandId(), info))
        return ReportError(380);
    m_control->Relayout();
    m_item->SetWidth(units);
    return S_OK;
}

HRESULT ButtonWrapper::get_PressedState(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    m_item->SetValue((State() & (TBSTATE_PRESSED | TBSTATE_CHECKED)) ? 1 : 0);
    *value = m_item->Value();
    return S_OK;
}

HRESULT ButtonWrapper::put_PressedState(LONG value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    LONG style = m_item->Style();
    UINT bit = (style == static_cast<LONG>(ButtonStyle::Check) || style == static_cast<LONG>(ButtonStyle::CheckGroup))
        ? TBSTATE_CHECKED
        : TBSTATE_PRESSED;
    if (value == 1)
        m_bar->ChangeState(m_item->CommandId(), 0, bit);
    else
        m_bar->ChangeState(m_item->CommandId(), bit, 0);
    m_item->SetValue(value);
    return S_OK;
}

HRESULT ButtonWrapper::get_ImageIndex(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    *value = m_item->Image();
    return S_OK;
}

HRESULT ButtonWrapper::put_ImageIndex(LONG value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    TBBUTTONINFO info {};
    info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
    info.dwMask = TBIF_IMAGE;
    info.iImage = value;
    if (!m_bar->SetButtonInfo(m_item->CommandId(), info))
        return ReportError(380);
    m_item->SetImage(value);
    return S_OK;
}

HRESULT ButtonWrapper::get_Indeterminate(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    *value = AsBool(State() & TBSTATE_INDETERMINATE);
    return S_OK;
}

HRESULT ButtonWrapper::put_Indeterminate(VARIANT_BOOL value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    bool mixed = IsTrueBool(value);
    if (mixed)
        m_bar->ChangeState(m_item->CommandId(), 0, TBSTATE_INDETERMINATE);
    else
        m_bar->ChangeState(m_item->CommandId(), TBSTATE_INDETERMINATE, 0);
    m_item->SetMixed(mixed);
    return S_OK;
}

LONG ButtonWrapper::StyleFromBits(BYTE fsStyle)
{
    if (fsStyle & 0x10)
        return static_cast<LONG>(ButtonStyle::Style10);
    switch (fsStyle) {
    case TBSTYLE_CHECK:
        return static_cast<LONG>(ButtonStyle::Check);
    case TBSTYLE_GROUP:
    case TBSTYLE_CHECKGROUP:
        return static_cast<LONG>(ButtonStyle::CheckGroup);
    case TBSTYLE_SEP:
        return static_cast<LONG>(ButtonStyle::Separator);
    default:
        return static_cast<LONG>(ButtonStyle::Push);
    }
}

HRESULT ButtonWrapper::get_Style(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    TBBUTTONINFO info {};
    info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
    info.dwMask = TBIF_STYLE;
    m_bar->GetButtonInfo(m_item->CommandId(), info);
    *value = StyleFromBits(info.fsStyle);
    return S_OK;
}

HRESULT ButtonWrapper::put_Style(LONG value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    if (value == m_item->Style())
        return S_OK;
    int position = m_control->IndexOf(m_item);
    // Separators hold no tooltip slot, so the table follows the change. A
    // button without its slot would shift every later button's text, so
    // without memory for the slot nothing changes.
    if (m_item->IsSeparator() && !m_control->InsertTooltipSlot(position))
        return E_OUTOFMEMORY;
    if (value == static_cast<LONG>(ButtonStyle::Separator))
        m_control->RemoveTooltipSlot(position);
    m_item->SetStyle(value);
    (void)m_control->RefreshButton(m_item);
    return S_OK;
}

HRESULT ButtonWrapper::get_TipText(BSTR* value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    const WCHAR* tip = m_item->IsSeparator() ? nullptr : m_control->GetTooltip(m_control->IndexOf(m_item));
    *value = SysAllocString(tip ? tip : u"");
    return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT ButtonWrapper::put_TipText(BSTR value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    if (m_item->IsSeparator())
        return S_OK;
    return m_control->SetTooltip(m_control->IndexOf(m_item), value ? value : u"");
}

} // namespace ce
