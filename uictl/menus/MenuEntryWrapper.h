// MenuEntryWrapper: the automation object of one menu entry: its texts,
// flags and style, its position, its sub-entries and its parent. Every
// change that shows ends with the menu bar being built again.
//
//     IDispatch* entry = nullptr;
//     ce::MenuEntryWrapper::MakeWrapper(tree, sharedEntry, &entry);
//
// The object holds its entry by a shared reference: an entry removed from
// its level keeps working (its Index reads 0) while the menu bar item and
// the control of its tree exist.
//
// Thread safety: the reference count is atomic; every member runs on the
// thread that owns the command bar.
#pragma once

#include "comlib/ComObject.h"
#include "comlib/ErrorReport.h"
#include "menus/MenuInterfaces.h"
#include "menus/MenuTree.h"
#include "oleaut/Dispatch.h"

#include <memory>

namespace ce {

class MenuEntry;

class MenuEntryWrapper : public ComObjectRoot,
                         public DispatchImpl<IMenuEntryWrapper, &kIMenuEntryWrapper>,
                         public SupportErrorInfoImpl<&IID_IMenuEntryWrapper> {
public:
    static constexpr InterfaceEntry kInterfaces[] = {
        InterfaceEntryFor<MenuEntryWrapper, IMenuEntryWrapper>(IID_IMenuEntryWrapper),
        InterfaceEntryFor<MenuEntryWrapper, IDispatch, IMenuEntryWrapper>(IID_IDispatch),
        InterfaceEntryFor<MenuEntryWrapper, ISupportErrorInfo>(IID_ISupportErrorInfo),
    };

    // A new object for the entry; E_OUTOFMEMORY when none can be made.
    static HRESULT MakeWrapper(const MenuTree& tree, std::shared_ptr<MenuEntry> entry, IDispatch** out);
    // The reporter of this class's failures: string resource n, result
    // 0x800A0000 + n.
    static HRESULT ReportError(UINT n);

    HRESULT get_Entries(IDispatch** value) override;
    HRESULT get_Caption(BSTR* value) override;
    HRESULT put_Caption(BSTR value) override;
    HRESULT get_Checked(VARIANT_BOOL* value) override;
    HRESULT put_Checked(VARIANT_BOOL value) override;
    HRESULT get_Style(LONG* value) override;
    HRESULT put_Style(LONG value) override;
    HRESULT get_Enabled(VARIANT_BOOL* value) override;
    HRESULT put_Enabled(VARIANT_BOOL value) override;
    HRESULT get_Index(LONG* value) override;
    HRESULT get_Key(BSTR* value) override;
    HRESULT put_Key(BSTR value) override;
    // The menu bar object for a top-level entry, the owner entry's object
    // for a sub-entry; nothing for an entry that left the tree.
    HRESULT get_Parent(IDispatch** value) override;
    HRESULT get_UserText(BSTR* value) override;
    HRESULT put_UserText(BSTR value) override;
    HRESULT get_Visible(VARIANT_BOOL* value) override;
    HRESULT put_Visible(VARIANT_BOOL value) override;

    // For tests: the entry, or null once the tree is gone.
    MenuEntry* LiveEntry() const { return IsLive() ? m_entry.get() : nullptr; }

protected:
    MenuEntryWrapper() = default;

private:
    bool IsLive() const { return m_entry && m_tree.IsLive(); }
    void Rebuild() const;

    MenuTree m_tree;
    std::shared_ptr<MenuEntry> m_entry;
};

} // namespace ce
