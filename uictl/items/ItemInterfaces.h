// The automation interfaces of the command bar's items: the members every
// item object shares (IItemCommon), the button, combo box and menu bar
// objects, and the item collection; their identifiers and the type
// descriptions that drive their IDispatch.
//
//     IDispatch* item = nullptr;
//     items->Item(index, &item);            // a button, combo box or menu bar object
//
// The twelve common members come first in each item interface, in one
// order, so a container can treat any item alike before it looks at Kind.
//
// Thread safety: declarations and immutable data.
#pragma once

#include "com/Unknown.h"
#include "oleaut/TypeDesc.h"

#include <array>

namespace ce {

inline constexpr IID IID_IButtonWrapper { 0x6c1d2f50, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr IID IID_IComboBoxWrapper { 0x6c1d2f51, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr IID IID_IMenuBarWrapper { 0x6c1d2f52, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr IID IID_IItemCollection { 0x6c1d2f53, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr CLSID CLSID_ButtonWrapper { 0x6c1d2f58, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr CLSID CLSID_ComboBoxWrapper { 0x6c1d2f59, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr CLSID CLSID_MenuBarWrapper { 0x6c1d2f5a, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr CLSID CLSID_ItemCollection { 0x6c1d2f5b, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };

// Dispatch identifiers of the common members.
inline constexpr DISPID DISPID_ITEM_NOTE = 1;
inline constexpr DISPID DISPID_ITEM_ENABLED = 2;
inline constexpr DISPID DISPID_ITEM_KEY = 3;
inline constexpr DISPID DISPID_ITEM_USERTEXT = 4;
inline constexpr DISPID DISPID_ITEM_VISIBLE = 5;
inline constexpr DISPID DISPID_ITEM_INDEX = 6;
inline constexpr DISPID DISPID_ITEM_KIND = 7;
// Every kind's own members start here.
inline constexpr DISPID DISPID_ITEM_WIDTH = 8;

struct IItemCommon : IDispatch {
    virtual HRESULT get_Note(BSTR* value) = 0;
    virtual HRESULT put_Note(BSTR value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Key(BSTR* value) = 0;
    virtual HRESULT put_Key(BSTR value) = 0;
    virtual HRESULT get_UserText(BSTR* value) = 0;
    virtual HRESULT put_UserText(BSTR value) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Index(LONG* value) = 0;
    virtual HRESULT get_Kind(LONG* value) = 0;
};

struct IButtonWrapper : IItemCommon {
    virtual HRESULT get_Width(float* value) = 0;
    virtual HRESULT put_Width(float value) = 0;
    virtual HRESULT get_PressedState(LONG* value) = 0;
    virtual HRESULT put_PressedState(LONG value) = 0;
    virtual HRESULT get_ImageIndex(LONG* value) = 0;
    virtual HRESULT put_ImageIndex(LONG value) = 0;
    virtual HRESULT get_Indeterminate(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Indeterminate(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Style(LONG* value) = 0;
    virtual HRESULT put_Style(LONG value) = 0;
    virtual HRESULT get_TipText(BSTR* value) = 0;
    virtual HRESULT put_TipText(BSTR value) = 0;
};

struct IComboBoxWrapper : IItemCommon {
    virtual HRESULT get_Width(float* value) = 0;
    virtual HRESULT put_Width(float value) = 0;
    virtual HRESULT AddText(BSTR text, VARIANT position) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT RemoveText(LONG position) = 0;
    virtual HRESULT get_TextData(LONG position, LONG* value) = 0;
    virtual HRESULT put_TextData(LONG position, LONG value) = 0;
    virtual HRESULT get_TextAt(LONG position, BSTR* value) = 0;
    virtual HRESULT put_TextAt(LONG position, BSTR value) = 0;
    virtual HRESULT get_TextCount(LONG* value) = 0;
    virtual HRESULT get_Selection(LONG* value) = 0;
    virtual HRESULT put_Selection(LONG value) = 0;
    virtual HRESULT get_LastAddedPosition(LONG* value) = 0;
    virtual HRESULT get_Sorted(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Sorted(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Text(BSTR* value) = 0;
    virtual HRESULT put_Text(BSTR value) = 0;
    virtual HRESULT get_Style(LONG* value) = 0;
    virtual HRESULT put_Style(LONG value) = 0;
};

struct IMenuBarWrapper : IItemCommon {
    virtual HRESULT get_Width(float* value) = 0;
    virtual HRESULT put_Width(float value) = 0;
    virtual HRESULT get_Entries(IDispatch** value) = 0;
};

struct IItemCollection : IDispatch {
    virtual HRESULT Item(VARIANT index, IDispatch** value) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT get_Count(LONG* value) = 0;
    virtual HRESULT Add(LONG kind, VARIANT key, IDispatch** value) = 0;
};

namespace detail {

template <size_t A, size_t B>
constexpr std::array<DispMember, A + B> JoinMembers(const std::array<DispMember, A>& a,
    const std::array<DispMember, B>& b)
{
    std::array<DispMember, A + B> joined {};
    for (size_t i = 0; i < A; ++i)
        joined[i] = a[i];
    for (size_t i = 0; i < B; ++i)
        joined[A + i] = b[i];
    return joined;
}

} // namespace detail

inline constexpr std::array<DispMember, 12> kItemCommonMembers {
    PropGet<&IItemCommon::get_Note>(DISPID_ITEM_NOTE, u"Note")
        .Doc(u"Free text the container keeps with the item; the bar does not show it. Default empty."),
    PropPut<&IItemCommon::put_Note>(DISPID_ITEM_NOTE, u"Note"),
    PropGet<&IItemCommon::get_Enabled>(DISPID_ITEM_ENABLED, u"Enabled")
        .Doc(u"The item can be used. Buttons read the bar's state; combo boxes read their window; a menu bar only "
            u"keeps the flag. Default true."),
    PropPut<&IItemCommon::put_Enabled>(DISPID_ITEM_ENABLED, u"Enabled"),
    PropGet<&IItemCommon::get_Key>(DISPID_ITEM_KEY, u"Key")
        .Doc(u"A text that finds the item in Items (Items:Item(\"key\")); compared without regard to case. Unique "
            u"among the control's items: a key another item has answers 0x800A8B12 (Key is not unique in collection) "
            u"and the key stays. Empty keys never conflict."),
    PropPut<&IItemCommon::put_Key>(DISPID_ITEM_KEY, u"Key"),
    PropGet<&IItemCommon::get_UserText>(DISPID_ITEM_USERTEXT, u"UserText")
        .Doc(u"Free text the container keeps with the item. Default empty."),
    PropPut<&IItemCommon::put_UserText>(DISPID_ITEM_USERTEXT, u"UserText"),
    PropGet<&IItemCommon::get_Visible>(DISPID_ITEM_VISIBLE, u"Visible")
        .Doc(u"The item is shown. Hiding a button closes its gap on the bar. Default true."),
    PropPut<&IItemCommon::put_Visible>(DISPID_ITEM_VISIBLE, u"Visible"),
    PropGet<&IItemCommon::get_Index>(DISPID_ITEM_INDEX, u"Index")
        .Doc(u"Read-only: the item's 1-based position on the bar."),
    PropGet<&IItemCommon::get_Kind>(DISPID_ITEM_KIND, u"Kind")
        .Doc(u"Read-only: the kind of item: 0 button, 1 combo box, 2 menu bar (see ItemKind)."),
};

inline constexpr auto kButtonWrapperMembers = detail::JoinMembers(kItemCommonMembers,
    std::array<DispMember, 12> {
        PropGet<&IButtonWrapper::get_Width>(DISPID_ITEM_WIDTH, u"Width")
            .Doc(u"The button's width in twips (1/1440 inch; 15 twips are one pixel). Reads the width the bar gives "
                u"the button. The bar takes 0 to 65535 twips (4369 pixels; it reads widths back in 16 bits); a "
                u"negative or larger width, or one the bar refuses, answers 0x800A017C (Invalid property value) and "
                u"the width stays."),
        PropPut<&IButtonWrapper::put_Width>(DISPID_ITEM_WIDTH, u"Width"),
        PropGet<&IButtonWrapper::get_PressedState>(9, u"PressedState")
            .Doc(u"1 while the button is down (a check button checked, or a push button held pressed), else 0. "
                u"Setting 1 presses or checks it; any other value releases it."),
        PropPut<&IButtonWrapper::put_PressedState>(9, u"PressedState"),
        PropGet<&IButtonWrapper::get_ImageIndex>(10, u"ImageIndex")
            .Doc(u"The position of the button's picture in the control's ImageList (0-based); -1 (default) shows "
                u"none. A position the list does not hold (or any while ImageList is not set) is kept and the button "
                u"is drawn without a picture, as on the device; it shows once the list holds it. A picture the bar "
                u"refuses answers 0x800A017C (Invalid property value) and the value stays."),
        PropPut<&IButtonWrapper::put_ImageIndex>(10, u"ImageIndex"),
        PropGet<&IButtonWrapper::get_Indeterminate>(11, u"Indeterminate")
            .Doc(u"Show the button in the mixed (greyed, neither up nor down) state. Default false."),
        PropPut<&IButtonWrapper::put_Indeterminate>(11, u"Indeterminate"),
        PropGet<&IButtonWrapper::get_Style>(12, u"Style")
            .Doc(u"The button style: 0 push button (default), 1 check button that stays down, 2 member of a check "
                u"group, 3 separator (a gap without tooltip), 4 shown as a push button, 5 button with toolbar style "
                u"0x10 (see ButtonStyle). Changing it rebuilds the button."),
        PropPut<&IButtonWrapper::put_Style>(12, u"Style"),
        PropGet<&IButtonWrapper::get_TipText>(13, u"TipText")
            .Doc(u"The button's tooltip text. A separator has none: it reads an empty text and ignores a new one."),
        PropPut<&IButtonWrapper::put_TipText>(13, u"TipText"),
    });

inline constexpr auto kComboBoxWrapperMembers = detail::JoinMembers(kItemCommonMembers,
    std::array<DispMember, 19> {
        PropGet<&IComboBoxWrapper::get_Width>(DISPID_ITEM_WIDTH, u"Width")
            .Doc(u"The combo box width in twips (15 twips are one pixel). The bar takes 0 to 65535 twips (4369 "
                u"pixels); a negative or larger width, or one the bar refuses, answers 0x800A017C (Invalid property "
                u"value) and the width stays."),
        PropPut<&IComboBoxWrapper::put_Width>(DISPID_ITEM_WIDTH, u"Width"),
        Method<&IComboBoxWrapper::AddText>(9, u"AddText", { u"Text", u"Position" }, 1)
            .Doc(u"Adds Text to the list: at the 0-based Position (0 to TextCount), or, when Position is omitted, at "
                u"the end (in order when Sorted). LastAddedPosition then tells where it went. A Position outside 0 "
                u"to TextCount answers E_INVALIDARG."),
        Method<&IComboBoxWrapper::Clear>(10, u"Clear")
            .Doc(u"Removes every text from the list."),
        Method<&IComboBoxWrapper::RemoveText>(11, u"RemoveText", { u"Position" })
            .Doc(u"Removes the list text at the 0-based Position; a position with no text changes nothing."),
        PropGet<&IComboBoxWrapper::get_TextData>(12, u"TextData", { u"Position" })
            .Doc(u"A number the container keeps with the list text at the 0-based Position."),
        PropPut<&IComboBoxWrapper::put_TextData>(12, u"TextData", { u"Position" }),
        PropGet<&IComboBoxWrapper::get_TextAt>(13, u"TextAt", { u"Position" })
            .Doc(u"The list text at the 0-based Position (0 to TextCount - 1, else E_INVALIDARG). Setting it replaces "
                u"that text, or appends one at Position = TextCount."),
        PropPut<&IComboBoxWrapper::put_TextAt>(13, u"TextAt", { u"Position" }),
        PropGet<&IComboBoxWrapper::get_TextCount>(14, u"TextCount")
            .Doc(u"Read-only: the number of texts in the list."),
        PropGet<&IComboBoxWrapper::get_Selection>(15, u"Selection")
            .Doc(u"The 0-based position of the selected list text, -1 when none is selected. Setting a position "
                u"outside 0 to TextCount - 1 answers E_INVALIDARG."),
        PropPut<&IComboBoxWrapper::put_Selection>(15, u"Selection"),
        PropGet<&IComboBoxWrapper::get_LastAddedPosition>(16, u"LastAddedPosition")
            .Doc(u"Read-only: where the latest AddText or TextAt put its text (0-based). Default 0."),
        PropGet<&IComboBoxWrapper::get_Sorted>(17, u"Sorted")
            .Doc(u"The list keeps its texts sorted. Changing it rebuilds the box; list texts and edit text are kept, "
                u"the selection and TextData numbers are not. Default false."),
        PropPut<&IComboBoxWrapper::put_Sorted>(17, u"Sorted"),
        PropGet<&IComboBoxWrapper::get_Text>(18, u"Text")
            .Doc(u"The text in the box's edit field."),
        PropPut<&IComboBoxWrapper::put_Text>(18, u"Text"),
        PropGet<&IComboBoxWrapper::get_Style>(19, u"Style")
            .Doc(u"2 a drop-down box with an edit field (default), 3 a drop-down list without one (see "
                u"ComboBoxStyle). Other values answer E_INVALIDARG. Changing it rebuilds the box as Sorted does."),
        PropPut<&IComboBoxWrapper::put_Style>(19, u"Style"),
    });

inline constexpr auto kMenuBarWrapperMembers = detail::JoinMembers(kItemCommonMembers,
    std::array<DispMember, 3> {
        PropGet<&IMenuBarWrapper::get_Width>(DISPID_ITEM_WIDTH, u"Width")
            .Doc(u"Not supported for a menu bar: answers E_NOTIMPL."),
        PropPut<&IMenuBarWrapper::put_Width>(DISPID_ITEM_WIDTH, u"Width"),
        PropGet<&IMenuBarWrapper::get_Entries>(9, u"Entries")
            .Doc(u"Read-only: the top level of the menu bar's menu, an IMenuEntryCollection."),
    });

inline constexpr DispMember kItemCollectionMembers[] = {
    Method<&IItemCollection::Item>(DISPID_VALUE, u"Item", { u"Index" })
        .Doc(u"The item at the 1-based position Index, or the item whose Key is the text Index (a text is always a "
            u"key, even \"2\"). None found: E_INVALIDARG. Gives an IButtonWrapper, IComboBoxWrapper or "
            u"IMenuBarWrapper by the item's Kind."),
    Method<&IItemCollection::Clear>(1, u"Clear")
        .Doc(u"Removes every item from the bar."),
    PropGet<&IItemCollection::get_Count>(2, u"Count")
        .Doc(u"Read-only: the number of items on the bar."),
    Method<&IItemCollection::Add>(3, u"Add", { u"Kind", u"Key" }, 1)
        .Doc(u"Adds an item at the end of the bar and returns its object: Kind 0 button, 1 combo box, 2 menu bar "
            u"(others: E_INVALIDARG); Key optional. A key another item has answers 0x800A8B12 (Key is not unique in "
            u"collection) and nothing is added."),
};

inline constexpr InterfaceDesc kIButtonWrapper {
    &IID_IButtonWrapper, u"IButtonWrapper", InterfaceKind::Dual, kButtonWrapperMembers,
    u"A toolbar button of the command bar."
};
inline constexpr InterfaceDesc kIComboBoxWrapper {
    &IID_IComboBoxWrapper, u"IComboBoxWrapper", InterfaceKind::Dual, kComboBoxWrapperMembers,
    u"A combo box of the command bar: its list, edit text, selection, width, style and sorting."
};
inline constexpr InterfaceDesc kIMenuBarWrapper {
    &IID_IMenuBarWrapper, u"IMenuBarWrapper", InterfaceKind::Dual, kMenuBarWrapperMembers,
    u"A menu bar of the command bar and its menu entries."
};
inline constexpr InterfaceDesc kIItemCollection {
    &IID_IItemCollection, u"IItemCollection", InterfaceKind::Dual, kItemCollectionMembers,
    u"The items of a command bar: find them by position or key, add them, clear them."
};

} // namespace ce
