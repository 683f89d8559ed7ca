// ButtonItem: the record of a toolbar button (kind 0), and the translation
// of its fields into the platform's TBBUTTON when the control inserts it.
//
//     TBBUTTON button { -1, 0, TBSTATE_ENABLED, 0, {}, 0, 0 };
//     ce::BuildButton(*buttonItem, button);
//
// Thread safety: none; see CommandBarItem.
#pragma once

#include "commctrl/CommCtrl.h"
#include "items/CommandBarItem.h"

namespace ce {

class CommandIdPool;

enum class ButtonStyle : LONG {
    Push = 0,
    Check = 1,
    CheckGroup = 2,
    Separator = 3,
    // A value of its own that the bar shows as a push button.
    PlainPush = 4,
    // A button with toolbar style bit 0x10.
    Style10 = 5,
};

class ButtonItem final : public CommandBarItem {
public:
    // Index of the picture in the bar's image list; -1 for none.
    LONG Image() const { return m_image; }
    void SetImage(LONG image) { m_image = image; }
    // A ButtonStyle value; any LONG may be stored.
    LONG Style() const { return m_style; }
    void SetStyle(LONG style) { m_style = style; }
    bool IsSeparator() const { return m_style == static_cast<LONG>(ButtonStyle::Separator); }
    bool IsMixed() const { return m_mixed != 0; }
    void SetMixed(bool mixed) { m_mixed = mixed ? 1 : 0; }
    // 1 pressed, 0 not pressed.
    LONG Value() const { return m_value; }
    void SetValue(LONG value) { m_value = value; }
    LONG StringIndex() const { return m_stringIndex; }
    void SetStringIndex(LONG index) { m_stringIndex = index; }

private:
    ButtonItem()
        : CommandBarItem(ItemKind::Button)
    {
    }

    LONG m_image { -1 };
    LONG m_style { 0 };
    BYTE m_mixed { 0 };
    LONG m_value { 0 };
    LONG m_stringIndex { -1 };

    friend std::unique_ptr<CommandBarItem> MakeItem(LONG kind, BSTR key, std::shared_ptr<CommandIdPool> ids);
};

// The toolbar style bits of a ButtonStyle value; unknown values give a push
// button (0).
BYTE MapButtonStyle(LONG style);

// Fills iBitmap, idCommand, fsState, fsStyle and iString of button from the
// record; dwData and the reserved bytes stay as the caller prepared them.
void BuildButton(const ButtonItem& item, TBBUTTON& button);

} // namespace ce
