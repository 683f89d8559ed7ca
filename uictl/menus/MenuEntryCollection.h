// MenuEntryCollection: the automation object of one level of a menu bar's
// entry tree (the top level, or the entries that open from one entry). It
// adds, finds, counts and removes entries; every change that shows ends
// with the menu bar being built again.
//
//     IDispatch* entries = nullptr;
//     ce::MenuEntryCollection::MakeWrapper(tree, owner, &entries);   // owner null: the top level
//
// A collection of a sub-level holds its owner entry, so the level stays
// valid even when the entry leaves the tree.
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
class MenuLevel;

class MenuEntryCollection : public ComObjectRoot,
                            public DispatchImpl<IMenuEntryCollection, &kIMenuEntryCollection>,
                            public SupportErrorInfoImpl<&IID_IMenuEntryCollection> {
public:
    static constexpr InterfaceEntry kInterfaces[] = {
        InterfaceEntryFor<MenuEntryCollection, IMenuEntryCollection>(IID_IMenuEntryCollection),
        InterfaceEntryFor<MenuEntryCollection, IDispatch, IMenuEntryCollection>(IID_IDispatch),
        InterfaceEntryFor<MenuEntryCollection, ISupportErrorInfo>(IID_ISupportErrorInfo),
    };

    // A new object for the sub-level of owner, or for the top level of the
    // tree's menu bar when owner is null. E_OUTOFMEMORY when none can be made.
    static HRESULT MakeWrapper(const MenuTree& tree, std::shared_ptr<MenuEntry> owner, IDispatch** out);
    // The reporter of this class's failures: string resource n, result
    // 0x800A0000 + n.
    static HRESULT ReportError(UINT n);

    HRESULT Clear() override;
    HRESULT Remove(VARIANT index) override;
    HRESULT Item(VARIANT index, IDispatch** value) override;
    HRESULT get_Count(LONG* value) override;
    HRESULT Add(VARIANT index, VARIANT key, VARIANT caption, VARIANT style, IDispatch** value) override;

    // The entry an index names: a text is a key (an empty text finds the
    // first entry with an empty key), a number a 1-based position; null for
    // none.
    std::shared_ptr<MenuEntry> ResolveEntry(const VARIANT& index) const;
    // For tests: the level, or null once the tree is gone.
    MenuLevel* LiveLevel() const { return IsLive() ? m_level : nullptr; }

protected:
    MenuEntryCollection() = default;

private:
    bool IsLive() const { return m_tree.IsLive() && m_level; }
    void Rebuild() const;

    MenuTree m_tree;
    std::shared_ptr<MenuEntry> m_owner;
    MenuLevel* m_level { nullptr };
};

} // namespace ce
