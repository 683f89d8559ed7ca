// Looking at bars, menus and combo boxes, and playing their user.
#include "commctrl/ComboBox.h"
#include "commctrl/Toolbar.h"

namespace ce::commctrl {

namespace {

// Turns a window handle into the bar or combo box behind it and passes the request on, so callers
// never hold the control objects themselves. OwnBar and OwnCombo are the gate: they give null for
// a foreign window or a wrong thread, which the callers report as false or nullopt. The shared
// pointer they return keeps the object alive through the call, even if a message handler destroys
// the window meanwhile.
std::shared_ptr<ToolbarWindow> OwnBar(HWND window)
{
    auto bar = FindToolbar(window);
    return bar && IsOwnThread(window) ? bar : nullptr;
}

std::shared_ptr<ComboBoxWindow> OwnCombo(HWND window)
{
    auto combo = FindComboBox(window);
    return combo && IsOwnThread(window) ? combo : nullptr;
}

} // namespace

bool IsToolbar(HWND window) { return FindToolbar(window) != nullptr; }

HWND FindCommandBar(HWND parent)
{
    // Walks direct children only, in Z order; a bar nested deeper is not found.
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsToolbar(child))
            return child;
    }
    return nullptr;
}

std::optional<BarView> DescribeBar(HWND bar)
{
    auto toolbar = OwnBar(bar);
    if (!toolbar)
        return std::nullopt;
    return toolbar->describe();
}

std::optional<ComboView> DescribeCombo(HWND combo)
{
    auto box = OwnCombo(combo);
    if (!box)
        return std::nullopt;
    return box->describe();
}

bool TapButton(HWND bar, int id)
{
    auto toolbar = OwnBar(bar);
    POINT point {};
    // The order matters: buttonCentre fills in the point that tapPoint then uses, and a failure at
    // any step stops the chain before a tap is sent.
    return toolbar && toolbar->buttonCentre(id, point) && toolbar->tapPoint(point, false);
}

bool TapPoint(HWND bar, POINT point)
{
    auto toolbar = OwnBar(bar);
    return toolbar && toolbar->tapPoint(point, false);
}

bool DoubleTapButton(HWND bar, int id)
{
    auto toolbar = OwnBar(bar);
    POINT point {};
    return toolbar && toolbar->buttonCentre(id, point) && toolbar->tapPoint(point, true);
}

bool DoubleTapPoint(HWND bar, POINT point)
{
    auto toolbar = OwnBar(bar);
    return toolbar && toolbar->tapPoint(point, true);
}

bool TapAdornment(HWND bar, Adornment which)
{
    int id = CE_ADORNMENT_ID_CLOSE;
    if (which == Adornment::Ok)
        id = CE_ADORNMENT_ID_OK;
    else if (which == Adornment::Help)
        id = CE_ADORNMENT_ID_HELP;
    auto toolbar = OwnBar(bar);
    if (!toolbar)
        return false;
    auto view = toolbar->describe();
    for (const ButtonView& button : view.buttons) {
        // The kind is compared as well as the identifier, because an ordinary button could carry
        // the same number.
        if (button.kind == ButtonKind::Adornment && button.id == id && !button.hidden) {
            // Taps the middle of the rectangle: x 100 and w 24 give 112. A button without width is
            // not tapped.
            POINT point { button.x + button.w / 2, button.y + button.h / 2 };
            return button.w > 0 && toolbar->tapPoint(point, false);
        }
    }
    return false;
}

bool ChooseMenu(HWND bar, int menuBarId, const std::vector<std::u16string>& captions)
{
    auto toolbar = OwnBar(bar);
    return toolbar && toolbar->chooseMenu(menuBarId, captions);
}

bool SelectComboPosition(HWND combo, int position)
{
    auto box = OwnCombo(combo);
    return box && box->userSelect(position);
}

bool TypeIntoCombo(HWND combo, std::u16string_view text)
{
    auto box = OwnCombo(combo);
    return box && box->userType(text);
}

} // namespace ce::commctrl
