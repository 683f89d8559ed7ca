#include "ControlSite.h"

#include "LuaHost.h"

#include "com/Com.h"

#include <cmath>

namespace ce::host {

LONG PixelsToHimetric(LONG pixels)
{
    return static_cast<LONG>(std::lround(pixels * 2540.0 / 96.0));
}

LONG HimetricToPixels(LONG himetric)
{
    return static_cast<LONG>(std::lround(himetric * 96.0 / 2540.0));
}

ControlSite::ControlSite(HWND form, const RECT& rect)
    : m_form(form)
    , m_pos(rect)
{
    ++State().liveSites;
}

ControlSite::~ControlSite()
{
    --State().liveSites;
}

HRESULT ControlSite::Create(HWND form, REFCLSID clsid, const RECT& rect, ControlSite** out, std::string* why)
{
    *out = nullptr;
    auto* site = new ControlSite(form, rect);
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
        reinterpret_cast<void**>(&site->m_control));
    if (FAILED(hr)) {
        *why = "the class could not be created";
        site->m_control = nullptr;
        site->Release();
        return hr;
    }
    auto fail = [&](HRESULT result, const char* step) {
        *why = step;
        site->Destroy();
        site->Release();
        return result;
    };
    hr = site->m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&site->m_oleObject));
    if (FAILED(hr)) {
        site->m_oleObject = nullptr;
        return fail(hr, "the object is not an embeddable control (no IOleObject)");
    }
    IOleClientSite* clientSite = site;
    DWORD misc = 0;
    site->m_oleObject->GetMiscStatus(DVASPECT_CONTENT, &misc);
    bool siteFirst = (misc & OLEMISC_SETCLIENTSITEFIRST) != 0;
    if (siteFirst && FAILED(hr = site->m_oleObject->SetClientSite(clientSite)))
        return fail(hr, "SetClientSite failed");

    IPersistStreamInit* streamInit = nullptr;
    IPersistPropertyBag* bag = nullptr;
    IPersistStorage* storage = nullptr;
    if (SUCCEEDED(site->m_control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&streamInit)))) {
        hr = streamInit->InitNew();
        streamInit->Release();
    } else if (SUCCEEDED(site->m_control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag)))) {
        hr = bag->InitNew();
        bag->Release();
    } else if (SUCCEEDED(site->m_control->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(&storage)))) {
        IStorage* fresh = nullptr;
        hr = CeCreateMemoryStorage(&fresh);
        if (SUCCEEDED(hr)) {
            hr = storage->InitNew(fresh);
            fresh->Release();
        }
        storage->Release();
    }
    if (FAILED(hr))
        return fail(hr, "InitNew failed");
    if (!siteFirst && FAILED(hr = site->m_oleObject->SetClientSite(clientSite)))
        return fail(hr, "SetClientSite failed");
    site->m_oleObject->SetHostNames(u"ctlhost", nullptr);
    if (FAILED(site->m_oleObject->Advise(static_cast<IAdviseSink*>(site), &site->m_adviseCookie)))
        site->m_adviseCookie = 0;
    if (SUCCEEDED(site->m_control->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&site->m_view))))
        site->m_view->SetAdvise(DVASPECT_CONTENT, 0, static_cast<IAdviseSink*>(site));
    else
        site->m_view = nullptr;
    // A control that sizes itself refuses the proposal; the rectangle then
    // follows what it chose.
    SIZEL extent { PixelsToHimetric(rect.right - rect.left), PixelsToHimetric(rect.bottom - rect.top) };
    site->m_oleObject->SetExtent(DVASPECT_CONTENT, &extent);
    RECT pos = rect;
    hr = site->m_oleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, clientSite, 0, form, &pos);
    if (FAILED(hr))
        return fail(hr, "in-place activation (DoVerb) failed");
    if (!site->m_inPlace
        && FAILED(site->m_control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&site->m_inPlace))))
        site->m_inPlace = nullptr;
    *out = site;
    return S_OK;
}

void ControlSite::Destroy()
{
    if (!m_control)
        return;
    AddRef();
    if (m_inPlace && m_inPlaceActive)
        m_inPlace->InPlaceDeactivate();
    if (m_view) {
        m_view->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
        m_view->Release();
        m_view = nullptr;
    }
    if (m_oleObject) {
        if (m_adviseCookie)
            m_oleObject->Unadvise(m_adviseCookie);
        m_adviseCookie = 0;
        m_oleObject->Close(OLECLOSE_NOSAVE);
        m_oleObject->SetClientSite(nullptr);
    }
    if (m_activeObject) {
        m_activeObject->Release();
        m_activeObject = nullptr;
    }
    if (m_inPlace) {
        m_inPlace->Release();
        m_inPlace = nullptr;
    }
    if (m_oleObject) {
        m_oleObject->Release();
        m_oleObject = nullptr;
    }
    IUnknown* control = m_control;
    m_control = nullptr;
    control->Release();
    Release();
}

