// The combo box window: a list of texts with item data, a selection, and an
// edit text unless it is a drop-down list; and the list it drops.
//
// It takes the pen and the keys as a device's box does. A tap on the arrow
// (anywhere on a drop-down list without an edit) drops the list, a popup
// window of class WC_COMBOLISTBOX below the box that holds the pen while it
// shows; a tap on one of its entries selects it (CBN_SELCHANGE) and closes
// it, a tap elsewhere only closes it. With the focus (a tap gives it), Up
// and Down move the selection (CBN_SELCHANGE), F4 or Alt+Up/Down drop or
// close the list, Enter and Escape close it; characters edit the text of a
// box with an edit (CBN_EDITCHANGE), and in a list without one they pick the
// first text that begins with what was typed. Dropping and closing send
// CBN_DROPDOWN and CBN_CLOSEUP. Changes a program makes send nothing.
//
// Thread safety: like every window, used only on the thread that made it.
#pragma once

#include "commctrl/Internal.h"
#include "user/WindowManager.h"

#include <vector>

namespace ce::commctrl {

class ComboBoxWindow : public WindowObject {
public:
    explicit ComboBoxWindow(DWORD style)
        : m_style(style)
    {
    }

    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    ComboView describe() const;
    // The user's pick and edit, through the box's own input handling.
    bool userSelect(int position);
    bool userType(std::u16string_view text);

    // From the dropped list: the pen picked an entry (-1 for none: the
    // list closes only).
    void listPicked(int position);
    // The dropped list's window, null while none was made.
    HWND listWindow() const { return m_list; }
    int entryCount() const { return static_cast<int>(m_entries.size()); }
    bool dropped() const { return m_dropped; }

private:
    struct Entry {
        std::u16string text;
        LPARAM data { 0 };
    };

    bool hasEdit() const { return (m_style & 0x3) != CBS_DROPDOWNLIST; }
    bool valid(WPARAM index) const { return static_cast<int>(index) >= 0 && static_cast<size_t>(static_cast<int>(index)) < m_entries.size(); }
    std::u16string windowText() const;
    LRESULT insert(int index, LPCWSTR text);
    LRESULT find(WPARAM start, LPCWSTR text, bool exact) const;
    // Sends a notification; false when the box did not survive it.
    bool notifyParent(int code);

    // The list: shown below the box and holding the pen, or hidden.
    bool drop();
    bool closeUp();
    void placeList();
    // The user's selection: stores it and notifies when it changed.
    bool selectAsUser(int position);
    // The user's edit: the text after the box's limits, one notification
    // when it changed; false when nothing could be typed.
    bool editAsUser(std::u16string text, size_t caret);
    size_t fitting() const;
    void penDown(POINT point);
    void keyDown(WPARAM key);
    void character(WCHAR c);
    // The first entry (from start on, wrapping) whose text begins with prefix.
    int findPrefix(std::u16string_view prefix, int start) const;

    DWORD m_style { 0 };
    HWND m_window { nullptr };
    std::vector<Entry> m_entries;
    int m_selection { CB_ERR };
    std::u16string m_edit;
    size_t m_caret { 0 };
    size_t m_limit { 0 }; // 0: no limit
    HWND m_list { nullptr };
    bool m_dropped { false };
    // What a list without an edit was typed so far.
    std::u16string m_typed;
};

// The dropped list of a combo box: its entries from the top, one
// CE_COMBO_ITEM_HEIGHT high each; it tells its box what the pen picked.
class ComboListWindow : public WindowObject {
public:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    int entryAt(HWND window, POINT point) const;

    int m_down { -1 };
    bool m_penDown { false };
};

std::shared_ptr<ComboBoxWindow> FindComboBox(HWND window);

} // namespace ce::commctrl
