#include "menus/MenuEntry.h"

#include "items/CommandId.h"
#include "items/Text.h"
#include "oleaut/OleAuto.h"

namespace ce {

MenuEntry::~MenuEntry()
{
    SysFreeString(m_caption);
    m_caption = nullptr;
    m_subMenu.Clear();
    SysFreeString(m_userText);
    SysFreeString(m_key);
    if (m_ids)
        m_ids->Release(m_commandId);
}

void MenuEntry::Detach()
{
    m_level = nullptr;
    m_subMenu.SetOwner(nullptr, nullptr);
}

HRESULT MenuEntry::PutKey(BSTR text) { return ReplaceText(m_key, text); }
HRESULT MenuEntry::PutUserText(BSTR text) { return ReplaceText(m_userText, text); }
HRESULT MenuEntry::PutCaption(BSTR text) { return ReplaceText(m_caption, text); }

} // namespace ce