HWND ControlSite::ControlWindow() const
{
    HWND window = nullptr;
    if (m_inPlace && SUCCEEDED(m_inPlace->GetWindow(&window)))
        return window;
    return nullptr;
}

HRESULT ControlSite::SetRect(const RECT& rect)
{
    if (!m_inPlace)
        return OLE_E_NOT_INPLACEACTIVE;
    m_pos = rect;
    return m_inPlace->SetObjectRects(&rect, &rect);
}

HRESULT ControlSite::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IOleClientSite)
        *ppv = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
        *ppv = static_cast<IOleInPlaceSite*>(this);
    else if (riid == IID_IOleControlSite)
        *ppv = static_cast<IOleControlSite*>(this);
    else if (riid == IID_IAdviseSink)
        *ppv = static_cast<IAdviseSink*>(this);
    else if (riid == IID_IOleInPlaceFrame || riid == IID_IOleInPlaceUIWindow)
        *ppv = static_cast<IOleInPlaceFrame*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG ControlSite::AddRef()
{
    return ++m_refs;
}

ULONG ControlSite::Release()
{
    ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT ControlSite::GetMoniker(DWORD, DWORD, IMoniker** ppmk)
{
    if (ppmk)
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

HRESULT ControlSite::GetWindow(HWND* phwnd)
{
    if (!phwnd)
        return E_POINTER;
    *phwnd = m_form;
    return S_OK;
}

HRESULT ControlSite::OnInPlaceActivate()
{
    m_inPlaceActive = true;
    if (!m_inPlace && m_control
        && FAILED(m_control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&m_inPlace))))
        m_inPlace = nullptr;
    return S_OK;
}

HRESULT ControlSite::OnInPlaceDeactivate()
{
    m_inPlaceActive = false;
    return S_OK;
}

HRESULT ControlSite::GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
    LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo)
{
    if (!ppFrame || !ppDoc || !lprcPosRect || !lprcClipRect)
        return E_POINTER;
    *ppFrame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *ppDoc = nullptr;
    *lprcPosRect = m_pos;
    *lprcClipRect = m_pos;
    if (lpFrameInfo) {
        lpFrameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
        lpFrameInfo->fMDIApp = FALSE;
        lpFrameInfo->hwndFrame = m_form;
        lpFrameInfo->haccel = nullptr;
        lpFrameInfo->cAccelEntries = 0;
    }
    return S_OK;
}

HRESULT ControlSite::OnPosRectChange(LPCRECT lprcPosRect)
{
    if (!lprcPosRect)
        return E_POINTER;
    m_pos = *lprcPosRect;
    // The container grants what the control asks for.
    if (m_inPlace && !m_inPositionChange) {
        m_inPositionChange = true;
        m_inPlace->SetObjectRects(lprcPosRect, lprcPosRect);
        m_inPositionChange = false;
    }
    return S_OK;
}

HRESULT ControlSite::GetExtendedControl(IDispatch** ppDisp)
{
    if (!ppDisp)
        return E_POINTER;
    *ppDisp = nullptr;
    return E_NOTIMPL;
}

HRESULT ControlSite::TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags)
{
    if (!pPtlHimetric || !pPtfContainer)
        return E_POINTER;
    if (dwFlags & XFORMCOORDS_HIMETRICTOCONTAINER) {
        pPtfContainer->x = static_cast<FLOAT>(pPtlHimetric->x * 96.0 / 2540.0);
        pPtfContainer->y = static_cast<FLOAT>(pPtlHimetric->y * 96.0 / 2540.0);
        return S_OK;
    }
    if (dwFlags & XFORMCOORDS_CONTAINERTOHIMETRIC) {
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
    m_accelerators.push_back(Accelerator { pMsg->wParam, grfModifiers });
    return S_FALSE;
}

HRESULT ControlSite::SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR)
{
    if (pActiveObject)
        pActiveObject->AddRef();
    if (m_activeObject)
        m_activeObject->Release();
    m_activeObject = pActiveObject;
    return S_OK;
}

} // namespace ce::host
