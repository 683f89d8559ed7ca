// A small windowed control built on ce::Control for the tests: four
// persisted properties behind a dual interface, a message map that records
// what its window receives, and an optional fixed height that it enforces
// in SetObjectRects by telling its site the corrected rectangle.
#pragma once

#include "comlib/ComObject.h"
#include "comlib/Control.h"
#include "oleaut/Dispatch.h"
#include "oleaut/OleAuto.h"
#include "oleaut/TypeDesc.h"

#include <string>

inline constexpr IID kIidTestControl = { 0x7C3E0001, 0x5A5A, 0x4B4B, { 0x90, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 } };
inline constexpr CLSID kClsidTestControl
    = { 0x7C3E0002, 0x5A5A, 0x4B4B, { 0x90, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 } };

// Callers can use these methods through the vtable or by dispid through IDispatch.
// kTestControlMembers ties the two together, so a new method needs an entry there to be reachable
// by Invoke.
struct ITestControl : IDispatch {
    virtual HRESULT get_Caption(BSTR* value) = 0;
    virtual HRESULT put_Caption(BSTR value) = 0;
    virtual HRESULT get_Level(LONG* value) = 0;
    virtual HRESULT put_Level(LONG value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Ratio(double* value) = 0;
    virtual HRESULT put_Ratio(double value) = 0;
};

namespace test {

// The ids run from 1 to 4. They link a property's entries in kTestControlMembers with its entry in
// kProperties, so both tables must use the same one. Zero is left out because Automation reserves
// it for the default member.
enum Dispid : DISPID {
    kCaption = 1,
    kLevel,
    kEnabled,
    kRatio,
};

// The getter and setter of a property share one id and one name; the kind of call decides which of
// them runs.
inline constexpr ce::DispMember kTestControlMembers[] = {
    ce::PropGet<&ITestControl::get_Caption>(kCaption, u"Caption"),
    ce::PropPut<&ITestControl::put_Caption>(kCaption, u"Caption"),
    ce::PropGet<&ITestControl::get_Level>(kLevel, u"Level"),
    ce::PropPut<&ITestControl::put_Level>(kLevel, u"Level"),
    ce::PropGet<&ITestControl::get_Enabled>(kEnabled, u"Enabled"),
    ce::PropPut<&ITestControl::put_Enabled>(kEnabled, u"Enabled"),
    ce::PropGet<&ITestControl::get_Ratio>(kRatio, u"Ratio"),
    ce::PropPut<&ITestControl::put_Ratio>(kRatio, u"Ratio"),
};

inline constexpr ce::InterfaceDesc kITestControl { &kIidTestControl, u"ITestControl", ce::InterfaceKind::Dual,
    kTestControlMembers };

// What the control saw, kept outside it so the tests can read it after the
// control is gone.
struct ControlLog {
    int creates { 0 };
    int destroys { 0 };
    int finalReleases { 0 };
    int setObjectRects { 0 };
    int draws { 0 };
    HWND createdParent { nullptr };
    RECT createdRect {};
    RECT lastDrawBounds {};
    bool drawnFromPaint { false };
};

class TestControl : public ce::Control<TestControl>, public ce::DispatchImpl<ITestControl, &kITestControl> {
public:
    // IDispatch is reached by way of ITestControl, so a query for either one leads to the same
    // dual interface.
    static constexpr ce::InterfaceEntry kInterfaces[] = {
        ce::InterfaceEntryFor<TestControl, ITestControl>(kIidTestControl),
        ce::InterfaceEntryFor<TestControl, IDispatch, ITestControl>(IID_IDispatch),
        CE_CONTROL_INTERFACE_ENTRIES(TestControl),
    };
    // The names are those written to streams and bags, and the type is the one a loaded value must
    // have or be converted to. Caption stands before Level, which the tests use to see a caption
    // undone when the level is refused.
    static constexpr ce::PropertyEntry kProperties[] = {
        { u"Caption", kCaption, VT_BSTR },
        { u"Level", kLevel, VT_I4 },
        { u"Enabled", kEnabled, VT_BOOL },
        { u"Ratio", kRatio, VT_R8 },
    };
    static constexpr DWORD kMiscStatus = OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ALIGNABLE;
    static const CLSID& ClassId() { return kClsidTestControl; }

    explicit TestControl(ControlLog* log)
        : m_log(log)
    {
    }

    // Makes a control with one reference; the platform library has no module
    // of its own to lock.
    static ce::ComObject<TestControl>* Make(ControlLog* log)
    {
        // Returns null if creation fails, so callers have to check. The caller owns the one
        // reference and ends it with Release.
        ce::ComObject<TestControl>* control = nullptr;
        if (FAILED(ce::ComObject<TestControl>::CreateInstanceFor(nullptr, &control, log)))
            return nullptr;
        return control;
    }

