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
    PropGet<&IMenuEntryWrapper::get_Entries>(1, u"Entries"),
    PropGet<&IMenuEntryWrapper::get_Caption>(2, u"Caption"),
    PropPut<&IMenuEntryWrapper::put_Caption>(2, u"Caption"),
    PropGet<&IMenuEntryWrapper::get_Checked>(3, u"Checked"),
    PropPut<&IMenuEntryWrapper::put_Checked>(3, u"Checked"),
    PropGet<&IMenuEntryWrapper::get_Style>(4, u"Style"),
    PropPut<&IMenuEntryWrapper::put_Style>(4, u"Style"),
    PropGet<&IMenuEntryWrapper::get_Enabled>(5, u"Enabled"),
    PropPut<&IMenuEntryWrapper::put_Enabled>(5, u"Enabled"),
    PropGet<&IMenuEntryWrapper::get_Index>(6, u"Index"),
    PropGet<&IMenuEntryWrapper::get_Key>(7, u"Key"),
    PropPut<&IMenuEntryWrapper::put_Key>(7, u"Key"),
    PropGet<&IMenuEntryWrapper::get_Parent>(8, u"Parent"),
    PropGet<&IMenuEntryWrapper::get_UserText>(9, u"UserText"),
    PropPut<&IMenuEntryWrapper::put_UserText>(9, u"UserText"),
    PropGet<&IMenuEntryWrapper::get_Visible>(10, u"Visible"),
    PropPut<&IMenuEntryWrapper::put_Visible>(10, u"Visible"),
};

inline constexpr DispMember kMenuEntryCollectionMembers[] = {
    Method<&IMenuEntryCollection::Clear>(1, u"Clear"),
    Method<&IMenuEntryCollection::Remove>(2, u"Remove", { u"Index" }),
    Method<&IMenuEntryCollection::Item>(DISPID_VALUE, u"Item", { u"Index" }),
    PropGet<&IMenuEntryCollection::get_Count>(3, u"Count"),
    Method<&IMenuEntryCollection::Add>(4, u"Add", { u"Index", u"Key", u"Caption", u"Style" }, 0),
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
