/*
 * Stands in for a container around one embedded control, passing calls both ways. The container
 * operations reach the control through m_object and m_inPlaceObject, and the control calls back
 * into the same site, often before the outer call has returned. Attach has to succeed first, since
 * the operations that need the control answer E_UNEXPECTED without it. SetRect and OnPosRectChange
 * meet in ApplyRect, which tracks the rectangles in progress in m_applying. The activation flags
 * follow the control's callbacks, not the container's requests, until Close clears them and breaks
 * the reference cycle.
 */
#include "comlib/Site.h"

#include "comlib/Control.h"
#include "kernel/Kernel.h"

#include <cmath>
#include <new>

namespace ce {

namespace {

// Deeper nesting of position requests than this is a control that never
// settles; the request is refused instead of recursing further.
constexpr size_t kMaxPosRectNesting = 16;

} // namespace

HRESULT ControlSite::Create(HWND form, ControlSite** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Reported exactly like a failed new, with *out already null.
    if (ShouldFailAllocation())
        return E_OUTOFMEMORY;
    // The count starts at 1, and that reference passes to the caller without an AddRef.
    auto* site = new (std::nothrow) ControlSite(form);
    if (!site)
        return E_OUTOFMEMORY;
    *out = site;
    return S_OK;
}

HRESULT ControlSite::Attach(IUnknown* control)
{
    if (!control)
        return E_POINTER;
    // One control at a time; Close empties m_object, after which another can be attached.
    if (m_object)
        return E_UNEXPECTED;
    ComPtr<IOleObject> object;
    HRESULT hr = control->QueryInterface(IID_IOleObject, object.PutVoid());
    if (FAILED(hr))
        return hr;
    hr = object->SetClientSite(static_cast<IOleClientSite*>(this));
    if (FAILED(hr))
        return hr;
    // Stored only once the control has accepted the site, so a refusal leaves the site empty and
    // Attach can be tried again. The interfaces queried below are optional: a control without them
    // is still attached, but Deactivate then fails and ApplyRect merely stores the rectangle.
    m_object = object;
    (void)control->QueryInterface(IID_IOleInPlaceObject, m_inPlaceObject.PutVoid());
    (void)m_object->Advise(static_cast<IAdviseSink*>(this), &m_adviseCookie);
    if (SUCCEEDED(control->QueryInterface(IID_IViewObject, m_view.PutVoid())))
        (void)m_view->SetAdvise(DVASPECT_CONTENT, 0, static_cast<IAdviseSink*>(this));
    return S_OK;
}

HRESULT ControlSite::InitNew()
{
    if (!m_object)
        return E_UNEXPECTED;
    // A control that lacks IPersistStreamInit makes this return the query's error; nothing in the
    // site changes.
    ComPtr<IPersistStreamInit> persist;
    HRESULT hr = m_object.As(IID_IPersistStreamInit, persist);
    if (FAILED(hr))
        return hr;
    return persist->InitNew();
}

HRESULT ControlSite::Activate(LONG verb, const RECT& rect)
{
    if (!m_object)
        return E_UNEXPECTED;
    // Set before DoVerb because an activating control asks for its position through
    // GetWindowContext, which hands out m_rect.
    m_rect = rect;
    // The local reference keeps the control alive through DoVerb even if a callback closes the
    // site and drops m_object.
    ComPtr<IOleObject> object = m_object;
    return object->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(this), 0, m_form, &rect);
}

HRESULT ControlSite::SetRect(const RECT& rect)
{
    if (!m_object)
        return E_UNEXPECTED;
    return ApplyRect(rect);
}

// Leaves the flags alone: they change when the control answers with OnInPlaceDeactivate during the
// call.
HRESULT ControlSite::Deactivate()
{
    if (!m_inPlaceObject)
        return E_UNEXPECTED;
    ComPtr<IOleInPlaceObject> object = m_inPlaceObject;
    return object->InPlaceDeactivate();
}

HRESULT ControlSite::Close()
{
    if (!m_object)
        return S_OK;
    // Keep ourselves and the control alive while they let go of each other.
    ComPtr<ControlSite> self(this);
    // Taking the pointer out of m_object first makes a nested Close, called by the control while
    // it shuts down, return S_OK at once.
    ComPtr<IOleObject> object = std::move(m_object);
    // The advise connection is still in place here, so the control's OnClose notification can be
    // counted before Unadvise below.
    object->Close(OLECLOSE_NOSAVE);
    if (ComPtr<IViewObject> view = std::move(m_view))
        view->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
    // A cookie of zero means that no advise connection was made in Attach.
    if (m_adviseCookie) {
        object->Unadvise(m_adviseCookie);
        m_adviseCookie = 0;
    }
    // Makes the control give up its reference to the site; self keeps the site valid for the
    // resets that follow. The counters and recorded lists are kept, so they can still be read
    // after Close.
    object->SetClientSite(nullptr);
    m_inPlaceObject.Reset();
    m_activeObject.Reset();
    m_inPlaceActive = false;
    m_uiActive = false;
    return S_OK;
}

