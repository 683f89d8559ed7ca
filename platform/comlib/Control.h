// Control<T>: the base of a windowed ActiveX control. It is the control's
// object root and its window (with a message map), and implements the
// embedding interfaces: IOleObject, IOleInPlaceObjectWindowless,
// IOleInPlaceActiveObject, IViewObjectEx, IOleControl and persistence
// through the control's property map (IPersistStreamInit,
// IPersistPropertyBag, IPersistStorage).
//
//     class Gauge : public ce::Control<Gauge>, public ce::DispatchImpl<IGauge, &kIGauge> {
//     public:
//         static constexpr ce::InterfaceEntry kInterfaces[] = {
//             ce::InterfaceEntryFor<Gauge, IGauge>(IID_IGauge),
//             ce::InterfaceEntryFor<Gauge, IDispatch, IGauge>(IID_IDispatch),
//             CE_CONTROL_INTERFACE_ENTRIES(Gauge),
//         };
//         static constexpr ce::PropertyEntry kProperties[] = { { u"Level", 1, VT_I4 } };
//         static const CLSID& ClassId() { return CLSID_Gauge; }
//
//         CE_BEGIN_MSG_MAP(Gauge)
//             CE_CHAIN_MSG_MAP(ce::Control<Gauge>)
//             CE_MESSAGE_HANDLER(WM_CREATE, OnCreate)
//         CE_END_MSG_MAP()
//
//         HRESULT put_Level(LONG v) override { m_level = v; SetDirty(true); FireViewChange(); return S_OK; }
//     };
//
// What the class provides: ClassId(); optionally kProperties (the
// persisted properties, read and written through the class's IDispatch),
// kMiscStatus and kViewStatus to replace the defaults below, OnDraw, and
// overrides of SetObjectRects, SetExtent or TranslateAccelerator. A class
// with a FinalRelease of its own calls Control<T>::FinalRelease from it.
//
// Activation: DoVerb with OLEIVERB_PRIMARY, OLEIVERB_SHOW,
// OLEIVERB_INPLACEACTIVATE or OLEIVERB_UIACTIVATE asks the client site's
// IOleInPlaceSite (CanInPlaceActivate, OnInPlaceActivate, GetWindow,
// GetWindowContext), makes the control window as a child of the site's
// window at the position rectangle (the one DoVerb is given, else the
// window context's) and shows it; OLEIVERB_UIACTIVATE also UI-activates
// (OnUIActivate, SetActiveObject on the frame and document, focus).
// InPlaceDeactivate destroys the window and tells the site. The window is
// always the control's own: there is no windowless activation.
//
// Sizes: m_rcPos is the position in the container in pixels; m_sizeExtent is
// the extent in HIMETRIC (0.01 mm), converted at the platform's 96 DPI with
// rounding to the nearest unit (HimetricToPixels, PixelsToHimetric). With
// m_bAutoSize the container cannot change the size: SetExtent fails with
// E_FAIL, and SetObjectRects keeps the size of the extent and tells the site
// the corrected rectangle through OnPosRectChange.
//
// Dirty flag: the control's setters call SetDirty(true) when a persisted
// property changes; IsDirty answers S_OK while it is set, S_FALSE when not.
// InitNew, a successful Load and a Save with fClearDirty (a storage Save
// always) clear it. A failed Load leaves both the properties and the flag
// as they were.
//
// Final release destroys a window that still exists (after telling the
// site that in-place activation ended) and lets go of the sites and sinks.
//
// Thread safety: the control lives on the thread that owns its window; the
// embedding calls come from that thread. m_hWnd may be read from any thread.
#pragma once

#include "comlib/ComPtr.h"
#include "comlib/ObjectRoot.h"
#include "comlib/OleIfaces.h"
#include "comlib/PropertyMap.h"
#include "comlib/Window.h"

#include <utility>
#include <vector>

