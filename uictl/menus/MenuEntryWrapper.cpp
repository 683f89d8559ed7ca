#include "menus/MenuEntryWrapper.h"

#include "comlib/ErrorReport.h"
#include "items/MenuBarWrapper.h"
#include "items/Text.h"
#include "menus/MenuEntry.h"
#include "menus/MenuEntryCollection.h"

namespace ce {

using detail::AsBool;
using detail::IsTrueBool;

HRESULT MenuEntryWrapper::ReportError(UINT n)
{
    return ce::ReportError(ThisModule(), n, IID_IMenuEntryWrapper, CLSID_MenuEntryWrapper);
}

HRESULT MenuEntryWrapper::MakeWrapper(const MenuTree& tree, std::shared_ptr<MenuEntry> entry, IDispatch** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!entry)
        return E_INVALIDARG;
    ComObject<MenuEntryWrapper>* object = nullptr;
    if (FAILED(ComObject<MenuEntryWrapper>::CreateInstance(&object)))
        return E_OUTOFMEMORY;
    object->m_tree = tree;
    object->m_entry = std::move(entry);
    HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    object->Release();
    if (FAILED(hr))
        *out = nullptr;
    return hr;
}

void MenuEntryWrapper::Rebuild() const
{
    // An entry that left the tree belongs to no menu bar any more.
    if (MenuLevel* level = m_entry->Level())
        level->RequestRebuild();
}

HRESULT MenuEntryWrapper::get_Entries(IDispatch** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return MenuEntryCollection::MakeWrapper(m_tree, m_entry, value);
}

HRESULT MenuEntryWrapper::get_Caption(BSTR* value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return CopyTextOut(m_entry->Caption(), value);
}

HRESULT MenuEntryWrapper::put_Caption(BSTR value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    if (HRESULT hr = m_entry->PutCaption(value); FAILED(hr))
        return hr;
    Rebuild();
    return S_OK;
}

HRESULT MenuEntryWrapper::get_Checked(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    *value = AsBool(m_entry->IsChecked());
    return S_OK;
}

HRESULT MenuEntryWrapper::put_Checked(VARIANT_BOOL value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    // Only a command inside a drop-down or cascading menu shows a check mark.
    MenuLevel* level = m_entry->Level();
    if (!level || !level->OwnerEntry() || m_entry->SubMenu().Count() > 0)
        return ReportError(380);
    m_entry->SetChecked(IsTrueBool(value));
    Rebuild();
    return S_OK;
}

HRESULT MenuEntryWrapper::get_Style(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    *value = m_entry->Style();
    return S_OK;
}

HRESULT MenuEntryWrapper::put_Style(LONG value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    if (value != 0 && value != 1)
        return ReportError(380);
    m_entry->SetStyle(value);
    Rebuild();
    return S_OK;
}

HRESULT MenuEntryWrapper::get_Enabled(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    *value = AsBool(m_entry->IsEnabled());
    return S_OK;
}

HRESULT MenuEntryWrapper::put_Enabled(VARIANT_BOOL value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    m_entry->SetEnabled(IsTrueBool(value));
    Rebuild();
    return S_OK;
}

HRESULT MenuEntryWrapper::get_Index(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    MenuLevel* level = m_entry->Level();
    *value = level ? level->IndexOf(m_entry.get()) + 1 : 0;
    return S_OK;
}

HRESULT MenuEntryWrapper::get_Key(BSTR* value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return CopyTextOut(m_entry->Key(), value);
}

HRESULT MenuEntryWrapper::put_Key(BSTR value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    if (MenuLevel* level = m_entry->Level()) {
        int found = level->FindByKey(value);
        if (found >= 0 && found != level->IndexOf(m_entry.get()))
            return ReportError(35602);
    }
    return m_entry->PutKey(value);
}

HRESULT MenuEntryWrapper::get_Parent(IDispatch** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    MenuLevel* level = m_entry->Level();
    if (!level)
        return S_OK;
    if (level->Depth() == 0)
        return MenuBarWrapper::MakeWrapper(m_tree.control, m_tree.bar, m_tree.item, value);
    std::shared_ptr<MenuEntry> owner = level->OwnerEntry() ? level->OwnerEntry()->Shared() : nullptr;
    if (!owner)
        return S_OK;
    return MakeWrapper(m_tree, std::move(owner), value);
}

HRESULT MenuEntryWrapper::get_UserText(BSTR* value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return CopyTextOut(m_entry->UserText(), value);
}

HRESULT MenuEntryWrapper::put_UserText(BSTR value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    return m_entry->PutUserText(value);
}

HRESULT MenuEntryWrapper::get_Visible(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    *value = AsBool(m_entry->IsVisible());
    return S_OK;
}

HRESULT MenuEntryWrapper::put_Visible(VARIANT_BOOL value)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    m_entry->SetVisible(IsTrueBool(value));
    Rebuild();
    return S_OK;
}

} // namespace ce