HWND ControlSite::ControlWindow() const
{
    if (!m_inPlaceObject)
        return nullptr;
    HWND hWnd = nullptr;
    if (FAILED(m_inPlaceObject->GetWindow(&hWnd)))
        return nullptr;
    return hWnd;
}

HRESULT ControlSite::ApplyRect(const RECT& rect)
{
    // The whole chain is searched, not just the innermost entry, so alternating requests end too.
    // If A is being applied, the control asks for B and then, inside that call, for A again, the
    // second A matches and returns S_OK without another SetObjectRects.
    for (const RECT& pending : m_applying) {
        if (EqualRect(&pending, &rect))
            return S_OK;
    }
    // With 16 different rectangles in progress, the next one is refused before m_rect changes.
    if (m_applying.size() >= kMaxPosRectNesting)
        return E_UNEXPECTED;
    // Kept even when there is no in-place object, so a later GetWindowContext reports it.
    m_rect = rect;
    ComPtr<IOleInPlaceObject> object = m_inPlaceObject;
    if (!object)
        return S_OK;
    // The entry must stay on the stack exactly as long as SetObjectRects runs; a leftover one
    // would make later requests for the same rectangle return without reaching the control.
    m_applying.push_back(rect);
    HRESULT hr = object->SetObjectRects(&rect, &rect);
    m_applying.pop_back();
    return hr;
}

// ---------------------------------------------------------------------------
// IUnknown.

HRESULT ControlSite::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Each cast selects the base whose vtable the caller expects. IUnknown goes through
    // IOleClientSite every time, because COM compares IUnknown pointers to decide whether two
    // interfaces belong to one object.
    IUnknown* found = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
        found = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(riid, IID_IOleInPlaceSite) || IsEqualIID(riid, IID_IOleWindow))
        found = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(riid, IID_IOleControlSite))
        found = static_cast<IOleControlSite*>(this);
    else if (IsEqualIID(riid, IID_IAdviseSink))
        found = static_cast<IAdviseSink*>(this);
    else if (IsEqualIID(riid, IID_IOleInPlaceFrame) || IsEqualIID(riid, IID_IOleInPlaceUIWindow))
        found = static_cast<IOleInPlaceFrame*>(this);
    if (!found)
        return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
}

ULONG ControlSite::AddRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG ControlSite::Release()
{
    // The acquire-release order makes writes done under other references visible to the thread
    // that deletes. The result is kept in a local because the member is gone after the delete.
    ULONG left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

// ---------------------------------------------------------------------------
// IOleClientSite.

HRESULT ControlSite::SaveObject()
{
    ++m_saveObjectCalls;
    return S_OK;
}

HRESULT ControlSite::GetMoniker(DWORD, DWORD, IMoniker** ppmk)
{
    if (!ppmk)
        return E_POINTER;
    *ppmk = nullptr;
    return E_NOTIMPL;
}

HRESULT ControlSite::GetContainer(IOleContainer** ppContainer)
{
    if (!ppContainer)
        return E_POINTER;
    *ppContainer = nullptr;
    return E_NOINTERFACE;
}

HRESULT ControlSite::ShowObject() { return S_OK; }
HRESULT ControlSite::OnShowWindow(BOOL) { return S_OK; }
HRESULT ControlSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// IOleWindow and IOleInPlaceSite.

HRESULT ControlSite::GetWindow(HWND* phwnd)
{
    if (!phwnd)
        return E_POINTER;
    *phwnd = m_form;
    return m_form ? S_OK : E_FAIL;
}

HRESULT ControlSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT ControlSite::CanInPlaceActivate() { return m_canActivate ? S_OK : S_FALSE; }

HRESULT ControlSite::OnInPlaceActivate()
{
    m_inPlaceActive = true;
    return S_OK;
}

HRESULT ControlSite::OnUIActivate()
{
    m_uiActive = true;
    return S_OK;
}

HRESULT ControlSite::GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
    LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo)
{
    // Both outputs are cleared before the argument check, so a caller that gets E_POINTER finds no
    // stale interface pointer.
    if (ppFrame)
        *ppFrame = nullptr;
    if (ppDoc)
        *ppDoc = nullptr;
    if (!ppFrame || !ppDoc || !lprcPosRect || !lprcClipRect || !lpFrameInfo)
        return E_POINTER;
    // This reference belongs to the caller, which must release the frame. *ppDoc stays null, which
    // tells the control that the document window is the frame window.
    AddRef();
    *ppFrame = static_cast<IOleInPlaceFrame*>(this);
    *lprcPosRect = m_rect;
    *lprcClipRect = m_rect;
    lpFrameInfo->fMDIApp = FALSE;
    lpFrameInfo->hwndFrame = m_form;
    lpFrameInfo->haccel = nullptr;
    lpFrameInfo->cAccelEntries = 0;
    return S_OK;
}