namespace ce {

// HIMETRIC <-> pixels at 96 DPI, rounded to the nearest unit (halves away
// from zero).
constexpr LONG HimetricToPixels(LONG himetric)
{
    LONGLONG n = static_cast<LONGLONG>(himetric) * 96;
    return static_cast<LONG>(n >= 0 ? (n + 1270) / 2540 : -((-n + 1270) / 2540));
}
constexpr LONG PixelsToHimetric(LONG pixels)
{
    LONGLONG n = static_cast<LONGLONG>(pixels) * 2540;
    return static_cast<LONG>(n >= 0 ? (n + 48) / 96 : -((-n + 48) / 96));
}

// What OnDraw is asked to draw: from WM_PAINT (the window's client area)
// or from IViewObject::Draw (the container's bounds and device context).
struct DrawInfo {
    DWORD aspect { DVASPECT_CONTENT };
    LONG index { -1 };
    HDC hdcDraw { nullptr };
    HDC hdcTarget { nullptr };
    RECT bounds {};
    bool fromPaint { false };
};

// The OLE advise sinks of an object (IOleObject::Advise). Cookies are slot
// numbers + 1; a slot is reused after Unadvise.
class CEAPI OleAdviseList {
public:
    OleAdviseList() = default;
    OleAdviseList(const OleAdviseList&) = delete;
    OleAdviseList& operator=(const OleAdviseList&) = delete;
    ~OleAdviseList() { Clear(); }

