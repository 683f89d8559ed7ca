/*
 * Puts a COM control on the form window and takes it off again. Create runs a fixed chain: make
 * the object, make a site, attach the two, load the saved state or initialise afresh, propose a
 * size, activate. A failed step undoes the earlier ones through Destroy and Release. Destroy lets
 * go of the site and the control, while the reference count decides when the wrapper itself is
 * freed. Creation, destruction and sites still held are counted in the shared container state for
 * the leak check.
 */
#include "container/EmbeddedControl.h"

#include "container/Container.h"

#include "com/Com.h"
#include "comlib/Control.h"

namespace ce::host {

namespace {

// InitNew through whichever persistence interface the control offers.
HRESULT InitNew(ce::ControlSite* site, IUnknown* control)
{
    HRESULT hr = site->InitNew();
    // The next interface is tried just when this one is absent. A real InitNew failure is returned
    // as it is.
    if (hr != E_NOINTERFACE)
        return hr;
    IPersistPropertyBag* bag = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag)))) {
        hr = bag->InitNew();
        bag->Release();
        return hr;
    }
    IPersistStorage* storage = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(&storage)))) {
        IStorage* fresh = nullptr;
        // Storage-based controls need an IStorage to initialise on, so they get a new one in
        // memory. Our reference goes after the call; a control that keeps the storage holds its
        // own.
        hr = CeCreateMemoryStorage(&fresh);
        if (SUCCEEDED(hr)) {
            hr = storage->InitNew(fresh);
            fresh->Release();
        }
        storage->Release();
        return hr;
    }
    // A control without persistence needs no initialisation.
    return S_OK;
}

// Loads the state saved through IPersistStreamInit in place of InitNew.
HRESULT LoadStream(IUnknown* control, const std::string& state)
{
    IPersistStreamInit* persist = nullptr;
    HRESULT hr = control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    // A null pointer despite a success code is reported as E_NOINTERFACE.
    if (FAILED(hr) || !persist)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    IStream* stream = nullptr;
    hr = CeCreateStreamOnBytes(reinterpret_cast<const BYTE*>(state.data()), static_cast<ULONG>(state.size()), &stream);
    if (SUCCEEDED(hr)) {
        hr = persist->Load(stream);
        stream->Release();
    }
    persist->Release();
    return hr;
}

} // namespace

HRESULT EmbeddedControl::Create(HWND form, REFCLSID clsid, const RECT& rect, EmbeddedControl** out, std::string* why,
    const std::string* state)
{
    *out = nullptr;
    auto* embedded = new EmbeddedControl();
    ++Container().liveEmbedded;
    // Works after any step, because Destroy skips members that are still null. Release then drops
    // the first and sole reference, which deletes the object.
    auto fail = [&](HRESULT hr, const char* step) {
        *why = step;
        embedded->Destroy();
        embedded->Release();
        return hr;
    };
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
        reinterpret_cast<void**>(&embedded->m_control));
    if (FAILED(hr)) {
        embedded->m_control = nullptr;
        return fail(hr, "the class could not be created");
    }
    hr = ce::ControlSite::Create(form, &embedded->m_site);
    if (FAILED(hr))
        return fail(hr, "no site could be made");
    hr = embedded->m_site->Attach(embedded->m_control);
    if (FAILED(hr))
        return fail(hr, "the object is not an embeddable control (SetClientSite failed or no IOleObject)");
    if (state) {
        hr = LoadStream(embedded->m_control, *state);
        if (FAILED(hr))
            return fail(hr, "loading the saved state failed");
    } else {
        hr = InitNew(embedded->m_site, embedded->m_control);
        if (FAILED(hr))
            return fail(hr, "InitNew failed");
    }
    // A control that sizes itself refuses the proposal and keeps its own.
    SIZEL extent { ce::PixelsToHimetric(rect.right - rect.left), ce::PixelsToHimetric(rect.bottom - rect.top) };
    embedded->OleObject()->SetExtent(DVASPECT_CONTENT, &extent);
    hr = embedded->m_site->Activate(OLEIVERB_INPLACEACTIVATE, rect);
    if (FAILED(hr))
        return fail(hr, "in-place activation (DoVerb) failed");
    *out = embedded;
    return S_OK;
}

// Frees neither site nor control, so Destroy has to come before the last Release.
EmbeddedControl::~EmbeddedControl()
{
    --Container().liveEmbedded;
}

void EmbeddedControl::Release()
{
    if (--m_refs == 0)
        delete this;
}

void EmbeddedControl::Destroy()
{
    // The site goes before the control, since deactivating and closing still talk to it. Nulling
    // both members makes a second call do nothing.
    if (m_site) {
        if (m_site->InPlaceActive())
            m_site->Deactivate();
        m_site->Close();
        // The site is ours alone once the control has let go of it.
        if (m_site->Release() != 0)
            ++Container().sitesStillHeld;
        m_site = nullptr;
    }
    if (m_control) {
        // The member is cleared before the Release, so code that runs during it sees IsAlive as
        // false and can't release the control twice.
        IUnknown* control = m_control;
        m_control = nullptr;
        control->Release();
    }
}

HRESULT EmbeddedControl::SetRect(const RECT& rect)
{
    // Covers a control already destroyed as well as one that isn't active.
    if (!m_site || !m_site->InPlaceActive())
        return OLE_E_NOT_INPLACEACTIVE;
    return m_site->SetRect(rect);
}

} // namespace ce::host
