// ComboBoxItem: the record of a combo box on the command bar (kind 1).
//
// The control makes the combo box window when it inserts the item and
// stores it here; the record destroys the window when it goes.
//
// Thread safety: none; see CommandBarItem.
#pragma once

#include "items/CommandBarItem.h"

namespace ce {

class CommandIdPool;

class ComboBoxItem final : public CommandBarItem {
public:
    ~ComboBoxItem() override;

    // CBS_DROPDOWN (2) or CBS_DROPDOWNLIST (3).
    LONG Style() const { return m_style; }
    void SetStyle(LONG style) { m_style = style; }
    // Width in pixels of the window when it is made.
    LONG CreationWidth() const { return m_creationWidth; }
    void SetCreationWidth(LONG width) { m_creationWidth = width; }
    LONG LastAddedPosition() const { return m_lastAddedPosition; }
    void SetLastAddedPosition(LONG position) { m_lastAddedPosition = position; }
    bool IsSorted() const { return m_sorted != 0; }
    void SetSorted(bool sorted) { m_sorted = sorted ? 1 : 0; }
    HWND Window() const { return m_window; }
    // Takes a new window; the old one is destroyed first when it still exists.
    void SetWindow(HWND window);
    // Forgets the window without destroying it.
    void ForgetWindow() { m_window = nullptr; }

private:
    ComboBoxItem()
        : CommandBarItem(ItemKind::ComboBox)
    {
    }

    LONG m_style { 2 };
    LONG m_creationWidth { 50 };
    LONG m_lastAddedPosition { 0 };
    BYTE m_sorted { 0 };
    HWND m_window { nullptr };

    friend std::unique_ptr<CommandBarItem> MakeItem(LONG kind, BSTR key, std::shared_ptr<CommandIdPool> ids);
};

} // namespace ce
