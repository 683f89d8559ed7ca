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

inline constexpr IID IID_ICommandBarControl { 0x6c1d2f40, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr IID DIID_ICommandBarControlEvents { 0x6c1d2f41, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr CLSID CLSID_CommandBarControl { 0x6c1d2f42, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr GUID LIBID_UictlLib { 0x6c1d2f4f, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };

// Dispatch identifiers of ICommandBarControl.
inline constexpr DISPID DISPID_CB_CLOSEADORNMENT = 1;
inline constexpr DISPID DISPID_CB_EXTRAADORNMENTS = 2;
inline constexpr DISPID DISPID_CB_HELPOKADORNMENTS = 3;
inline constexpr DISPID DISPID_CB_ENABLED = -514;
inline constexpr DISPID DISPID_CB_IMAGELIST = 5;
inline constexpr DISPID DISPID_CB_ITEMS = 6;
inline constexpr DISPID DISPID_CB_HEIGHT = 7;

// Dispatch identifiers of ICommandBarControlEvents.
inline constexpr DISPID DISPID_EV_BUTTONPRESSED = 1;
inline constexpr DISPID DISPID_EV_COMBOEDITED = 2;
inline constexpr DISPID DISPID_EV_COMBOSELECTED = 3;
inline constexpr DISPID DISPID_EV_MENUENTRYCHOSEN = 4;
inline constexpr DISPID DISPID_EV_OKPRESSED = 5;
inline constexpr DISPID DISPID_EV_HELPPRESSED = 6;
inline constexpr DISPID DISPID_EV_CLICK = -600;
inline constexpr DISPID DISPID_EV_DBLCLICK = -601;
inline constexpr DISPID DISPID_EV_MOUSEDOWN = -605;
inline constexpr DISPID DISPID_EV_MOUSEMOVE = -606;
inline constexpr DISPID DISPID_EV_MOUSEUP = -607;

struct ICommandBarControl : IDispatch {
    virtual HRESULT get_CloseAdornment(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_CloseAdornment(VARIANT_BOOL value) = 0;
    virtual HRESULT get_ExtraAdornments(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_ExtraAdornments(VARIANT_BOOL value) = 0;
    virtual HRESULT get_HelpOkAdornments(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_HelpOkAdornments(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    virtual HRESULT get_ImageList(LONG* value) = 0;
    virtual HRESULT put_ImageList(LONG value) = 0;
    virtual HRESULT get_Items(IDispatch** value) = 0;
    virtual HRESULT get_Height(SHORT* value) = 0;
};

inline constexpr DispMember kCommandBarControlMembers[] = {
    PropGet<&ICommandBarControl::get_CloseAdornment>(DISPID_CB_CLOSEADORNMENT, u"CloseAdornment"),
    PropPut<&ICommandBarControl::put_CloseAdornment>(DISPID_CB_CLOSEADORNMENT, u"CloseAdornment"),
    PropGet<&ICommandBarControl::get_ExtraAdornments>(DISPID_CB_EXTRAADORNMENTS, u"ExtraAdornments"),
    PropPut<&ICommandBarControl::put_ExtraAdornments>(DISPID_CB_EXTRAADORNMENTS, u"ExtraAdornments"),
    PropGet<&ICommandBarControl::get_HelpOkAdornments>(DISPID_CB_HELPOKADORNMENTS, u"HelpOkAdornments"),
    PropPut<&ICommandBarControl::put_HelpOkAdornments>(DISPID_CB_HELPOKADORNMENTS, u"HelpOkAdornments"),
    PropGet<&ICommandBarControl::get_Enabled>(DISPID_CB_ENABLED, u"Enabled"),
    PropPut<&ICommandBarControl::put_Enabled>(DISPID_CB_ENABLED, u"Enabled"),
    PropGet<&ICommandBarControl::get_ImageList>(DISPID_CB_IMAGELIST, u"ImageList"),
    PropPut<&ICommandBarControl::put_ImageList>(DISPID_CB_IMAGELIST, u"ImageList"),
    PropGet<&ICommandBarControl::get_Items>(DISPID_CB_ITEMS, u"Items"),
    PropGet<&ICommandBarControl::get_Height>(DISPID_CB_HEIGHT, u"Height").As(VT_I2),
};

inline constexpr InterfaceDesc kICommandBarControl {
    &IID_ICommandBarControl, u"ICommandBarControl", InterfaceKind::Dual, kCommandBarControlMembers,
    u"The command bar control: its adornments, state, image list, items and height."
};

inline constexpr DispMember kCommandBarEvents[] = {
    Event(DISPID_EV_BUTTONPRESSED, u"ButtonPressed", { { u"Button", VT_DISPATCH } }),
    Event(DISPID_EV_COMBOEDITED, u"ComboEdited", { { u"ComboBox", VT_DISPATCH } }),
    Event(DISPID_EV_COMBOSELECTED, u"ComboSelected", { { u"ComboBox", VT_DISPATCH } }),
    Event(DISPID_EV_MENUENTRYCHOSEN, u"MenuEntryChosen", { { u"Entry", VT_DISPATCH } }),
    Event(DISPID_EV_OKPRESSED, u"OkPressed"),
    Event(DISPID_EV_HELPPRESSED, u"HelpPressed"),
    Event(DISPID_EV_CLICK, u"Click"),
    Event(DISPID_EV_DBLCLICK, u"DblClick"),
    Event(DISPID_EV_MOUSEDOWN, u"MouseDown",
        { { u"Button", VT_INT }, { u"Shift", VT_INT }, { u"X", VT_R4 }, { u"Y", VT_R4 } }),
    Event(DISPID_EV_MOUSEMOVE, u"MouseMove",
        { { u"Button", VT_INT }, { u"Shift", VT_INT }, { u"X", VT_R4 }, { u"Y", VT_R4 } }),
    Event(DISPID_EV_MOUSEUP, u"MouseUp",
        { { u"Button", VT_INT }, { u"Shift", VT_INT }, { u"X", VT_R4 }, { u"Y", VT_R4 } }),
};

inline constexpr InterfaceDesc kICommandBarControlEvents {
    &DIID_ICommandBarControlEvents, u"ICommandBarControlEvents", InterfaceKind::Dispatch, kCommandBarEvents,
    u"What the user does on the command bar."
};

inline constexpr CoClassDesc kCommandBarControlClass {
    &CLSID_CommandBarControl, u"CommandBarControl", &kICommandBarControl, &kICommandBarControlEvents,
    kControlClassFlags, u"A command bar of buttons, combo boxes and menu bars."
};

// The library's descriptions. The item and menu objects are reached only
// through the control, so they have interfaces here but no class.
inline constexpr const InterfaceDesc* kUictlInterfaces[] = { &kICommandBarControl, &kICommandBarControlEvents,
    &kIItemCollection, &kIButtonWrapper, &kIComboBoxWrapper, &kIMenuBarWrapper, &kIMenuEntryCollection,
    &kIMenuEntryWrapper };
inline constexpr const CoClassDesc* kUictlClasses[] = { &kCommandBarControlClass };
inline constexpr TypeLibDesc kUictlTypeLib {
    &LIBID_UictlLib, 1, 0, u"UictlLib", kUictlInterfaces, kUictlClasses, u"uictl command bar control"
};

} // namespace ce
