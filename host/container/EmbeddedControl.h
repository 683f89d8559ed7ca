// EmbeddedControl: one control on the host's form, with the class library's
// container-side site (comlib/Site.h) that speaks the embedding protocol to
// it: client site, in-place site, control site and advise sink.
//
//     EmbeddedControl* control = nullptr;
//     HRESULT hr = EmbeddedControl::Create(form, clsid, rect, &control, &why);
//     control->SetRect(RECT { 10, 10, 110, 40 });
//     control->Destroy();   // deactivate, close, release the control
//     control->Release();
//
// The form's list of controls holds one reference and every Lua value of
// the control another, so whichever goes last frees it.
//
// Thread safety: the form thread only.
#pragma once

#include "comlib/Site.h"

#include <string>

namespace ce::host {

class EmbeddedControl {
public:
    // Creates the control of clsid, attaches a site (SetClientSite, advise
    // sinks), initialises it (InitNew, or with a saved stream state its
    // IPersistStreamInit Load, as a container loading a saved form does),
    // proposes the rectangle's extent and in-place activates it on the form.
    // On failure *why names the step.
    static HRESULT Create(HWND form, REFCLSID clsid, const RECT& rect, EmbeddedControl** out, std::string* why,
        const std::string* state = nullptr);

    void AddRef() { ++m_refs; }
    void Release();

    // Deactivates and closes the control and lets go of it. Idempotent.
    void Destroy();
    bool IsAlive() const { return m_control != nullptr; }

    IUnknown* Control() const { return m_control; }
    ce::ControlSite* Site() const { return m_site; }
    IOleObject* OleObject() const { return m_site ? m_site->Object() : nullptr; }
    HWND ControlWindow() const { return m_site ? m_site->ControlWindow() : nullptr; }
    RECT PositionRect() const { return m_site ? m_site->Rect() : RECT {}; }
    HRESULT SetRect(const RECT& rect);

private:
    EmbeddedControl() = default;
    ~EmbeddedControl();

    ULONG m_refs { 1 };
    IUnknown* m_control { nullptr };
    ce::ControlSite* m_site { nullptr };
};

} // namespace ce::host
