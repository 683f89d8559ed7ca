// Looking at the common controls and playing their user, for the host and
// for tests: what a command bar, a menu and a combo box hold, taps, menu
// choices, combo box picks and edits, and requests the platform refuses.
//
//     HWND bar = ce::commctrl::FindCommandBar(controlWindow);
//     auto view = ce::commctrl::DescribeBar(bar);        // rows, buttons, ...
//     ce::commctrl::TapButton(bar, commandId);            // NM_CLICK, WM_COMMAND
//     ce::commctrl::ChooseMenu(bar, menuBarId, {u"File", u"Open"});
//     ce::commctrl::RefuseRequests(ce::commctrl::Refusal::InsertButton, 1);
//
// The user operations act as the device's user would: each one is the
// window messages a pen produces, sent to the window under it, so the
// controls see exactly what they would see on the device and send their
// parents what they would send there.
//
// Thread safety: the bar and combo box calls must run on the thread that
// owns the window and fail on any other; menus and refusals may be used from
// any thread.
#pragma once

#include "commctrl/CommCtrl.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ce::commctrl {

enum class ButtonKind { Button, Separator, Combo, MenuBar, Adornment };

// "button", "separator", "combo", "menubar", "adornment".
CEAPI const char* ButtonKindName(ButtonKind kind);

struct ButtonView {
    int id { 0 };
    ButtonKind kind { ButtonKind::Button };
    BYTE state { 0 };
    BYTE style { 0 };
    int image { -1 };
    // In bar client coordinates; a hidden button has an empty rectangle.
    int x { 0 };
    int y { 0 };
    int w { 0 };
    int h { 0 };
    bool wrap { false };
    bool hidden { false };
    // Separator: the spacer the bar puts before its adornments; it belongs
    // to no item and is never drawn.
    bool spacer { false };
    // From the array given with TB_SETTOOLTIPS; absent when the button has
    // no slot there or its entry is null.
    std::optional<std::u16string> tooltip;
    // The image list that was current when the button was last drawn; null
    // when it was never drawn.
    HIMAGELIST drawnWith { nullptr };
    HWND combo { nullptr };  // Combo: the combo box window over the placeholder
    HMENU menu { nullptr };  // MenuBar: the menu it shows
    std::vector<std::u16string> captions; // MenuBar: its top-level captions
};

struct BarView {
    int rows { 0 };
    int height { 0 }; // CommandBar_Height
    int width { 0 };  // the window's client width
    int buttonWidth { 0 };
    int buttonHeight { 0 };
    HIMAGELIST imageList { nullptr }; // current list
    HIMAGELIST ownImageList { nullptr }; // the bar's own, with the adornment pictures
    bool visible { false };
    std::vector<ButtonView> buttons;
};

struct MenuItemView {
    std::u16string text;
    UINT id { 0 };
    // The item's MF_ type and state bits (MF_SEPARATOR, MF_POPUP, MF_GRAYED,
    // MF_DISABLED, MF_CHECKED, ...); MF_BYPOSITION only addresses items.
    UINT flags { 0 };
    HMENU popup { nullptr };
    std::vector<MenuItemView> items; // for pop-ups
};

struct ComboView {
    std::vector<std::u16string> texts;
    std::vector<LPARAM> data;
    int selection { CB_ERR };
    std::u16string text; // the window text: the edit text, or the selected text without an edit
    DWORD style { 0 };
    HWND window { nullptr };
    // The dropped list: while it shows, its window and its rectangle in the
    // client coordinates of the box's parent (the bar), its first entry at
    // the top, every entry itemHeight high.
    bool dropped { false };
    HWND list { nullptr };
    RECT listRect {};
    int itemHeight { CE_COMBO_ITEM_HEIGHT };
};

// An image of an image list: its picture, or none (Format::None) for an
// image made by count alone.
struct ImagePicture {
    enum class Format { None, Svg, Png };
    Format format { Format::None };
    std::shared_ptr<const std::string> data;
};

struct ImageListView {
    int cx { 0 };
    int cy { 0 };
    std::vector<ImagePicture> images; // one per image, count of them
};

// True when the window is a toolbar made by this platform.
CEAPI bool IsToolbar(HWND window);
// The first toolbar child of the window, or null.
CEAPI HWND FindCommandBar(HWND parent);

CEAPI std::optional<BarView> DescribeBar(HWND bar);
CEAPI std::optional<std::vector<MenuItemView>> DescribeMenu(HMENU menu);
CEAPI std::optional<ComboView> DescribeCombo(HWND combo);
// Any thread; nullopt for a handle that is not a live image list.
CEAPI std::optional<ImageListView> DescribeImageList(HIMAGELIST list);

// Playing the user. Each answers false when there was nothing to act on: no
// such window, button or point, a hidden button, a disabled window.
// A tap on a button: NM_CLICK, then on an enabled button its action.
CEAPI bool TapButton(HWND bar, int id);
// A tap at bar client coordinates, delivered as the device delivers the pen:
// to the window that holds the pen (a dropped list), else to the window
// under the point (the bar, a combo box over its placeholder, a dropped
// list below the bar), in its own client coordinates; the bar hit-tests it
// itself (a menu bar caption opens its menu). False when no window of the
// bar is there or the one there takes no input.
CEAPI bool TapPoint(HWND bar, POINT point);
CEAPI bool DoubleTapButton(HWND bar, int id);
CEAPI bool DoubleTapPoint(HWND bar, POINT point);

enum class Adornment { Ok, Help, Close };
CEAPI bool TapAdornment(HWND bar, Adornment which);

// Opens the menu of the menu bar button menuBarId along the captions and
// chooses the last one; false unless the path leads through enabled pop-ups
// to an enabled command. Captions match exactly, else ignoring case.
CEAPI bool ChooseMenu(HWND bar, int menuBarId, const std::vector<std::u16string>& captions);

// The user picks the text at a 0-based position through the pen: a tap on
// the box's arrow drops its list (unless it is dropped), a tap on the entry
// selects it (CBN_SELCHANGE) and closes the list. False when the box takes
// no input or has no such entry.
CEAPI bool SelectComboPosition(HWND combo, int position);
// The user replaces the edit text: the box takes the focus as a tap on its
// field gives it, and the text becomes the typed text in one edit, within
// the box's limits (one CBN_EDITCHANGE when it changed). Without an edit the
// text is typed character by character, each picking the first list text
// that begins with what was typed (CBN_SELCHANGE when that changes the
// selection); false when no text begins with the whole text.
CEAPI bool TypeIntoCombo(HWND combo, std::u16string_view text);

// Refusals: the next count requests of a kind fail as on a full device.
enum class Refusal { InsertButton, SetButtonInfo, InsertCombo, InsertMenubar, CreateMenu, InsertMenu, AddAdornments,
    CreateBar };
// "insert_button", "set_button_info", "insert_combo", "insert_menubar",
// "create_menu", "insert_menu", "add_adornments" (CommandBar_AddAdornments),
// "create_bar" (CommandBar_Create).
CEAPI std::optional<Refusal> RefusalFromName(std::string_view name);
CEAPI void RefuseRequests(Refusal kind, int count);
CEAPI int PendingRefusals(Refusal kind);
CEAPI void ClearRefusals();

} // namespace ce::commctrl
