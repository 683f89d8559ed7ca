// ItemCollection: the automation object through which a container lists,
// finds, adds and clears the items of one command bar control. It holds no
// items of its own; every request is answered from the control's list.
//
//     IDispatch* items = nullptr;
//     HRESULT hr = ce::ItemCollection::MakeWrapper(control, &control->Bar(), &items);
//
// Thread safety: the reference count is atomic; every member runs on the
// thread that owns the command bar.
#pragma once

#include "comlib/ComObject.h"
#include "comlib/ErrorReport.h"
#include "items/ItemInterfaces.h"
#include "items/LifeToken.h"
#include "oleaut/Dispatch.h"

namespace ce {

class BarWindow;
class CommandBarControl;
class CommandBarItem;

class ItemCollection : public ComObjectRoot,
                       public DispatchImpl<IItemCollection, &kIItemCollection>,
                       public SupportErrorInfoImpl<&IID_IItemCollection> {
public:
    static constexpr InterfaceEntry kInterfaces[] = {
        InterfaceEntryFor<ItemCollection, IItemCollection>(IID_IItemCollection),
        InterfaceEntryFor<ItemCollection, IDispatch, IItemCollection>(IID_IDispatch),
        InterfaceEntryFor<ItemCollection, ISupportErrorInfo>(IID_ISupportErrorInfo),
    };

    // A new collection of the control's items; ReportError(7) when none can
    // be made.
    static HRESULT MakeWrapper(CommandBarControl* control, BarWindow* bar, IDispatch** out);
    // The object of an item, by its kind: a button, combo box or menu bar
    // object; E_FAIL for an unknown kind, the maker's failure otherwise.
    static HRESULT MakeItemWrapper(CommandBarControl* control, BarWindow* bar, CommandBarItem* item,
        IDispatch** out);
    // The reporter of this class's failures: string resource n, result
    // 0x800A0000 + n.
    static HRESULT ReportError(UINT n);

    HRESULT Item(VARIANT index, IDispatch** value) override;
    HRESULT Clear() override;
    HRESULT get_Count(LONG* value) override;
    HRESULT Add(LONG kind, VARIANT key, IDispatch** value) override;

    // The record an index names: a text is a key, a number a 1-based
    // position; null for none.
    CommandBarItem* Lookup(const VARIANT& index) const;

protected:
    ItemCollection() = default;

private:
    bool IsLive() const { return m_control && !m_controlWatch.expired(); }

    CommandBarControl* m_control { nullptr };
    BarWindow* m_bar { nullptr };
    LifeToken::Watch m_controlWatch;
};

} // namespace ce
