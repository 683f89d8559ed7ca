// The toolbar window: buttons, separators, combo box placeholders, menu bar
// buttons and adornments in rows, with the messages of CommCtrl.h, custom
// draw and pen input. The command bar calls are built on it.
//
// Thread safety: like every window, used only on the thread that made it.
#pragma once

#include "commctrl/Internal.h"
#include "user/WindowManager.h"

#include <unordered_map>
#include <vector>

namespace ce::commctrl {

class ToolbarWindow : public WindowObject {
public:
    // A Spacer opens the adornments: the gap that puts them at the right end
    // of the bar's last row. It is laid out, never drawn nor hit.
    enum class Role { Plain, Combo, MenuBar, Adornment, Spacer };

    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // Command bar requests.
    bool addAdornments(DWORD flags);
    bool insertPlaceholder(int index, Role role, int width, HWND combo, HMENU menu);
    int height();
    HMENU menuAt(int index) const;
    // A combo box child is shown or hidden: its placeholder takes room only
    // while the box is shown, so a hidden box leaves no gap in its row.
    void childShown(HWND child, bool shown);

    // Introspection and the user's pen.
    BarView describe();
    bool tapPoint(POINT point, bool twice);
    bool buttonCentre(int id, POINT& point);
    bool chooseMenu(int menuBarId, const std::vector<std::u16string>& captions);

private:
    struct Button {
        int id { 0 };
        int image { -1 };
        BYTE state { TBSTATE_ENABLED };
        BYTE style { TBSTYLE_BUTTON };
        DWORD_PTR data { 0 };
        INT_PTR string { 0 };
        Role role { Role::Plain };
        int width { -1 }; // a width of its own; -1 follows the kind
        HWND combo { nullptr };
        bool comboShown { true };
        HMENU menu { nullptr };
        HIMAGELIST drawnWith { nullptr };
        RECT rect {};
        RECT comboPlaced {};
    };

    ButtonKind kindOf(const Button& button) const;
    int widthOf(const Button& button) const;
    int indexOf(int id);
    // Every change to the button list or to a command identifier calls this.
    void idsChanged() { m_indexValid = false; }
    void ensureLayout();
    void changed();
    bool insertButtons(int index, const TBBUTTON* buttons, int count);
    bool deleteButton(int index);
    void fillButton(const Button& button, TBBUTTON& out) const;
    LRESULT getButtonInfo(WPARAM wParam, LPTBBUTTONINFO info);
    LRESULT setButtonInfo(WPARAM wParam, const TBBUTTONINFO* info);
    LRESULT setStateBit(WPARAM id, BYTE bit, bool on);
    int hitTest(POINT point);
    LRESULT notify(NMHDR& header);
    NMHDR header(UINT code) const;
    void paint();
    void penDown(POINT point);
    void penUp(POINT point);
    void doubleTap(POINT point);
    void click(int index, POINT point);
    void menuBarTap(int index, POINT point);
    std::optional<std::u16string> tooltipOf(size_t index) const;
    void destroyOwned();

    HWND m_window { nullptr };
    std::vector<Button> m_buttons;
    int m_buttonWidth { CE_TOOLBAR_BUTTON_WIDTH };
    int m_buttonHeight { CE_TOOLBAR_BUTTON_HEIGHT };
    HIMAGELIST m_imageList { nullptr };
    HIMAGELIST m_ownImageList { nullptr };
    LPWSTR* m_tooltips { nullptr };
    int m_tooltipCount { 0 };
    bool m_layoutValid { false };
    // Set by each layout pass: some menu bar button takes its width from its
    // menu, so a changed menu makes the layout stale.
    bool m_showsMenu { false };
    // Command identifier to the position of the first button that has it,
    // rebuilt on the first lookup after the list changed.
    std::unordered_map<int, int> m_indexById;
    bool m_indexValid { false };
    uint64_t m_menuRevision { 0 };
    int m_rows { 1 };
    // The client width the last layout pass filled.
    LONG m_layoutWidth { -1 };
    bool m_painting { false };
    // The pen went down on this button (index and id), or on no button.
    bool m_penDown { false };
    int m_downIndex { -1 };
    int m_downId { 0 };
};

std::shared_ptr<ToolbarWindow> FindToolbar(HWND window);

} // namespace ce::commctrl
