#include "items/ItemCollection.h"
#include "items/CommandId.h"

#include "control/CommandBarControl.h"
#include "items/ArgConvert.h"
#include "items/ButtonWrapper.h"
#include "items/ComboBoxWrapper.h"
#include "items/MenuBarWrapper.h"
#include "oleaut/OleAuto.h"

namespace ce {

HRESULT ItemCollection::ReportError(UINT n)
{
    return ce::ReportError(ThisModule(), n, IID_IItemCollection, CLSID_ItemCollection);
}

HRESULT ItemCollection::MakeWrapper(CommandBarControl* control, BarWindow* bar, IDispatch** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!control || !bar)
        return E_INVALIDARG;
    ComObject<ItemCollection>* object = nullptr;
    if (FAILED(ComObject<ItemCollection>::CreateInstance(&object)))
        return ReportError(7);
    object->m_control = control;
    object->m_bar = bar;
    object->m_controlWatch = control->Life().MakeWatch();
    HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    object->Release();
    if (FAILED(hr)) {
        *out = nullptr;
        return ReportError(7);
    }
    return S_OK;
}

HRESULT ItemCollection::MakeItemWrapper(CommandBarControl* control, BarWindow* bar, CommandBarItem* item,
    IDispatch** out)
{
    switch (item->Kind()) {
    case ItemKind::Button:
        return ButtonWrapper::MakeWrapper(control, bar, static_cast<ButtonItem*>(item), out);
    case ItemKind::ComboBox:
        return ComboBoxWrapper::MakeWrapper(control, bar, static_cast<ComboBoxItem*>(item), out);
    case ItemKind::MenuBar:
        return MenuBarWrapper::MakeWrapper(control, bar, static_cast<MenuBarItem*>(item), out);
    }
    return E_FAIL;
}

CommandBarItem* ItemCollection::Lookup(const VARIANT& index) const
{
    if (IsTextArg(index))
        return m_control->FindItemByKey(TextOf(index));
    LONG n = 0;
    if (!WholeNumber(index, NumberText::Refuse, &n))
        return nullptr;
    if (n < 1)
        return nullptr;
    return m_control->ItemAt(static_cast<int>(n - 1));
}

HRESULT ItemCollection::Item(VARIANT index, IDispatch** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    CommandBarItem* item = Lookup(index);
    if (!item)
        return E_INVALIDARG;
    return MakeItemWrapper(m_control, m_bar, item, value);
}

HRESULT ItemCollection::Clear()
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    HRESULT hr = m_control->ClearItems();
    return FAILED(hr) ? ReportError(7) : S_OK;
}

HRESULT ItemCollection::get_Count(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    *value = m_control->ItemCount();
    return S_OK;
}

HRESULT ItemCollection::Add(LONG kind, VARIANT key, IDispatch** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    BSTR keyText = nullptr;
    if (HRESULT hr = TextWithDefault(key, &keyText); FAILED(hr))
        return hr;
    HRESULT hr = S_OK;
    // A used key, then a bad kind, then what the bar and the identifier
    // pool can give: a call that breaks several rules reports the first.
    if (SysStringLen(keyText) > 0 && m_control->FindItemByKey(keyText)) {
        hr = ReportError(35602);
    } else if (!IsItemKind(kind)) {
        hr = E_INVALIDARG;
    } else if (std::shared_ptr<CommandIdPool> ids = m_control->CommandIds(); ids && ids->Exhausted()) {
        // Every identifier of the control is taken by its items and entries.
        hr = ReportError(7);
    } else if (!m_control->EnsureBar()) {
        // No bar could be made again: nothing is added that would not show.
        hr = ReportError(7);
    } else if (CommandBarItem* item = m_control->AddItem(kind, keyText)) {
        VARIANT position;
        VariantInit(&position);
        position.vt = VT_I4;
        position.lVal = m_control->IndexOf(item) + 1;
        hr = Item(position, value);
    } else {
        hr = E_INVALIDARG;
    }
    SysFreeString(keyText);
    return hr;
}

} // namespace ce
