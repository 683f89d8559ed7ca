// The automation interfaces of the command bar control: the dual interface
// ICommandBarControl, the event interface ICommandBarControlEvents, their
// identifiers and the type descriptions that drive IDispatch, the class
// information and the type library of uictl.
//
// Thread safety: declarations and immutable data.
#pragma once

#include "com/Unknown.h"
#include "items/ItemInterfaces.h"
#include "menus/MenuInterfaces.h"
#include "oleaut/TypeDesc.h"

namespace ce {

// The four identifiers differ only in their first field, which ends in 40, 41, 42 and 4f. Clients
// and the registry know the control by these values, so a changed one breaks whatever was built or
// registered with the old.
inline constexpr IID IID_ICommandBarControl { 0x6c1d2f40, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr IID DIID_ICommandBarControlEvents { 0x6c1d2f41, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr CLSID CLSID_CommandBarControl { 0x6c1d2f42, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr GUID LIBID_UictlLib { 0x6c1d2f4f, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };

// Dispatch identifiers of ICommandBarControl.
inline constexpr DISPID DISPID_CB_CLOSEADORNMENT = 1;
// The control's own numbers are 1, 2, 3, 5, 6 and 7; 4 is unused, as Enabled has a stock
// identifier. Late-bound clients may store these numbers, so an existing one must keep its
// meaning.
inline constexpr DISPID DISPID_CB_EXTRAADORNMENTS = 2;
inline constexpr DISPID DISPID_CB_HELPOKADORNMENTS = 3;
// The stock identifier DISPID_ENABLED, by which containers recognise the property. The table of
// persisted properties pairs the same number with the name WindowEnabled, so the saved name and
// the automation name differ.
inline constexpr DISPID DISPID_CB_ENABLED = -514;
inline constexpr DISPID DISPID_CB_IMAGELIST = 5;
inline constexpr DISPID DISPID_CB_ITEMS = 6;
inline constexpr DISPID DISPID_CB_HEIGHT = 7;

// Dispatch identifiers of ICommandBarControlEvents.
inline constexpr DISPID DISPID_EV_BUTTONPRESSED = 1;
// Event numbers may repeat those of the properties, because a sink receives them through a
// different interface.
inline constexpr DISPID DISPID_EV_COMBOEDITED = 2;
inline constexpr DISPID DISPID_EV_COMBOSELECTED = 3;
inline constexpr DISPID DISPID_EV_MENUENTRYCHOSEN = 4;
inline constexpr DISPID DISPID_EV_OKPRESSED = 5;
inline constexpr DISPID DISPID_EV_HELPPRESSED = 6;
// This and the four below are the stock identifiers for Click, DblClick, MouseDown, MouseMove and
// MouseUp. The gap from -602 to -604 belongs to the stock keyboard events, which this interface
// does not have.
inline constexpr DISPID DISPID_EV_CLICK = -600;
inline constexpr DISPID DISPID_EV_DBLCLICK = -601;
inline constexpr DISPID DISPID_EV_MOUSEDOWN = -605;
inline constexpr DISPID DISPID_EV_MOUSEMOVE = -606;
inline constexpr DISPID DISPID_EV_MOUSEUP = -607;

// Early-bound clients call by position in the virtual table. IUnknown and IDispatch take the first
// seven places, so get_CloseAdornment has index 7. Inserting, removing or reordering methods moves
// the later ones and breaks such clients.
struct ICommandBarControl : IDispatch {
    // VARIANT_BOOL true is -1 (VARIANT_TRUE), not 1, so a caller should test against zero or
    // VARIANT_FALSE.
    virtual HRESULT get_CloseAdornment(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_CloseAdornment(VARIANT_BOOL value) = 0;
    virtual HRESULT get_ExtraAdornments(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_ExtraAdornments(VARIANT_BOOL value) = 0;
    virtual HRESULT get_HelpOkAdornments(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_HelpOkAdornments(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    // The image list handle travels as a 32-bit LONG, a type that automation clients can hold.
    virtual HRESULT get_ImageList(LONG* value) = 0;
    virtual HRESULT put_ImageList(LONG value) = 0;
    // By the COM rule for results, the caller owns the returned reference and must release it.
    virtual HRESULT get_Items(IDispatch** value) = 0;
    // SHORT bounds the result at 32767 twips, which is 2184 whole pixels at 15 twips each. A bar
    // 24 pixels high reads 360.
    virtual HRESULT get_Height(SHORT* value) = 0;
};

// Getter and putter of a property share one identifier, and the kind of call tells them apart. The
// entries stand in the order of the interface's methods. Items and Height have no PropPut, which
// is what makes them read-only. The two request masks named in the texts, 0xF000 and 0x000B,
// together give FULL_ADORNMENTS, 0xF00B.
inline constexpr DispMember kCommandBarControlMembers[] = {
    PropGet<&ICommandBarControl::get_CloseAdornment>(DISPID_CB_CLOSEADORNMENT, u"CloseAdornment")
        .Doc(u"Show the close (X) button at the end of the bar. The close button comes with every adornment request, "
            u"so it goes only when ExtraAdornments and HelpOkAdornments are off as well. Default true."),
    PropPut<&ICommandBarControl::put_CloseAdornment>(DISPID_CB_CLOSEADORNMENT, u"CloseAdornment"),
    PropGet<&ICommandBarControl::get_ExtraAdornments>(DISPID_CB_EXTRAADORNMENTS, u"ExtraAdornments")
        .Doc(u"Add the adornment request bits 0xF000 (they show no button of their own; the close button comes with "
            u"them). Default true."),
    PropPut<&ICommandBarControl::put_ExtraAdornments>(DISPID_CB_EXTRAADORNMENTS, u"ExtraAdornments"),
    PropGet<&ICommandBarControl::get_HelpOkAdornments>(DISPID_CB_HELPOKADORNMENTS, u"HelpOkAdornments")
        .Doc(u"Show the help (?) and OK buttons before the close button at the end of the bar (request bits 0x000B). "
            u"Default true."),
    PropPut<&ICommandBarControl::put_HelpOkAdornments>(DISPID_CB_HELPOKADORNMENTS, u"HelpOkAdornments"),
    PropGet<&ICommandBarControl::get_Enabled>(DISPID_CB_ENABLED, u"Enabled")
        .Doc(u"True while the control's window takes input (the window is enabled); false disables it, and the "
            u"bar and everything on it with it. Reads what the window does. Default true. Saved under the name "
            u"WindowEnabled and loaded as it was saved; a state of an earlier build, which held Enabled false for "
            u"every control never set to true, loads taking input."),
    PropPut<&ICommandBarControl::put_Enabled>(DISPID_CB_ENABLED, u"Enabled"),
    PropGet<&ICommandBarControl::get_ImageList>(DISPID_CB_IMAGELIST, u"ImageList")
        .Doc(u"The handle of the image list the buttons take their pictures from (ImageIndex). Read while none is set "
            u"(0, the default): 0x800A017C (Invalid property value). The buttons take a new list the next time the "
            u"bar draws them."),
    PropPut<&ICommandBarControl::put_ImageList>(DISPID_CB_IMAGELIST, u"ImageList"),
    PropGet<&ICommandBarControl::get_Items>(DISPID_CB_ITEMS, u"Items")
        .Doc(u"Read-only: the bar's items, a new IItemCollection on each read."),
    PropGet<&ICommandBarControl::get_Height>(DISPID_CB_HEIGHT, u"Height").As(VT_I2)
        .Doc(u"Read-only: the bar's height in twips (1/1440 inch; 15 twips are one pixel): one row, or more when "
            u"buttons wrap."),
};

// CommandBarControl passes the address of this description to DispatchImpl as a template argument,
// so it must remain an object with static storage and linkage.
inline constexpr InterfaceDesc kICommandBarControl {
    &IID_ICommandBarControl, u"ICommandBarControl", InterfaceKind::Dual, kCommandBarControlMembers,
    u"The command bar control: its adornments, state, image list, items and height."
};

// Number, order and types of the arguments must match what the control's Fire methods send.
// FireMouseDown, for example, takes two INT and two float values, described here as VT_INT,
// VT_INT, VT_R4 and VT_R4. A script binds its handler by these descriptions, so a mismatch shows
// only when the event is fired.
inline constexpr DispMember kCommandBarEvents[] = {
    Event(DISPID_EV_BUTTONPRESSED, u"ButtonPressed", { { u"Button", VT_DISPATCH } })
        .Doc(u"The user tapped a button; Button is its IButtonWrapper."),
    Event(DISPID_EV_COMBOEDITED, u"ComboEdited", { { u"ComboBox", VT_DISPATCH } })
        .Doc(u"The user changed the edit text of a combo box; ComboBox is its IComboBoxWrapper."),
    Event(DISPID_EV_COMBOSELECTED, u"ComboSelected", { { u"ComboBox", VT_DISPATCH } })
        .Doc(u"The user picked a list text of a combo box; ComboBox is its IComboBoxWrapper (read Selection)."),
    Event(DISPID_EV_MENUENTRYCHOSEN, u"MenuEntryChosen", { { u"Entry", VT_DISPATCH } })
        .Doc(u"The user chose a menu command; Entry is its IMenuEntryWrapper (null when no object could be made)."),
    Event(DISPID_EV_OKPRESSED, u"OkPressed")
        .Doc(u"The user tapped the OK adornment."),
    Event(DISPID_EV_HELPPRESSED, u"HelpPressed")
        .Doc(u"The user tapped the help adornment."),
    Event(DISPID_EV_CLICK, u"Click")
        .Doc(u"The user tapped the bar."),
    Event(DISPID_EV_DBLCLICK, u"DblClick")
        .Doc(u"The user double-tapped the bar."),
    Event(DISPID_EV_MOUSEDOWN, u"MouseDown",
        { { u"Button", VT_INT }, { u"Shift", VT_INT }, { u"X", VT_R4 }, { u"Y", VT_R4 } })
        .Doc(u"The pen or left mouse button went down on the control. Button is always 1; Shift adds 1 for Shift, 2 "
            u"for Ctrl, 4 for Alt held; X and Y are the point in pixels from the control's top left corner."),
    Event(DISPID_EV_MOUSEMOVE, u"MouseMove",
        { { u"Button", VT_INT }, { u"Shift", VT_INT }, { u"X", VT_R4 }, { u"Y", VT_R4 } })
        .Doc(u"The pen or mouse moved over the control; arguments as for MouseDown (Button is 1 also when nothing is "
            u"pressed)."),
    Event(DISPID_EV_MOUSEUP, u"MouseUp",
        { { u"Button", VT_INT }, { u"Shift", VT_INT }, { u"X", VT_R4 }, { u"Y", VT_R4 } })
        .Doc(u"The pen or left mouse button went up on the control; arguments as for MouseDown."),
};

// Described as a pure dispatch interface: a sink needs no virtual table of its own beyond
// IDispatch and receives each event through Invoke with one of the identifiers above.
inline constexpr InterfaceDesc kICommandBarControlEvents {
    &DIID_ICommandBarControlEvents, u"ICommandBarControlEvents", InterfaceKind::Dispatch, kCommandBarEvents,
    u"What the user does on the command bar."
};

// Ties the class to the interface clients call and to the one it fires events on. The control
// hands this description to ProvideClassInfo2Impl, through which a container can learn which event
// interface to connect.
inline constexpr CoClassDesc kCommandBarControlClass {
    &CLSID_CommandBarControl, u"CommandBarControl", &kICommandBarControl, &kICommandBarControlEvents,
    kControlClassFlags,
    u"Command bar control (ProgID uictl.CommandBarControl): one bar of buttons, combo boxes and menu bars, "
    u"followed by the close, help and OK adornments. Add items through Items; hear the user through the events."
};

// The library's descriptions. The item and menu objects are reached only
// through the control, so they have interfaces here but no class.
inline constexpr const InterfaceDesc* kUictlInterfaces[] = { &kICommandBarControl, &kICommandBarControlEvents,
    &kIItemCollection, &kIButtonWrapper, &kIComboBoxWrapper, &kIMenuBarWrapper, &kIMenuEntryCollection,
    &kIMenuEntryWrapper };
// A class has to be listed here to be reached from the library description; the control is the
// only one.
inline constexpr const CoClassDesc* kUictlClasses[] = { &kCommandBarControlClass };

// The values the members use and the results they answer, as enumerations of
// the library. Error texts are string resources; helpContext names them.
inline constexpr ConstDesc kItemKinds[] = {
    { u"ITEM_BUTTON", 0, u"A toolbar button (IButtonWrapper)." },
    { u"ITEM_COMBOBOX", 1, u"A combo box (IComboBoxWrapper)." },
    { u"ITEM_MENUBAR", 2, u"A menu bar with a menu of entries (IMenuBarWrapper)." },
};
// These values are not the toolbar's own style bits and cannot be passed to it as they are: 1 is a
// check button here, whereas TBSTYLE_SEP is 1 there, and the value 5 stands for the bit 0x10. The
// separator style also matters to the tooltip table, which skips such items when it works out a
// slot.
inline constexpr ConstDesc kButtonStyles[] = {
    { u"BUTTON_PUSH", 0, u"A push button." },
    { u"BUTTON_CHECK", 1, u"A check button: it stays down until tapped again." },
    { u"BUTTON_CHECKGROUP", 2, u"A member of a check group." },
    { u"BUTTON_SEPARATOR", 3, u"A separator: a gap, with no tooltip." },
    { u"BUTTON_PLAIN", 4, u"A value of its own, shown as a push button." },
    { u"BUTTON_STYLE10", 5, u"A button with the toolbar style bit 0x10." },
};
// Unlike the button styles, these equal the window styles CBS_DROPDOWN and CBS_DROPDOWNLIST.
// InsertComboBox relies on that when it combines the item's style directly with the other window
// style bits, so the values cannot be renumbered freely.
inline constexpr ConstDesc kComboBoxStyles[] = {
    { u"COMBO_DROPDOWN", 2, u"A drop-down list with an edit field." },
    { u"COMBO_DROPDOWNLIST", 3, u"A drop-down list without an edit field." },
};
// The style does not tell a command from a sub-menu; that depends on whether the entry has entries
// of its own.
inline constexpr ConstDesc kMenuEntryStyles[] = {
    { u"ENTRY_COMMAND", 0, u"A command (or, with entries of its own, a sub-menu)." },
    { u"ENTRY_SEPARATOR", 1, u"A separator line." },
};
// Single bits that add up: Shift and Ctrl together give 3, Shift and Alt 5, all three 7.
inline constexpr ConstDesc kShiftStates[] = {
    { u"SHIFT_MASK", 1, u"Shift was held." },
    { u"CTRL_MASK", 2, u"Ctrl was held." },
    { u"ALT_MASK", 4, u"Alt was held." },
};
// The control's own results are 0x800A0000 plus the number of the error text, and the last field
// repeats that number in decimal: 380 is 0x17C, giving 0x800A017C, and 35600 is 0x8B10, giving
// 0x800A8B10. Both must change together. The casts are needed because these values exceed the
// positive range of LONG. The standard results carry no number.
inline constexpr ConstDesc kUictlResults[] = {
    { u"UICTL_E_OUTOFMEMORY", static_cast<LONG>(0x800A0007u), u"An object or item could not be made.", 7 },
    { u"UICTL_E_INVALIDVALUE", static_cast<LONG>(0x800A017Cu),
        u"A value the member does not take: ImageList read while none is set, a width outside 0 to 65535 twips, a "
        u"width or picture the bar refuses, a menu entry Style other than 0 or 1, a check mark where none may be.",
        380 },
    { u"UICTL_E_INDEXOUTOFBOUNDS", static_cast<LONG>(0x800A8B10u),
        u"Entries:Add was given a position outside 1 to Count + 1, or one that is not a number.", 35600 },
    { u"UICTL_E_KEYNOTUNIQUE", static_cast<LONG>(0x800A8B12u),
        u"The key is already used by another item of the bar, or another entry of the same menu level.", 35602 },
    { u"E_INVALIDARG", E_INVALIDARG,
        u"A position or key that finds nothing, or a kind or style outside the member's values; nothing changes. "
        u"No error description." },
    { u"E_NOTIMPL", E_NOTIMPL, u"The member does not apply to this kind (a menu bar's Width)." },
    { u"E_POINTER", E_POINTER, u"A call without a place for its result." },
    { u"E_OUTOFMEMORY", E_OUTOFMEMORY, u"Memory ran out; nothing changes." },
    { u"RPC_E_DISCONNECTED", RPC_E_DISCONNECTED,
        u"The object's item, entry or control is gone (removed or destroyed); the call touched nothing." },
};

// The quoted name is the one the library shows to its users; the C++ name is internal to the
// descriptions.
inline constexpr EnumDesc kItemKindEnum { u"ItemKind", kItemKinds, u"The values of Kind and of Items:Add's Kind." };
inline constexpr EnumDesc kButtonStyleEnum { u"ButtonStyle", kButtonStyles, u"The values of a button's Style." };
inline constexpr EnumDesc kComboBoxStyleEnum { u"ComboBoxStyle", kComboBoxStyles,
    u"The values of a combo box's Style." };
inline constexpr EnumDesc kMenuEntryStyleEnum { u"MenuEntryStyle", kMenuEntryStyles,
    u"The values of a menu entry's Style and of Entries:Add's Style." };
// Its values are bits, so an event can deliver a sum, such as 3, that matches none of the listed
// constants.
inline constexpr EnumDesc kShiftStateEnum { u"ShiftState", kShiftStates,
    u"The bits of the Shift argument of the mouse events." };
// Memory failures appear under two values, 0x800A0007 and E_OUTOFMEMORY, so a client that handles
// them has to test for both.
inline constexpr EnumDesc kUictlResultEnum { u"CommandBarResult", kUictlResults,
    u"The results the command bar's objects answer besides S_OK." };
// An enumeration described above enters the library only when it is listed here.
inline constexpr const EnumDesc* kUictlEnums[] = { &kItemKindEnum, &kButtonStyleEnum, &kComboBoxStyleEnum,
    &kMenuEntryStyleEnum, &kShiftStateEnum, &kUictlResultEnum };

// The root of the descriptions: interfaces, classes and enumerations are all reached from here by
// pointer. The tables are compile-time constants, so these pointers are valid before any run-time
// initialisation, but each table must be declared above the one that refers to it.
inline constexpr TypeLibDesc kUictlTypeLib {
    &LIBID_UictlLib, 1, 0, u"UictlLib", kUictlInterfaces, kUictlClasses, u"uictl command bar control", kUictlEnums
};

} // namespace ce
