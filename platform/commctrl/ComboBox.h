// The combo box window: a list of texts with item data, a selection, and an
// edit text unless it is a drop-down list.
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
    bool userSelect(int position);
    bool userType(std::u16string_view text);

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
    void notifyParent(int code);

    DWORD m_style { 0 };
    HWND m_window { nullptr };
    std::vector<Entry> m_entries;
    int m_selection { CB_ERR };
    std::u16string m_edit;
    size_t m_limit { 0 }; // 0: no limit
};

std::shared_ptr<ComboBoxWindow> FindComboBox(HWND window);

} // namespace ce::commctrl