HRESULT ControlSite::Scroll(SIZE) { return E_NOTIMPL; }

HRESULT ControlSite::OnUIDeactivate(BOOL)
{
    m_uiActive = false;
    return S_OK;
}

HRESULT ControlSite::OnInPlaceDeactivate()
{
    m_inPlaceActive = false;
    m_uiActive = false;
    m_activeObject.Reset();
    return S_OK;
}

HRESULT ControlSite::DiscardUndoState() { return E_NOTIMPL; }
HRESULT ControlSite::DeactivateAndUndo() { return Deactivate(); }

HRESULT ControlSite::OnPosRectChange(LPCRECT lprcPosRect)
{
    if (!lprcPosRect)
        return E_POINTER;
    // Counts every non-null request, including those ApplyRect skips or refuses.
    ++m_posRectChanges;
    return ApplyRect(*lprcPosRect);
}

// ---------------------------------------------------------------------------
// IOleControlSite.

HRESULT ControlSite::OnControlInfoChanged()
{
    ++m_controlInfoChanges;
    return S_OK;
}

HRESULT ControlSite::LockInPlaceActive(BOOL) { return S_OK; }

HRESULT ControlSite::GetExtendedControl(IDispatch** ppDisp)
{
    if (!ppDisp)
        return E_POINTER;
    *ppDisp = nullptr;
    return E_NOTIMPL;
}

// The container's coordinates are pixels.
HRESULT ControlSite::TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags)
{
    if (!pPtlHimetric || !pPtfContainer)
        return E_POINTER;
    // If both direction flags are set, this one wins. There are 2540 HIMETRIC units and 96 pixels
    // to the inch, so 1270 units become 48 pixels; fractions survive because POINTF holds floats.
    if (dwFlags & XFORMCOORDS_HIMETRICTOCONTAINER) {
        pPtfContainer->x = static_cast<FLOAT>(pPtlHimetric->x * 96.0 / 2540.0);
        pPtfContainer->y = static_cast<FLOAT>(pPtlHimetric->y * 96.0 / 2540.0);
        return S_OK;
    }
    if (dwFlags & XFORMCOORDS_CONTAINERTOHIMETRIC) {
        // HIMETRIC points are integers, so the result is rounded to the nearest: 1 pixel is 26.46
        // units and becomes 26.
        pPtlHimetric->x = static_cast<LONG>(std::lround(pPtfContainer->x * 2540.0 / 96.0));
        pPtlHimetric->y = static_cast<LONG>(std::lround(pPtfContainer->y * 2540.0 / 96.0));
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT ControlSite::TranslateAccelerator(MSG* pMsg, DWORD grfModifiers)
{
    if (!pMsg)
        return E_POINTER;
    m_accelerators.push_back(AcceleratorRecord { pMsg->message, pMsg->wParam, grfModifiers });
    return S_FALSE;
}

HRESULT ControlSite::OnFocus(BOOL fGotFocus)
{
    // Any nonzero value is stored as TRUE, so entries can be compared directly.
    m_focusChanges.push_back(fGotFocus ? TRUE : FALSE);
    return S_OK;
}

HRESULT ControlSite::ShowPropertyFrame() { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// IAdviseSink.

void ControlSite::OnDataChange(FORMATETC*, STGMEDIUM*) { }
void ControlSite::OnViewChange(DWORD, LONG) { ++m_viewChanges; }
void ControlSite::OnRename(IMoniker*) { }
void ControlSite::OnSave() { ++m_saves; }
void ControlSite::OnClose() { ++m_closes; }

// ---------------------------------------------------------------------------
// IOleInPlaceUIWindow and IOleInPlaceFrame.

HRESULT ControlSite::GetBorder(LPRECT) { return INPLACE_E_NOTOOLSPACE; }
// The site offers no room for tools around the form, so border requests get the same refusal as
// GetBorder.
HRESULT ControlSite::RequestBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }
HRESULT ControlSite::SetBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }

HRESULT ControlSite::SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR)
{
    // A null pointer clears the active object; OnInPlaceDeactivate and Close drop it as well.
    m_activeObject = pActiveObject;
    return S_OK;
}

HRESULT ControlSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
HRESULT ControlSite::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }
HRESULT ControlSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
HRESULT ControlSite::SetStatusText(LPCOLESTR) { return S_OK; }
HRESULT ControlSite::EnableModeless(BOOL) { return S_OK; }
// The frame's version, told apart by its WORD parameter; unlike the IOleControlSite one it records
// nothing.
HRESULT ControlSite::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

} // namespace ce