    // E_INVALIDARG for a null sink, E_POINTER for a null cookie.
    HRESULT Advise(IAdviseSink* sink, DWORD* cookie);
    // OLE_E_NOCONNECTION for a cookie that names no sink.
    HRESULT Unadvise(DWORD cookie);
    void SendOnClose();
    void SendOnSave();
    void Clear();
    size_t Count() const;

private:
    std::vector<IAdviseSink*> m_sinks;
};

template <class T>
class Control : public ComObjectRoot,
                public WindowImpl,
                public IOleObject,
                public IOleInPlaceObjectWindowless,
                public IOleInPlaceActiveObject,
                public IViewObjectEx,
                public IOleControl,
                public IPersistStreamInit,
                public IPersistPropertyBag,
                public IPersistStorage {
public:
    // Defaults a class replaces by declaring its own.
    static constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT
        | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
    static constexpr DWORD kViewStatus = VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_OPAQUE;

    CE_BEGIN_MSG_MAP(Control)
        CE_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        CE_MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        CE_MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    CE_END_MSG_MAP()

    // The drawing hook of WM_PAINT and IViewObject::Draw. Draws nothing.
    virtual HRESULT OnDraw(DrawInfo&) { return S_OK; }

    void SetDirty(bool dirty) { m_bRequiresSave = dirty; }
    bool GetDirty() const { return m_bRequiresSave; }

    // Asks for a redraw: the window is invalidated while the control is in
    // place active, otherwise the view advise sink hears OnViewChange.
    void FireViewChange()
    {
        HWND hWnd = m_hWnd.load();
        if (m_bInPlaceActive && hWnd) {
            InvalidateRect(hWnd, nullptr, TRUE);
            return;
        }
        SendViewChange();
    }
    // Tells the view advise sink (if any) that the content changed.
    void SendViewChange()
    {
        ComPtr<IAdviseSink> sink = m_spAdviseSink;
        if (!sink)
            return;
        if (m_dwViewAdvf & ADVF_ONLYONCE)
            m_spAdviseSink.Reset();
        sink->OnViewChange(DVASPECT_CONTENT, -1);
    }

    // In-place activation as DoVerb does it; UI activation for
    // OLEIVERB_UIACTIVATE.
    HRESULT InPlaceActivate(LONG verb, LPCRECT posRect = nullptr, IOleClientSite* activeSite = nullptr,
        HWND parentHint = nullptr)
    {
        ComPtr<IUnknown> self(ControlUnknown());
        ComPtr<IOleClientSite> clientSite = m_spClientSite ? m_spClientSite : ComPtr<IOleClientSite>(activeSite);
        if (!clientSite)
            return E_UNEXPECTED;
        if (!m_bInPlaceActive) {
            ComPtr<IOleInPlaceSite> site;
            HRESULT hr = clientSite.As(IID_IOleInPlaceSite, site);
            if (FAILED(hr))
                return hr;
            if (site->CanInPlaceActivate() != S_OK)
                return E_FAIL;
            hr = site->OnInPlaceActivate();
            if (FAILED(hr))
                return hr;
            m_spInPlaceSite = site;
            m_bInPlaceActive = true;
        }
        ComPtr<IOleInPlaceSite> site = m_spInPlaceSite;
        if (!site)
            return E_UNEXPECTED;
        HWND parent = nullptr;
        if (FAILED(site->GetWindow(&parent)) || !parent)
            parent = parentHint;
        RECT rcPos = m_rcPos;
        RECT rcClip = m_rcPos;
        OLEINPLACEFRAMEINFO frameInfo {};
        frameInfo.cb = sizeof frameInfo;
        ComPtr<IOleInPlaceFrame> frame;
        ComPtr<IOleInPlaceUIWindow> document;
        if (FAILED(site->GetWindowContext(frame.Put(), document.Put(), &rcPos, &rcClip, &frameInfo))) {
            rcPos = m_rcPos;
            rcClip = m_rcPos;
        }
        if (posRect) {
            rcPos = *posRect;
            rcClip = *posRect;
        }
        m_spInPlaceFrame = frame;
        m_spInPlaceUIWindow = document;
        if (!m_hWnd.load()) {
            m_rcPos = rcPos;
            if (!parent || !Create(parent, rcPos, nullptr, WS_CHILD)) {
                m_bInPlaceActive = false;
                m_spInPlaceFrame.Reset();
                m_spInPlaceUIWindow.Reset();
                ComPtr<IOleInPlaceSite> leaving = std::move(m_spInPlaceSite);
                if (leaving)
                    leaving->OnInPlaceDeactivate();
                return E_FAIL;
            }
        }
        SetObjectRects(&rcPos, &rcClip);
        HWND hWnd = m_hWnd.load();
        if (hWnd)
            ShowWindow(hWnd, SW_SHOW);
        if (verb == OLEIVERB_UIACTIVATE && hWnd) {
            if (!m_bUIActive) {
                m_bUIActive = true;
                site->OnUIActivate();
                auto* active = static_cast<IOleInPlaceActiveObject*>(this);
                if (m_spInPlaceFrame)
                    m_spInPlaceFrame->SetActiveObject(active, nullptr);
                if (m_spInPlaceUIWindow)
                    m_spInPlaceUIWindow->SetActiveObject(active, nullptr);
            }
            if (GetFocus() != hWnd)
                SetFocus(hWnd);
        }
        clientSite->ShowObject();
        return S_OK;
    }

    // Called by ComObject<T> before the object is deleted.
    void FinalRelease()
    {
        m_spAdviseSink.Reset();
        if (m_bInPlaceActive)
            InPlaceDeactivate();
        if (m_hWnd.load())
            WindowImpl::DestroyWindow();
        m_oleAdvise.Clear();
        m_spClientSite.Reset();
    }

    // IOleObject.
    HRESULT SetClientSite(IOleClientSite* pClientSite) override
    {
        m_spClientSite = pClientSite;
        return S_OK;
    }
    HRESULT GetClientSite(IOleClientSite** ppClientSite) override { return m_spClientSite.CopyTo(ppClientSite); }
    HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT Close(DWORD dwSaveOption) override
    {
        ComPtr<IUnknown> self(ControlUnknown());
        if (dwSaveOption != OLECLOSE_NOSAVE && m_bRequiresSave && m_spClientSite)
            m_spClientSite->SaveObject();
        InPlaceDeactivate();
        m_oleAdvise.SendOnClose();
        return S_OK;
    }
    HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override
    {
        if (ppmk)
            *ppmk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT GetClipboardData(DWORD, IDataObject** ppDataObject) override
    {
        if (ppDataObject)
            *ppDataObject = nullptr;
        return E_NOTIMPL;
    }
    HRESULT DoVerb(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG, HWND hwndParent,
        LPCRECT lprcPosRect) override
    {
        switch (iVerb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            return InPlaceActivate(iVerb, lprcPosRect, pActiveSite, hwndParent);
        case OLEIVERB_HIDE: {
            UIDeactivate();
            HWND hWnd = m_hWnd.load();
            if (hWnd)
                ShowWindow(hWnd, SW_HIDE);
            return S_OK;
        }
        case OLEIVERB_DISCARDUNDOSTATE:
            return S_OK;
        default:
            break;
        }
        if (iVerb < 0)
            return E_NOTIMPL;
        // An unknown positive verb runs the primary one.
        HRESULT hr = InPlaceActivate(OLEIVERB_PRIMARY, lprcPosRect, pActiveSite, hwndParent);
        return SUCCEEDED(hr) ? OLEOBJ_S_INVALIDVERB : hr;
    }
    HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override
    {
        if (ppEnumOleVerb)
            *ppEnumOleVerb = nullptr;
        return E_NOTIMPL;
    }
    HRESULT Update() override { return S_OK; }
    HRESULT IsUpToDate() override { return S_OK; }
    HRESULT GetUserClassID(CLSID* pClsid) override
    {
        if (!pClsid)
            return E_POINTER;
        *pClsid = T::ClassId();
        return S_OK;
    }
    HRESULT GetUserType(DWORD, LPOLESTR* pszUserType) override
    {
        if (pszUserType)
            *pszUserType = nullptr;
        return OLE_S_USEREG;
    }
    HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override
    {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!psizel)
            return E_POINTER;
        if (m_bAutoSize)
            return E_FAIL;
        m_sizeExtent = *psizel;
        return S_OK;
    }
    HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override
    {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!psizel)
            return E_POINTER;
        *psizel = m_sizeExtent;
        return S_OK;
    }
    HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override
    {
        return m_oleAdvise.Advise(pAdvSink, pdwConnection);
    }
    HRESULT Unadvise(DWORD dwConnection) override { return m_oleAdvise.Unadvise(dwConnection); }
    HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) override
    {
        if (ppenumAdvise)
            *ppenumAdvise = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetMiscStatus(DWORD, DWORD* pdwStatus) override
    {
        if (!pdwStatus)
            return E_POINTER;
        *pdwStatus = T::kMiscStatus;
        return S_OK;
    }
    HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // IOleWindow.
    HRESULT GetWindow(HWND* phwnd) override
    {
        if (!phwnd)
            return E_POINTER;
        *phwnd = m_hWnd.load();
        return *phwnd ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceObject.
    HRESULT InPlaceDeactivate() override
    {
        if (!m_bInPlaceActive)
            return S_OK;
        ComPtr<IUnknown> self(ControlUnknown());
        UIDeactivate();
        m_bInPlaceActive = false;
        if (m_hWnd.load())
            WindowImpl::DestroyWindow();
        m_spInPlaceFrame.Reset();
        m_spInPlaceUIWindow.Reset();
        ComPtr<IOleInPlaceSite> site = std::move(m_spInPlaceSite);
        if (site)
            site->OnInPlaceDeactivate();
        return S_OK;
    }
    HRESULT UIDeactivate() override
    {
        if (!m_bUIActive)
            return S_OK;
        ComPtr<IUnknown> self(ControlUnknown());
        m_bUIActive = false;
        if (ComPtr<IOleInPlaceFrame> frame = m_spInPlaceFrame)
            frame->SetActiveObject(nullptr, nullptr);
        if (ComPtr<IOleInPlaceUIWindow> document = m_spInPlaceUIWindow)
            document->SetActiveObject(nullptr, nullptr);
        if (ComPtr<IOleInPlaceSite> site = m_spInPlaceSite)
            site->OnUIDeactivate(FALSE);
        return S_OK;
    }
    // Stores the position and moves the window there. The clip rectangle is
    // not applied: windows of this platform do not clip to their container.
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT) override
    {
        if (!lprcPosRect)
            return E_POINTER;
        RECT rect = *lprcPosRect;
        if (m_bAutoSize) {
            rect.right = rect.left + HimetricToPixels(m_sizeExtent.cx);
            rect.bottom = rect.top + HimetricToPixels(m_sizeExtent.cy);
        }
        bool corrected = !EqualRect(&rect, lprcPosRect);
        m_rcPos = rect;
        if (HWND hWnd = m_hWnd.load())
            SetWindowPos(hWnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                SWP_NOZORDER | SWP_NOACTIVATE);
        if (corrected) {
            if (ComPtr<IOleInPlaceSite> site = m_spInPlaceSite)
                site->OnPosRectChange(&rect);
        }
        return S_OK;
    }
    HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }

    // IOleInPlaceObjectWindowless: the message goes through the control's
    // message map; S_FALSE when the map does not take it.
    HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) override
    {
        if (!plResult)
            return E_POINTER;
        *plResult = 0;
        return ProcessWindowMessage(m_hWnd.load(), msg, wParam, lParam, *plResult, 0) ? S_OK : S_FALSE;
    }
    HRESULT GetDropTarget(IDropTarget** ppDropTarget) override
    {
        if (!ppDropTarget)
            return E_POINTER;
        *ppDropTarget = nullptr;
        return E_NOTIMPL;
    }

    // IOleInPlaceActiveObject.
    HRESULT TranslateAccelerator(LPMSG) override { return S_FALSE; }
    HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }

    // IViewObject, IViewObject2, IViewObjectEx.
    HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void*, DVTARGETDEVICE*, HDC hdcTargetDev, HDC hdcDraw,
        LPCRECTL lprcBounds, LPCRECTL, CE_DRAW_CONTINUE, ULONG_PTR) override
    {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        DrawInfo info;
        info.aspect = dwDrawAspect;
        info.index = lindex;
        info.hdcDraw = hdcDraw;
        info.hdcTarget = hdcTargetDev;
        if (lprcBounds)
            info.bounds = *lprcBounds;
        else if (m_bInPlaceActive)
            info.bounds = m_rcPos;
        else
            return E_INVALIDARG;
        return OnDraw(info);
    }
    HRESULT GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) override
    {
        if (ppColorSet)
            *ppColorSet = nullptr;
        return E_NOTIMPL;
    }
    HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
    HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override
    {
        m_spAdviseSink = pAdvSink;
        m_dwViewAspects = aspects;
        m_dwViewAdvf = advf;
        if (pAdvSink && (advf & ADVF_PRIMEFIRST))
            SendViewChange();
        return S_OK;
    }
    HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override
    {
        if (pAspects)
            *pAspects = m_dwViewAspects;
        if (pAdvf)
            *pAdvf = m_dwViewAdvf;
        if (ppAdvSink)
            return m_spAdviseSink.CopyTo(ppAdvSink);
        return S_OK;
    }
    HRESULT GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) override
    {
        return GetExtent(dwDrawAspect, lpsizel);
    }
    HRESULT GetRect(DWORD dwAspect, LPRECTL pRect) override
    {
        if (dwAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!pRect)
            return E_POINTER;
        *pRect = RECT { 0, 0, m_sizeExtent.cx, m_sizeExtent.cy };
        return S_OK;
    }
    HRESULT GetViewStatus(DWORD* pdwStatus) override
    {
        if (!pdwStatus)
            return E_POINTER;
        *pdwStatus = T::kViewStatus;
        return S_OK;
    }
    HRESULT QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG, DWORD* pHitResult) override
    {
        if (dwAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!pRectBounds || !pHitResult)
            return E_POINTER;
        *pHitResult = PtInRect(pRectBounds, ptlLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    HRESULT QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG, DWORD* pHitResult) override
    {
        if (dwAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!pRectBounds || !pRectLoc || !pHitResult)
            return E_POINTER;
        RECT overlap;
        *pHitResult = IntersectRect(&overlap, pRectBounds, pRectLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    HRESULT GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*, LPSIZEL) override
    {
        return E_NOTIMPL;
    }

    // IOleControl.
    HRESULT GetControlInfo(CONTROLINFO* pCI) override
    {
        if (!pCI)
            return E_POINTER;
        pCI->hAccel = nullptr;
        pCI->cAccel = 0;
        pCI->dwFlags = 0;
        return S_OK;
    }
    HRESULT OnMnemonic(MSG*) override { return S_OK; }
    HRESULT OnAmbientPropertyChange(DISPID) override { return S_OK; }
    HRESULT FreezeEvents(BOOL bFreeze) override
    {
        if (bFreeze)
            ++m_nFreezeEvents;
        else if (m_nFreezeEvents > 0)
            --m_nFreezeEvents;
        return S_OK;
    }

    // IPersist and the three persistence interfaces.
    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (!pClassID)
            return E_POINTER;
        *pClassID = T::ClassId();
        return S_OK;
    }
    HRESULT IsDirty() override { return m_bRequiresSave ? S_OK : S_FALSE; }
    HRESULT InitNew() override
    {
        m_bRequiresSave = false;
        return S_OK;
    }
    HRESULT Load(IStream* pStm) override
    {
        return LoadWith([&](IDispatch* d) { return LoadPropertiesFromStream(d, Properties(), pStm); });
    }
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override
    {
        return SaveWith(fClearDirty, [&](IDispatch* d) { return SavePropertiesToStream(d, Properties(), pStm); });
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) override
    {
        return WithDispatch([&](IDispatch* d) { return PropertiesSizeMax(d, Properties(), pCbSize); });
    }
    HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override
    {
        return LoadWith(
            [&](IDispatch* d) { return LoadPropertiesFromBag(d, Properties(), pPropBag, pErrorLog); });
    }
    HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL) override
    {
        return SaveWith(fClearDirty, [&](IDispatch* d) { return SavePropertiesToBag(d, Properties(), pPropBag); });
    }
    HRESULT InitNew(IStorage* pStg) override
    {
        if (!pStg)
            return E_POINTER;
        return InitNew();
    }
    HRESULT Load(IStorage* pStg) override
    {
        return LoadWith([&](IDispatch* d) { return LoadPropertiesFromStorage(d, Properties(), pStg); });
    }
    HRESULT Save(IStorage* pStgSave, BOOL) override
    {
        return SaveWith(TRUE, [&](IDispatch* d) { return SavePropertiesToStorage(d, Properties(), pStgSave); });
    }
    HRESULT SaveCompleted(IStorage*) override { return S_OK; }
    HRESULT HandsOffStorage() override { return S_OK; }

    static PropertyList Properties()
    {
        if constexpr (requires { T::kProperties; })
            return PropertyList(T::kProperties);
        else
            return {};
    }

    RECT m_rcPos { 0, 0, HimetricToPixels(5080), HimetricToPixels(5080) };
    SIZE m_sizeExtent { 5080, 5080 };
    bool m_bWindowOnly { false };
    bool m_bAutoSize { false };
    bool m_bInPlaceActive { false };
    bool m_bUIActive { false };
    bool m_bRequiresSave { false };
    LONG m_nFreezeEvents { 0 };
    ComPtr<IOleClientSite> m_spClientSite;
    ComPtr<IOleInPlaceSite> m_spInPlaceSite;
    ComPtr<IOleInPlaceFrame> m_spInPlaceFrame;
    ComPtr<IOleInPlaceUIWindow> m_spInPlaceUIWindow;
    ComPtr<IAdviseSink> m_spAdviseSink;
    DWORD m_dwViewAspects { 0 };
    DWORD m_dwViewAdvf { 0 };
    OleAdviseList m_oleAdvise;

