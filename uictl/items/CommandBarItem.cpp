#include "items/CommandBarItem.h"

#include "items/ButtonItem.h"
#include "items/ComboBoxItem.h"
#include "items/CommandId.h"
#include "items/MenuBarItem.h"
#include "items/Text.h"
#include "items/Units.h"
#include "kernel/Kernel.h"
#include "oleaut/OleAuto.h"

#include <new>

namespace ce {

namespace {

VARIANT_BOOL AsVariantBool(BYTE flag)
{
    return flag ? VARIANT_TRUE : VARIANT_FALSE;
}

BYTE FromVariantBool(VARIANT_BOOL value)
{
    return (static_cast<uint16_t>(value) != 0) ? 1 : 0;
}

} // namespace

CommandBarItem::CommandBarItem(ItemKind kind)
    : m_kind(kind)
{
}

bool CommandBarItem::Init(BSTR key, std::shared_ptr<CommandIdPool> ids)
{
    m_userText = SysAllocStringLen(u"", 0);
    if (!m_userText)
        return false;
    if (!CopyText(key, &m_key))
        return false;
    m_ids = ids ? std::move(ids) : CommandIdPool::Unowned();
    m_commandId = m_ids->Allocate();
    return m_commandId != 0;
}

CommandBarItem::~CommandBarItem()
{
    // Borrowers learn first, so none of them can reach a half-destroyed record.
    m_life.Clear();
    if (m_ids)
        m_ids->Release(m_commandId);
    SysFreeString(m_note);
    SysFreeString(m_key);
    SysFreeString(m_userText);
}

HRESULT CommandBarItem::GetUserText(BSTR* out) const { return CopyTextOut(m_userText, out); }
HRESULT CommandBarItem::GetKey(BSTR* out) const { return CopyTextOut(m_key, out); }
HRESULT CommandBarItem::GetNote(BSTR* out) const { return CopyTextOut(m_note, out); }
HRESULT CommandBarItem::PutUserText(BSTR text) { return ReplaceText(m_userText, text); }
HRESULT CommandBarItem::PutKey(BSTR text) { return ReplaceText(m_key, text); }
HRESULT CommandBarItem::PutNote(BSTR text) { return ReplaceText(m_note, text); }

HRESULT CommandBarItem::GetEnabled(VARIANT_BOOL* out) const
{
    if (!out)
        return E_POINTER;
    *out = AsVariantBool(m_enabled);
    return S_OK;
}

HRESULT CommandBarItem::PutEnabled(VARIANT_BOOL value)
{
    m_enabled = FromVariantBool(value);
    return S_OK;
}

HRESULT CommandBarItem::GetVisible(VARIANT_BOOL* out) const
{
    if (!out)
        return E_POINTER;
    *out = AsVariantBool(m_visible);
    return S_OK;
}

HRESULT CommandBarItem::PutVisible(VARIANT_BOOL value)
{
    m_visible = FromVariantBool(value);
    return S_OK;
}

HRESULT CommandBarItem::GetKind(LONG* out) const
{
    if (!out)
        return E_POINTER;
    *out = static_cast<LONG>(m_kind);
    return S_OK;
}

HRESULT CommandBarItem::GetWidth(float* out) const
{
    if (!out)
        return E_POINTER;
    *out = static_cast<float>(m_width);
    return S_OK;
}

HRESULT CommandBarItem::PutWidth(float value)
{
    m_width = WidthFromSingle(value);
    return S_OK;
}

std::unique_ptr<CommandBarItem> MakeItem(LONG kind, BSTR key, std::shared_ptr<CommandIdPool> ids)
{
    if (kind < 0 || kind > 2)
        return nullptr;
    if (ShouldFailAllocation())
        return nullptr;
    std::unique_ptr<CommandBarItem> item;
    switch (static_cast<ItemKind>(kind)) {
    case ItemKind::Button:
        item.reset(new (std::nothrow) ButtonItem());
        break;
    case ItemKind::ComboBox:
        item.reset(new (std::nothrow) ComboBoxItem());
        break;
    case ItemKind::MenuBar:
        item.reset(new (std::nothrow) MenuBarItem());
        break;
    }
    if (!item || !item->Init(key, std::move(ids)))
        return nullptr;
    return item;
}

} // namespace ce
