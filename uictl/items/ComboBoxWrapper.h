// ComboBoxWrapper: the automation object of a combo box item: its list
// texts, edit text, selection, width, style and sorting. A style or sorting
// change needs a new window, which RecreateComboBox makes.
//
//     IDispatch* combo = nullptr;
//     HRESULT hr = ce::ComboBoxWrapper::MakeWrapper(control, &control->Bar(), comboItem, &combo);
//
// The object talks to the window the record holds at the time of each call,
// so several objects of one combo box keep working whichever of them made
// the box again.
//
// Thread safety: see ItemWrapper.
#pragma once

#include "items/ComboBoxItem.h"
#include "items/ItemWrapper.h"

namespace ce {

class ComboBoxWrapper
    : public ItemWrapper<IComboBoxWrapper, &kIComboBoxWrapper, ComboBoxItem, &CLSID_ComboBoxWrapper> {
public:
    static constexpr InterfaceEntry kInterfaces[] = {
        InterfaceEntryFor<ComboBoxWrapper, IComboBoxWrapper>(IID_IComboBoxWrapper),
        InterfaceEntryFor<ComboBoxWrapper, IDispatch, IComboBoxWrapper>(IID_IDispatch),
        InterfaceEntryFor<ComboBoxWrapper, ISupportErrorInfo>(IID_ISupportErrorInfo),
    };

    // A new object for the combo box; ReportError(7) when none can be made.
    static HRESULT MakeWrapper(CommandBarControl* control, BarWindow* bar, ComboBoxItem* item, IDispatch** out);

    HRESULT get_Enabled(VARIANT_BOOL* value) override;
    HRESULT put_Enabled(VARIANT_BOOL value) override;
    HRESULT get_Visible(VARIANT_BOOL* value) override;
    HRESULT put_Visible(VARIANT_BOOL value) override;
    HRESULT get_Width(float* value) override;
    HRESULT put_Width(float value) override;
    HRESULT AddText(BSTR text, VARIANT position) override;
    HRESULT Clear() override;
    HRESULT RemoveText(LONG position) override;
    HRESULT get_TextData(LONG position, LONG* value) override;
    HRESULT put_TextData(LONG position, LONG value) override;
    HRESULT get_TextAt(LONG position, BSTR* value) override;
    HRESULT put_TextAt(LONG position, BSTR value) override;
    HRESULT get_TextCount(LONG* value) override;
    HRESULT get_Selection(LONG* value) override;
    HRESULT put_Selection(LONG value) override;
    HRESULT get_LastAddedPosition(LONG* value) override;
    HRESULT get_Sorted(VARIANT_BOOL* value) override;
    HRESULT put_Sorted(VARIANT_BOOL value) override;
    HRESULT get_Text(BSTR* value) override;
    HRESULT put_Text(BSTR value) override;
    HRESULT get_Style(LONG* value) override;
    HRESULT put_Style(LONG value) override;

    // Replaces the window by one made with the record's current style and
    // sorting, keeping the list texts in their order, the edit text, and the
    // width and enabled and visible flags the record holds. When memory for
    // the saved texts runs out the new box starts empty. True when a new
    // window was made.
    bool RecreateComboBox();

    HWND Window() const { return m_window; }

protected:
    ComboBoxWrapper() = default;

private:
    // Liveness first, then the record's current window into m_window.
    bool Enter();
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) const;
    LONG Count() const;
    // Gives the placeholder the record's width, lays the bar out and lays
    // the window over the placeholder when the bar reports its rectangle;
    // false when the bar refused the width.
    bool ApplyWidth(LONG units);

    HWND m_window { nullptr };
};

} // namespace ce