protected:
    Control() = default;

    IUnknown* ControlUnknown() { return GetUnknown(); }

    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&)
    {
        HWND hWnd = m_hWnd.load();
        PAINTSTRUCT ps {};
        HDC dc = BeginPaint(hWnd, &ps);
        DrawInfo info;
        info.hdcDraw = dc;
        info.fromPaint = true;
        GetClientRect(hWnd, &info.bounds);
        OnDraw(info);
        EndPaint(hWnd, &ps);
        return 0;
    }
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        NotifyFocus(TRUE);
        handled = FALSE;
        return 0;
    }
    LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        NotifyFocus(FALSE);
        handled = FALSE;
        return 0;
    }

private:
    void NotifyFocus(BOOL gotFocus)
    {
        ComPtr<IOleControlSite> controlSite;
        if (SUCCEEDED(m_spClientSite.As(IID_IOleControlSite, controlSite)))
            controlSite->OnFocus(gotFocus);
    }

    template <class F>
    HRESULT WithDispatch(F&& f)
    {
        IUnknown* unknown = ControlUnknown();
        if (!unknown)
            return E_UNEXPECTED;
        ComPtr<IDispatch> dispatch;
        HRESULT hr = unknown->QueryInterface(IID_IDispatch, dispatch.PutVoid());
        if (FAILED(hr))
            return hr;
        return f(dispatch.Get());
    }
    template <class F>
    HRESULT LoadWith(F&& f)
    {
        bool wasDirty = m_bRequiresSave;
        HRESULT hr = WithDispatch(std::forward<F>(f));
        // The setters mark the control dirty; a load that succeeded leaves
        // it clean, one that failed leaves the flag as it found it.
        m_bRequiresSave = FAILED(hr) ? wasDirty : false;
        return hr;
    }
    template <class F>
    HRESULT SaveWith(BOOL clearDirty, F&& f)
    {
        HRESULT hr = WithDispatch(std::forward<F>(f));
        if (FAILED(hr))
            return hr;
        if (clearDirty)
            m_bRequiresSave = false;
        m_oleAdvise.SendOnSave();
        return hr;
    }
};

} // namespace ce

