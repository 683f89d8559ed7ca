// host.ui: the script plays the user of a control on the form (taps, menu
// choices, combo box picks and edits, adornments, pen input, keys) and looks
// at the command bar as the platform holds it; host.imagelist makes image
// lists for the command bar's ImageList property.
//
//     local ok = host.ui.press(items:Item(1))     -- taps the item's button
//     local bar = host.ui.bar(ctl)                -- rows, buttons, ...
//     host.ui.render(ctl, "bar.png")              -- SVG, or PNG through rsvg-convert
//
// The user operations go through the platform's user simulation
// (commctrl/Introspect.h), which sends the windows what a pen would, so a
// control sees exactly what it would see on the device.
//
// Item objects (button, combo box and menu bar objects of a command bar) are
// found on the bar through their own Index and Kind properties: the item at
// Index is the bar button at position Index - 1, since the bar holds the
// items in their order with the adornments after them. When several command
// bars on the form hold such an item, the one whose item collection sees a
// marker written to the object's Note is taken, and the Note is restored.
//
// Thread safety: the script's thread only.
#pragma once

#include "bridge/LuaHost.h"
#include "container/Container.h"
#include "container/EmbeddedControl.h"

#include "commctrl/Introspect.h"

#include <string>

namespace ce::host {

// The command bar of a control on the form, or null.
HWND CommandBarOf(EmbeddedControl* control);

// The control's window rectangle in the form's client coordinates.
RECT FormRectOf(EmbeddedControl* control);

// The bar button of an item object.
struct ItemButton {
    EmbeddedControl* control { nullptr };
    HWND bar { nullptr };
    commctrl::ButtonView button;
};

// Finds the bar button of an item object. On failure *error holds the
// reason (E_INVALIDARG: no such item on any bar of the form).
bool ResolveItem(IDispatch* item, ItemButton* out, CallError* error);

// Registers host.ui and host.imagelist into the `host` table on the stack top.
void OpenUi(lua_State* L);
// Destroys the image lists the script made and left, and withdraws pending
// refusals, so that the end of a script leaves the platform as it found it.
void CloseUi();

// The parts of host.ui, each registering its functions into the table on
// the stack top.
void OpenUiActions(lua_State* L);
void OpenUiViews(lua_State* L);
// Forgets which controls are under the pen.
void ForgetPenState();

// The control argument of a host.ui call: a live control made by
// host.create. Pushes the error and returns null otherwise.
EmbeddedControl* CheckUiControl(lua_State* L, int idx, const char* member);
// As CheckUiControl, and the control must have a command bar.
EmbeddedControl* CheckBarControl(lua_State* L, int idx, const char* member, HWND* bar);
// The item object argument, resolved to its bar button. Pushes the error
// and returns false otherwise.
bool CheckItem(lua_State* L, int idx, const char* member, ItemButton* out);

} // namespace ce::host
