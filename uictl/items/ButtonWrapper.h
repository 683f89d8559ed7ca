// ButtonWrapper: the automation object of a toolbar button item. It reads
// and changes the button through the bar (state, width, picture, style) and
// the control (tooltip table, re-layout), and the record for the rest.
//
//     IDispatch* button = nullptr;
//     HRESULT hr = ce::ButtonWrapper::MakeWrapper(control, &control->Bar(), buttonItem, &button);
//
// Thread safety: see ItemWrapper.
#pragma once

#include "items/ButtonItem.h"
#include "items/ItemWrapper.h"

namespace ce {

class ButtonWrapper : public ItemWrapper<IButtonWrapper, &kIButtonWrapper, ButtonItem, &CLSID_ButtonWrapper> {
public:
    static constexpr InterfaceEntry kInterfaces[] = {
        InterfaceEntryFor<ButtonWrapper, IButtonWrapper>(IID_IButtonWrapper),
        InterfaceEntryFor<ButtonWrapper, IDispatch, IButtonWrapper>(IID_IDispatch),
        InterfaceEntryFor<ButtonWrapper, ISupportErrorInfo>(IID_ISupportErrorInfo),
    };

    // A new object for the button; ReportError(7) when none can be made.
    static HRESULT MakeWrapper(CommandBarControl* control, BarWindow* bar, ButtonItem* item, IDispatch** out)
    {
        return MakeAs<ButtonWrapper>(control, bar, item, out);
    }

    HRESULT get_Enabled(VARIANT_BOOL* value) override;
    HRESULT put_Enabled(VARIANT_BOOL value) override;
    HRESULT get_Visible(VARIANT_BOOL* value) override;
    HRESULT put_Visible(VARIANT_BOOL value) override;
    HRESULT get_Width(float* value) override;
    HRESULT put_Width(float value) override;
    HRESULT get_PressedState(LONG* value) override;
    HRESULT put_PressedState(LONG value) override;
    HRESULT get_ImageIndex(LONG* value) override;
    HRESULT put_ImageIndex(LONG value) override;
    HRESULT get_Indeterminate(VARIANT_BOOL* value) override;
    HRESULT put_Indeterminate(VARIANT_BOOL value) override;
    HRESULT get_Style(LONG* value) override;
    HRESULT put_Style(LONG value) override;
    HRESULT get_TipText(BSTR* value) override;
    HRESULT put_TipText(BSTR value) override;

    // The ButtonStyle a toolbar style byte stands for.
    static LONG StyleFromBits(BYTE fsStyle);

protected:
    ButtonWrapper() = default;

private:
    // The button's state bits, 0 when the bar does not know it.
    UINT State() const;
};

} // namespace ce