// The interface map entries of Control<T>, for the class's kInterfaces
// (after its own interfaces, which give its identity).
#define CE_CONTROL_INTERFACE_ENTRIES(T)                                                                      \
    ce::InterfaceEntryFor<T, IOleObject>(IID_IOleObject),                                                    \
        ce::InterfaceEntryFor<T, IOleInPlaceObjectWindowless>(IID_IOleInPlaceObjectWindowless),              \
        ce::InterfaceEntryFor<T, IOleInPlaceObject, IOleInPlaceObjectWindowless>(IID_IOleInPlaceObject),     \
        ce::InterfaceEntryFor<T, IOleWindow, IOleInPlaceObjectWindowless>(IID_IOleWindow),                   \
        ce::InterfaceEntryFor<T, IOleInPlaceActiveObject>(IID_IOleInPlaceActiveObject),                      \
        ce::InterfaceEntryFor<T, IViewObjectEx>(IID_IViewObjectEx),                                          \
        ce::InterfaceEntryFor<T, IViewObject2, IViewObjectEx>(IID_IViewObject2),                             \
        ce::InterfaceEntryFor<T, IViewObject, IViewObjectEx>(IID_IViewObject),                               \
        ce::InterfaceEntryFor<T, IOleControl>(IID_IOleControl),                                              \
        ce::InterfaceEntryFor<T, IPersistStreamInit>(IID_IPersistStreamInit),                                \
        ce::InterfaceEntryFor<T, IPersistPropertyBag>(IID_IPersistPropertyBag),                              \
        ce::InterfaceEntryFor<T, IPersistStorage>(IID_IPersistStorage),                                      \
        ce::InterfaceEntryFor<T, IPersist, IPersistStreamInit>(IID_IPersist)