    CE_BEGIN_MSG_MAP(TestControl)
        CE_CHAIN_MSG_MAP(ce::Control<TestControl>)
        CE_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        CE_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CE_END_MSG_MAP()

    void FinalRelease()
    {
        ++m_log->finalReleases;
        ce::Control<TestControl>::FinalRelease();
    }

    // When set, the control's height is always fixedHeight pixels.
    LONG m_fixedHeight { 0 };
    // Tells the site about every rectangle, corrected or not.
    bool m_alwaysNotify { false };

    HRESULT SetObjectRects(LPCRECT pos, LPCRECT clip) override
    {
        // Counted before any check, so calls with a null position are included.
        ++m_log->setObjectRects;
        if (!pos || m_fixedHeight <= 0)
            return ce::Control<TestControl>::SetObjectRects(pos, clip);
        // Works on a copy because the caller's rectangle is const. With top 10, bottom 200 and a
        // fixed height of 50, the bottom becomes 60.
        RECT rect = *pos;
        rect.bottom = rect.top + m_fixedHeight;
        // The corrected rectangle is applied before the site hears of it. A site normally answers
        // OnPosRectChange with another SetObjectRects; that call brings the corrected rectangle,
        // finds nothing to change and ends the exchange. With m_alwaysNotify set, the site itself
        // has to stop it.
        HRESULT hr = ce::Control<TestControl>::SetObjectRects(&rect, clip);
        if (!EqualRect(&rect, pos) || m_alwaysNotify) {
            // The local pointer holds its own reference, so the site stays alive during the call
            // even if the control lets go of m_spInPlaceSite meanwhile.
            if (ce::ComPtr<IOleInPlaceSite> site = m_spInPlaceSite)
                site->OnPosRectChange(&rect);
        }
        return hr;
    }

    HRESULT OnDraw(ce::DrawInfo& info) override
    {
        ++m_log->draws;
        m_log->lastDrawBounds = info.bounds;
        m_log->drawnFromPaint = info.fromPaint;
        return S_OK;
    }

    HRESULT get_Caption(BSTR* value) override
    {
        if (!value)
            return E_POINTER;
        *value = SysAllocStringLen(m_caption.data(), static_cast<UINT>(m_caption.size()));
        // An empty caption still yields a non-null BSTR of length zero, so null here means that
        // memory ran out. The caller frees the string.
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Caption(BSTR value) override
    {
        // Automation treats a null BSTR as an empty string. Taking the length from SysStringLen
        // keeps any null characters inside the text.
        m_caption = value ? std::u16string(value, SysStringLen(value)) : std::u16string();
        Changed();
        return S_OK;
    }
    HRESULT get_Level(LONG* value) override
    {
        if (!value)
            return E_POINTER;
        *value = m_level;
        return S_OK;
    }
    // Negative levels are refused, so the tests can watch a load undo itself.
    HRESULT put_Level(LONG value) override
    {
        // Checked before anything is stored, so a refused value changes neither the level nor the
        // dirty flag.
        if (value < 0)
            return E_INVALIDARG;
        m_level = value;
        Changed();
        return S_OK;
    }
    HRESULT get_Enabled(VARIANT_BOOL* value) override
    {
        if (!value)
            return E_POINTER;
        *value = m_enabled ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_Enabled(VARIANT_BOOL value) override
    {
        // Any nonzero value counts as true, and get_Enabled always gives it back as VARIANT_TRUE,
        // which is -1.
        m_enabled = value != 0;
        Changed();
        return S_OK;
    }
    HRESULT get_Ratio(double* value) override
    {
        if (!value)
            return E_POINTER;
        *value = m_ratio;
        return S_OK;
    }
    HRESULT put_Ratio(double value) override
    {
        m_ratio = value;
        Changed();
        return S_OK;
    }

    std::u16string m_caption { u"start" };
    LONG m_level { 7 };
    bool m_enabled { true };
    double m_ratio { 0.5 };

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        ++m_log->creates;
        m_log->createdParent = GetParent(m_hWnd);
        auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // CREATESTRUCT gives a position and a size, while RECT wants edges: x 10 and cx 100 make a
        // right edge of 110.
        m_log->createdRect = RECT { create->x, create->y, create->x + create->cx, create->y + create->cy };
        return 0;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        ++m_log->destroys;
        // Reports the message as not handled, so that counting it here does not keep it from its
        // normal processing.
        handled = FALSE;
        return 0;
    }
    // Each accepted put comes through here, even one that stores the same value. A load that sets
    // properties through the put methods therefore marks the control dirty and has to put the flag
    // right afterwards.
    void Changed()
    {
        SetDirty(true);
        FireViewChange();
    }

    ControlLog* m_log;
};

} // namespace test
