#include "items/MenuBarWrapper.h"

#include "menus/MenuEntryCollection.h"

namespace ce {

using detail::IsTrueBool;

HRESULT MenuBarWrapper::get_Enabled(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return m_item->GetEnabled(value);
}

HRESULT MenuBarWrapper::put_Enabled(VARIANT_BOOL value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return m_item->PutEnabled(value);
}

HRESULT MenuBarWrapper::get_Visible(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return m_item->GetVisible(value);
}

HRESULT MenuBarWrapper::put_Visible(VARIANT_BOOL value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    bool visible = IsTrueBool(value);
    m_bar->HideButton(m_item->CommandId(), visible ? FALSE : TRUE);
    m_item->SetVisible(visible);
    // The rows are made again as for a button: a menu bar shown or hidden
    // changes what fits, and stale rows would put buttons past the edge.
    m_control->Relayout();
    return S_OK;
}

HRESULT MenuBarWrapper::get_Width(float* value)
{
    if (!value)
        return E_POINTER;
    return IsLive() ? E_NOTIMPL : RPC_E_DISCONNECTED;
}

HRESULT MenuBarWrapper::put_Width(float)
{
    return IsLive() ? E_NOTIMPL : RPC_E_DISCONNECTED;
}

HRESULT MenuBarWrapper::get_Entries(IDispatch** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return MenuEntryCollection::MakeWrapper(MenuTree::Of(m_control, m_bar, m_item), nullptr, value);
}

} // namespace ce
