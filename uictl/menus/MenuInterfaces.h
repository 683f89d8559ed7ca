// The automation interfaces of a menu bar's entries: one entry
// (IMenuEntryWrapper) and one level of entries (IMenuEntryCollection), their
// identifiers and the type descriptions that drive their IDispatch.
//
//     IDispatch* entries = nullptr;
//     menuBar->get_Entries(&entries);       // the top level of the menu bar
//
// Thread safety: declarations and immutable data.
#pragma once

#include "com/Unknown.h"
#include "oleaut/TypeDesc.h"

namespace ce {

inline constexpr IID IID_IMenuEntryWrapper { 0x6c1d2f54, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr IID IID_IMenuEntryCollection { 0x6c1d2f55, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr CLSID CLSID_MenuEntryWrapper { 0x6c1d2f5c, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };
inline constexpr CLSID CLSID_MenuEntryCollection { 0x6c1d2f5d, 0x8b3e, 0x4a57, { 0x9e, 0x21, 0x4d, 0x7a, 0x90, 0x3b, 0x12, 0x01 } };

struct IMenuEntryWrapper : IDispatch {
    virtual HRESULT get_Entries(IDispatch** value) = 0;
    virtual HRESULT get_Caption(BSTR* value) = 0;
    virtual HRESULT put_Caption(BSTR value) = 0;
    virtual HRESULT get_Checked(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Checked(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Style(LONG* value) = 0;
    virtual HRESULT put_Style(LONG value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Index(LONG* value) = 0;
    virtual HRESULT get_Key(BSTR* value) = 0;
    virtual HRESULT put_Key(BSTR value) = 0;
    virtual HRESULT get_Parent(IDispatch** value) = 0;
    virtual HRESULT get_UserText(BSTR* value) = 0;
    virtual HRESULT put_UserText(BSTR value) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL value) = 0;
};

struct IMenuEntryCollection : IDispatch {
    virtual HRESULT Clear() = 0;
    virtual HRESULT Remove(VARIANT index) = 0;
    virtual HRESULT Item(VARIANT index, IDispatch** value) = 0;
    virtual HRESULT get_Count(LONG* value) = 0;
    virtual HRESULT Add(VARIANT index, VARIANT key, VARIANT caption, VARIANT style, IDispatch** value) = 0;
};

inline constexpr DispMember kMenuEntryWrapperMembers[] = {
    PropGet<&IMenuEntryWrapper::get_Entries>(1, u"Entries")
        .Doc(u"Read-only: the entries that open from this entry, an IMenuEntryCollection (adding one makes this entry "
            u"a sub-menu)."),
    PropGet<&IMenuEntryWrapper::get_Caption>(2, u"Caption")
        .Doc(u"The text the menu shows for the entry."),
    PropPut<&IMenuEntryWrapper::put_Caption>(2, u"Caption"),
    PropGet<&IMenuEntryWrapper::get_Checked>(3, u"Checked")
        .Doc(u"Show a check mark beside the entry. Allowed only for an entry inside a drop-down menu that opens "
            u"nothing; elsewhere it answers 0x800A017C (Invalid property value). Default false."),
    PropPut<&IMenuEntryWrapper::put_Checked>(3, u"Checked"),
    PropGet<&IMenuEntryWrapper::get_Style>(4, u"Style")
        .Doc(u"0 a command (default), 1 a separator line (see MenuEntryStyle). Other values answer 0x800A017C "
            u"(Invalid property value) and the style stays."),
    PropPut<&IMenuEntryWrapper::put_Style>(4, u"Style"),
    PropGet<&IMenuEntryWrapper::get_Enabled>(5, u"Enabled")
        .Doc(u"The entry can be chosen; a disabled one is greyed. Default true."),
    PropPut<&IMenuEntryWrapper::put_Enabled>(5, u"Enabled"),
    PropGet<&IMenuEntryWrapper::get_Index>(6, u"Index")
        .Doc(u"Read-only: the entry's 1-based position in its level; 0 once it has been removed."),
    PropGet<&IMenuEntryWrapper::get_Key>(7, u"Key")
        .Doc(u"A text that finds the entry in its level (Entries:Item(\"key\")), compared without regard to case. "
            u"Unique within the level: a key a sibling has answers 0x800A8B12 (Key is not unique in collection). "
            u"Empty keys never conflict."),
    PropPut<&IMenuEntryWrapper::put_Key>(7, u"Key"),
    PropGet<&IMenuEntryWrapper::get_Parent>(8, u"Parent")
        .Doc(u"Read-only: what holds the entry: the IMenuBarWrapper for a top-level entry, else the IMenuEntryWrapper "
            u"of the entry it opens from."),
    PropGet<&IMenuEntryWrapper::get_UserText>(9, u"UserText")
        .Doc(u"Free text the container keeps with the entry. Default empty."),
    PropPut<&IMenuEntryWrapper::put_UserText>(9, u"UserText"),
    PropGet<&IMenuEntryWrapper::get_Visible>(10, u"Visible")
        .Doc(u"The entry is shown in the menu. Default true."),
    PropPut<&IMenuEntryWrapper::put_Visible>(10, u"Visible"),
};

inline constexpr DispMember kMenuEntryCollectionMembers[] = {
    Method<&IMenuEntryCollection::Clear>(1, u"Clear")
        .Doc(u"Removes every entry of this level."),
    Method<&IMenuEntryCollection::Remove>(2, u"Remove", { u"Index" })
        .Doc(u"Removes the entry at the 1-based position Index, or the entry whose Key is the text Index. None found: "
            u"E_INVALIDARG. Objects of the removed entry keep working on it."),
    Method<&IMenuEntryCollection::Item>(DISPID_VALUE, u"Item", { u"Index" })
        .Doc(u"The entry at the 1-based position Index, or the first entry whose Key is the text Index (a text is "
            u"always a key). None found: E_INVALIDARG."),
    PropGet<&IMenuEntryCollection::get_Count>(3, u"Count")
        .Doc(u"Read-only: the number of entries in this level."),
    Method<&IMenuEntryCollection::Add>(4, u"Add", { u"Index", u"Key", u"Caption", u"Style" }, 0)
        .Doc(u"Adds an entry and returns its IMenuEntryWrapper. Index: its 1-based position, 1 to Count + 1 (omitted: "
            u"at the end; else 0x800A8B10, Index out of bounds); Key: optional, unique in the level (else "
            u"0x800A8B12, Key is not unique in collection); Caption: its text; Style: 0 command (default) or 1 "
            u"separator (else E_INVALIDARG). The checks run in that order: key, position, style."),
};

inline constexpr InterfaceDesc kIMenuEntryWrapper {
    &IID_IMenuEntryWrapper, u"IMenuEntryWrapper", InterfaceKind::Dual, kMenuEntryWrapperMembers,
    u"One entry of a menu bar's menu: a command, a separator or a sub-menu."
};
inline constexpr InterfaceDesc kIMenuEntryCollection {
    &IID_IMenuEntryCollection, u"IMenuEntryCollection", InterfaceKind::Dual, kMenuEntryCollectionMembers,
    u"One level of a menu bar's menu entries."
};

} // namespace ce
