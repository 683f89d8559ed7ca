#include "menus/MenuEntryCollection.h"
#include "items/CommandId.h"

#include "comlib/ErrorReport.h"
#include "commctrl/CommCtrl.h"
#include "items/ArgConvert.h"
#include "items/KeyCompare.h"
#include "items/MenuBarItem.h"
#include "menus/MenuEntry.h"
#include "menus/MenuEntryWrapper.h"
#include "oleaut/OleAuto.h"

namespace ce {
namespace {

// Frees a text on every way out of a member.
struct OwnedText {
    BSTR text { nullptr };
    ~OwnedText() { SysFreeString(text); }
};

} // namespace

HRESULT MenuEntryCollection::ReportError(UINT n)
{
    return ce::ReportError(ThisModule(), n, IID_IMenuEntryCollection, CLSID_MenuEntryCollection);
}

HRESULT MenuEntryCollection::MakeWrapper(const MenuTree& tree, std::shared_ptr<MenuEntry> owner, IDispatch** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!owner && !tree.item)
        return E_INVALIDARG;
    ComObject<MenuEntryCollection>* object = nullptr;
    if (FAILED(ComObject<MenuEntryCollection>::CreateInstance(&object)))
        return E_OUTOFMEMORY;
    object->m_tree = tree;
    object->m_level = owner ? &owner->SubMenu() : &tree.item->Menu();
    object->m_owner = std::move(owner);
    HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    object->Release();
    if (FAILED(hr))
        *out = nullptr;
    return hr;
}

void MenuEntryCollection::Rebuild() const
{
    m_level->RequestRebuild();
}

std::shared_ptr<MenuEntry> MenuEntryCollection::ResolveEntry(const VARIANT& index) const
{
    if (IsTextArg(index)) {
        BSTR key = TextOf(index);
        for (int i = 0; i < m_level->Count(); ++i) {
            MenuEntry* entry = m_level->EntryAt(i);
            if (entry->Key() && KeysEqual(entry->Key(), key))
                return m_level->SharedEntryAt(i);
        }
        return nullptr;
    }
    LONG n = 0;
    if (!WholeNumber(index, NumberText::Refuse, &n))
        return nullptr;
    if (n < 1 || n > m_level->Count())
        return nullptr;
    return m_level->SharedEntryAt(static_cast<int>(n - 1));
}

HRESULT MenuEntryCollection::Clear()
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    while (m_level->Count() > 0) {
        // A handle the platform destroyed already makes this fail, harmlessly.
        (void)DeleteMenu(m_level->MenuHandle(), 0, MF_BYPOSITION);
        (void)m_level->RemoveAt(0);
    }
    Rebuild();
    return S_OK;
}

HRESULT MenuEntryCollection::Remove(VARIANT index)
{
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    std::shared_ptr<MenuEntry> entry = ResolveEntry(index);
    if (!entry)
        return E_INVALIDARG;
    (void)m_level->RemoveAt(m_level->IndexOf(entry.get()));
    Rebuild();
    return S_OK;
}

HRESULT MenuEntryCollection::Item(VARIANT index, IDispatch** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    std::shared_ptr<MenuEntry> entry = ResolveEntry(index);
    if (!entry)
        return E_INVALIDARG;
    return MenuEntryWrapper::MakeWrapper(m_tree, std::move(entry), value);
}

HRESULT MenuEntryCollection::get_Count(LONG* value)
{
    if (!value)
        return E_POINTER;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    *value = m_level->Count();
    return S_OK;
}

HRESULT MenuEntryCollection::Add(VARIANT index, VARIANT key, VARIANT caption, VARIANT style, IDispatch** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!IsLive())
        return RPC_E_DISCONNECTED;
    OwnedText keyText;
    OwnedText captionText;
    if (HRESULT hr = TextWithDefault(key, &keyText.text); FAILED(hr))
        return hr;
    if (HRESULT hr = TextWithDefault(caption, &captionText.text); FAILED(hr))
        return hr;
    LONG styleValue = 0;
    bool styleRead = IsMissingArg(style) || WholeNumber(style, NumberText::Convert, &styleValue);

    // The checks run in this order, so a call that breaks several rules
    // reports the first: a used key, then a bad position, then a bad style.
    if (!m_level->IsKeyFree(keyText.text))
        return ReportError(35602);
    LONG n = 0;
    if (!WholeNumber(index, NumberText::Convert, &n)) {
        if (!IsMissingArg(index))
            return ReportError(35600);
        n = m_level->Count() + 1;
    }
    if (n < 1 || n > m_level->Count() + 1)
        return ReportError(35600);
    if (!styleRead || (styleValue != 0 && styleValue != 1))
        return E_INVALIDARG;

    // Every identifier of the control taken: error 7 with its text.
    if (MenuBarOwner* owner = m_level->Owner()) {
        std::shared_ptr<CommandIdPool> ids = owner->CommandIds();
        if (ids && ids->Exhausted())
            return ReportError(7);
    }
    MenuEntry* entry = m_level->AddEntry(static_cast<int>(n - 1), keyText.text, captionText.text, styleValue);
    if (!entry)
        return E_OUTOFMEMORY;
    Rebuild();
    VARIANT position;
    VariantInit(&position);
    position.vt = VT_I4;
    position.lVal = m_level->IndexOf(entry) + 1;
    return Item(position, value);
}

} // namespace ce
