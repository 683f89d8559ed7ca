// MenuBarWrapper: the automation object of a menu bar item. Besides the
// common members it hands out the collection of the menu's top level.
//
//     IDispatch* menuBar = nullptr;
//     HRESULT hr = ce::MenuBarWrapper::MakeWrapper(control, &control->Bar(), menuBarItem, &menuBar);
//
// Thread safety: see ItemWrapper.
#pragma once

#include "items/ItemWrapper.h"
#include "items/MenuBarItem.h"

namespace ce {

class MenuBarWrapper
    : public ItemWrapper<IMenuBarWrapper, &kIMenuBarWrapper, MenuBarItem, &CLSID_MenuBarWrapper> {
public:
    static constexpr InterfaceEntry kInterfaces[] = {
        InterfaceEntryFor<MenuBarWrapper, IMenuBarWrapper>(IID_IMenuBarWrapper),
        InterfaceEntryFor<MenuBarWrapper, IDispatch, IMenuBarWrapper>(IID_IDispatch),
        InterfaceEntryFor<MenuBarWrapper, ISupportErrorInfo>(IID_ISupportErrorInfo),
    };

    // A new object for the menu bar; ReportError(7) when none can be made.
    static HRESULT MakeWrapper(CommandBarControl* control, BarWindow* bar, MenuBarItem* item, IDispatch** out)
    {
        return MakeAs<MenuBarWrapper>(control, bar, item, out);
    }

    HRESULT get_Enabled(VARIANT_BOOL* value) override;
    // Records the flag only; the bar shows no disabled menu bar.
    HRESULT put_Enabled(VARIANT_BOOL value) override;
    HRESULT get_Visible(VARIANT_BOOL* value) override;
    HRESULT put_Visible(VARIANT_BOOL value) override;
    // A menu bar's width follows its captions: E_NOTIMPL.
    HRESULT get_Width(float* value) override;
    HRESULT put_Width(float value) override;
    HRESULT get_Entries(IDispatch** value) override;

protected:
    MenuBarWrapper() = default;
};

} // namespace ce
