// ItemWrapper: what the button, combo box and menu bar objects share: the
// borrowed record, control and bar, the liveness watches, the error
// reporter and the common members that work the same for every kind.
//
//     class ButtonWrapper final
//         : public ItemWrapper<IButtonWrapper, &kIButtonWrapper, ButtonItem, &CLSID_ButtonWrapper> { ... };
//
// An object only borrows what it wraps. Before every call it checks that
// the record and the control are still there (the bar window object lives
// inside the control); when either is gone the call answers
// RPC_E_DISCONNECTED and touches nothing.
//
// Thread safety: the reference count is atomic; every member runs on the
// thread that owns the command bar.
#pragma once

#include "comlib/ComObject.h"
#include "comlib/ErrorReport.h"
#include "control/CommandBarControl.h"
#include "items/ItemInterfaces.h"
#include "items/Text.h"
#include "oleaut/Dispatch.h"
#include "oleaut/OleAuto.h"

namespace ce {

namespace detail {
inline bool IsTrueBool(VARIANT_BOOL value)
{
    return static_cast<uint16_t>(value) != 0;
}
inline VARIANT_BOOL AsBool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}
} // namespace detail

template <class Interface, const InterfaceDesc* Desc, class Record, const CLSID* Clsid>
class ItemWrapper : public ComObjectRoot,
                    public DispatchImpl<Interface, Desc>,
                    // The failures of the object's own interface carry error information.
                    public SupportErrorInfoImpl<Desc->iid> {
public:
    // The reporter of this class's failures: string resource n, result
    // 0x800A0000 + n.
    static HRESULT ReportError(UINT n) { return ce::ReportError(ThisModule(), n, *Desc->iid, *Clsid); }

    HRESULT get_Note(BSTR* value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        if (!IsLive())
            return RPC_E_DISCONNECTED;
        return m_item->GetNote(value);
    }
    HRESULT put_Note(BSTR value) override
    {
        if (!IsLive())
            return RPC_E_DISCONNECTED;
        return m_item->PutNote(value);
    }
    HRESULT get_Key(BSTR* value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        if (!IsLive())
            return RPC_E_DISCONNECTED;
        return m_item->GetKey(value);
    }
    // An empty or absent key never conflicts: items added without a key
    // hold an empty one, and Add treats an empty key as none too.
    HRESULT put_Key(BSTR value) override
    {
        if (!IsLive())
            return RPC_E_DISCONNECTED;
        if (value && SysStringLen(value) > 0) {
            CommandBarItem* found = m_control->FindItemByKey(value);
            if (found && found != m_item)
                return ReportError(35602);
        }
        return m_item->PutKey(value);
    }
    HRESULT get_UserText(BSTR* value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        if (!IsLive())
            return RPC_E_DISCONNECTED;
        return m_item->GetUserText(value);
    }
    HRESULT put_UserText(BSTR value) override
    {
        if (!IsLive())
            return RPC_E_DISCONNECTED;
        return m_item->PutUserText(value);
    }
    HRESULT get_Index(LONG* value) override
    {
        if (!value)
            return E_POINTER;
        if (!IsLive())
            return RPC_E_DISCONNECTED;
        *value = 1 + m_control->IndexOf(m_item);
        return S_OK;
    }
    HRESULT get_Kind(LONG* value) override
    {
        if (!value)
            return E_POINTER;
        if (!IsLive())
            return RPC_E_DISCONNECTED;
        return m_item->GetKind(value);
    }

    // For tests: the record this object wraps, or null once it is gone.
    Record* LiveItem() const { return IsLive() ? m_item : nullptr; }

protected:
    ItemWrapper() = default;

    // Stores what the object borrows and starts watching it.
    void Bind(CommandBarControl* control, BarWindow* bar, Record* item)
    {
        m_control = control;
        m_bar = bar;
        m_item = item;
        m_controlWatch = control->Life().MakeWatch();
        m_itemWatch = item->Life().MakeWatch();
    }
    bool IsLive() const { return m_item && !m_controlWatch.expired() && !m_itemWatch.expired(); }

    // Makes a Derived for the record and hands out its IDispatch; on any
    // failure out holds nothing and the result is ReportError(7).
    template <class Derived>
    static HRESULT MakeAs(CommandBarControl* control, BarWindow* bar, Record* item, IDispatch** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!control || !bar || !item)
            return E_INVALIDARG;
        ComObject<Derived>* object = nullptr;
        if (FAILED(ComObject<Derived>::CreateInstance(&object)))
            return ReportError(7);
        object->Bind(control, bar, item);
        HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
        object->Release();
        if (FAILED(hr)) {
            *out = nullptr;
            return ReportError(7);
        }
        return S_OK;
    }

    CommandBarControl* m_control { nullptr };
    BarWindow* m_bar { nullptr };
    Record* m_item { nullptr };
    LifeToken::Watch m_controlWatch;
    LifeToken::Watch m_itemWatch;
};

} // namespace ce
