// ControlSite: the container's side of one embedded control. One COM object
// answers the client site, the in-place site, the control site, the advise
// sink and the in-place frame, since the host has one frame (the form) and
// no document windows.
//
//     ControlSite* site = nullptr;
//     HRESULT hr = ControlSite::Create(form, clsid, rect, &site, &error);
//     ...
//     site->Destroy();   // deactivate, close, release the control
//     site->Release();
//
// Thread safety: the form thread only.
#pragma once

#include "comlib/OleIfaces.h"

#include <string>
#include <vector>

namespace ce::host {

class ControlSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleControlSite,
                          public IAdviseSink,
                          public IOleInPlaceFrame {
public:
    struct Accelerator {
        WPARAM key { 0 };
        DWORD modifiers { 0 };
    };

    // Creates the control of clsid, gives it this site, initialises it and
    // in-place activates it on the form at rect. On failure *why says which
    // step failed.
    static HRESULT Create(HWND form, REFCLSID clsid, const RECT& rect, ControlSite** out, std::string* why);

    // Deactivates, closes and releases the control. Idempotent.
    void Destroy();
    bool IsAlive() const { return m_control != nullptr; }

    IUnknown* Control() const { return m_control; }
    IOleObject* OleObject() const { return m_oleObject; }
    IOleInPlaceObject* InPlaceObject() const { return m_inPlace; }
    IOleInPlaceActiveObject* ActiveObject() const { return m_activeObject; }
    HWND ControlWindow() const;
    const RECT& PositionRect() const { return m_pos; }
    HRESULT SetRect(const RECT& rect);
    std::vector<Accelerator>& Accelerators() { return m_accelerators; }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IOleClientSite
    HRESULT SaveObject() override { return S_OK; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
    HRESULT GetContainer(IOleContainer** ppContainer) override;
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (of the in-place site and the frame)
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }

    // IOleInPlaceSite
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override;
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
        LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) override;
    HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override;
    HRESULT DiscardUndoState() override { return S_OK; }
    HRESULT DeactivateAndUndo() override { return S_OK; }
    HRESULT OnPosRectChange(LPCRECT lprcPosRect) override;

    // IOleControlSite
    HRESULT OnControlInfoChanged() override { return S_OK; }
    HRESULT LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT GetExtendedControl(IDispatch** ppDisp) override;
    HRESULT TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) override;
    HRESULT TranslateAccelerator(MSG* pMsg, DWORD grfModifiers) override;
    HRESULT OnFocus(BOOL) override { return S_OK; }
    HRESULT ShowPropertyFrame() override { return E_NOTIMPL; }

    // IAdviseSink
    void OnDataChange(FORMATETC*, STGMEDIUM*) override { }
    void OnViewChange(DWORD, LONG) override { }
    void OnRename(IMoniker*) override { }
    void OnSave() override { }
    void OnClose() override { }

    // IOleInPlaceUIWindow / IOleInPlaceFrame
    HRESULT GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT SetBorderSpace(LPCBORDERWIDTHS) override { return OLE_E_INVALIDRECT; }
    HRESULT SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR) override;
    HRESULT InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT RemoveMenus(HMENU) override { return S_OK; }
    HRESULT SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }
    HRESULT TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    ControlSite(HWND form, const RECT& rect);
    ~ControlSite();

    ULONG m_refs { 1 };
    HWND m_form { nullptr };
    RECT m_pos {};
    IUnknown* m_control { nullptr };
    IOleObject* m_oleObject { nullptr };
    IOleInPlaceObject* m_inPlace { nullptr };
    IOleInPlaceActiveObject* m_activeObject { nullptr };
    IViewObject* m_view { nullptr };
    DWORD m_adviseCookie { 0 };
    bool m_inPlaceActive { false };
    bool m_inPositionChange { false };
    std::vector<Accelerator> m_accelerators;
};

// Pixels of the form <-> HIMETRIC (0.01 mm) at 96 pixels per inch.
LONG PixelsToHimetric(LONG pixels);
LONG HimetricToPixels(LONG himetric);

} // namespace ce::host
