// The container side of embedding: a form window and one ControlSite per
// embedded control, with what a container needs to place, move and remove
// the control, and records of what the control told its site.
//
//     ce::FormWindow form;
//     form.Create(nullptr, RECT { 0, 0, 640, 480 }, u"Form", WS_VISIBLE);
//     ce::ComPtr<ce::ControlSite> site;
//     ce::ControlSite::Create(form.m_hWnd, site.Put());
//     site->Attach(control);                    // SetClientSite, advise sinks
//     site->InitNew();                          // IPersistStreamInit::InitNew
//     site->Activate(OLEIVERB_INPLACEACTIVATE, RECT { 10, 10, 210, 40 });
//     site->SetRect(RECT { 10, 50, 310, 80 });  // SetObjectRects
//     site->Deactivate();                       // InPlaceDeactivate
//     site->Close();                            // Close, unadvise, SetClientSite(null)
//
// The site implements IOleClientSite, IOleInPlaceSite (its window is the
// form; it always agrees to in-place activation unless told otherwise),
// IOleControlSite (TranslateAccelerator records the message and answers
// S_FALSE, so the container's own handling goes on), IAdviseSink (counts
// view changes, saves and closes) and a minimal IOleInPlaceFrame.
//
// OnPosRectChange stores the rectangle the control asks for and gives it back
// to the control through SetObjectRects. A request for a rectangle that is
// already being applied further up the same call chain returns at once, so a
// control that corrects its own size converges instead of recursing.
//
// The site and its control refer to each other until Close.
//
// Thread safety: a site is used on the thread that owns its form window.
#pragma once

#include "comlib/ComPtr.h"
#include "comlib/OleIfaces.h"
#include "comlib/Window.h"

#include <atomic>
#include <vector>

namespace ce {

// A plain top-level window that holds embedded controls.
class CEAPI FormWindow : public WindowImpl {
public:
    CE_BEGIN_MSG_MAP(FormWindow)
    CE_END_MSG_MAP()
};

struct AcceleratorRecord {
    UINT message { 0 };
    WPARAM wParam { 0 };
    DWORD modifiers { 0 };
};

class CEAPI ControlSite final : public IOleClientSite,
                                public IOleInPlaceSite,
                                public IOleControlSite,
                                public IAdviseSink,
                                public IOleInPlaceFrame {
public:
    // A new site on the form window, with one reference held by *out.
    static HRESULT Create(HWND form, ControlSite** out);

    // Container operations.
    HRESULT Attach(IUnknown* control);
    HRESULT InitNew();
    HRESULT Activate(LONG verb, const RECT& rect);
    HRESULT SetRect(const RECT& rect);
    HRESULT Deactivate();
    HRESULT Close();

    // The next CanInPlaceActivate answers S_OK (true) or S_FALSE.
    void SetCanInPlaceActivate(bool can) { m_canActivate = can; }

    HWND Form() const { return m_form; }
    // The control's window, or null.
    HWND ControlWindow() const;
    IOleObject* Object() const { return m_object.Get(); }
    const RECT& Rect() const { return m_rect; }
    bool InPlaceActive() const { return m_inPlaceActive; }
    bool UIActive() const { return m_uiActive; }
    IOleInPlaceActiveObject* ActiveObject() const { return m_activeObject.Get(); }
    int ViewChanges() const { return m_viewChanges; }
    int PosRectChanges() const { return m_posRectChanges; }
    int SaveObjectCalls() const { return m_saveObjectCalls; }
    int SaveNotifications() const { return m_saves; }
    int CloseNotifications() const { return m_closes; }
    const std::vector<AcceleratorRecord>& Accelerators() const { return m_accelerators; }
    const std::vector<BOOL>& FocusChanges() const { return m_focusChanges; }

    // IUnknown.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IOleClientSite.
    HRESULT SaveObject() override;
    HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
    HRESULT GetContainer(IOleContainer** ppContainer) override;
    HRESULT ShowObject() override;
    HRESULT OnShowWindow(BOOL fShow) override;
    HRESULT RequestNewObjectLayout() override;

    // IOleWindow.
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL fEnterMode) override;

    // IOleInPlaceSite.
    HRESULT CanInPlaceActivate() override;
    HRESULT OnInPlaceActivate() override;
    HRESULT OnUIActivate() override;
    HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
        LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) override;
    HRESULT Scroll(SIZE scrollExtant) override;
    HRESULT OnUIDeactivate(BOOL fUndoable) override;
    HRESULT OnInPlaceDeactivate() override;
    HRESULT DiscardUndoState() override;
    HRESULT DeactivateAndUndo() override;
    HRESULT OnPosRectChange(LPCRECT lprcPosRect) override;

    // IOleControlSite.
    HRESULT OnControlInfoChanged() override;
    HRESULT LockInPlaceActive(BOOL fLock) override;
    HRESULT GetExtendedControl(IDispatch** ppDisp) override;
    HRESULT TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) override;
    HRESULT TranslateAccelerator(MSG* pMsg, DWORD grfModifiers) override;
    HRESULT OnFocus(BOOL fGotFocus) override;
    HRESULT ShowPropertyFrame() override;

    // IAdviseSink.
    void OnDataChange(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) override;
    void OnViewChange(DWORD dwAspect, LONG lindex) override;
    void OnRename(IMoniker* pmk) override;
    void OnSave() override;
    void OnClose() override;

    // IOleInPlaceUIWindow and IOleInPlaceFrame.
    HRESULT GetBorder(LPRECT lprectBorder) override;
    HRESULT RequestBorderSpace(LPCBORDERWIDTHS pborderwidths) override;
    HRESULT SetBorderSpace(LPCBORDERWIDTHS pborderwidths) override;
    HRESULT SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) override;
    HRESULT InsertMenus(HMENU hmenuShared, LPOLEMENUGROUPWIDTHS lpMenuWidths) override;
    HRESULT SetMenu(HMENU hmenuShared, HOLEMENU holemenu, HWND hwndActiveObject) override;
    HRESULT RemoveMenus(HMENU hmenuShared) override;
    HRESULT SetStatusText(LPCOLESTR pszStatusText) override;
    HRESULT EnableModeless(BOOL fEnable) override;
    HRESULT TranslateAccelerator(LPMSG lpmsg, WORD wID) override;

private:
    explicit ControlSite(HWND form)
        : m_form(form)
    {
    }
    ~ControlSite() = default;

    // Stores the rectangle and gives it to the control, unless the same
    // rectangle is already being given further up the call chain.
    HRESULT ApplyRect(const RECT& rect);

    std::atomic<ULONG> m_refCount { 1 };
    HWND m_form { nullptr };
    RECT m_rect {};
    bool m_canActivate { true };
    bool m_inPlaceActive { false };
    bool m_uiActive { false };
    ComPtr<IOleObject> m_object;
    ComPtr<IOleInPlaceObject> m_inPlaceObject;
    ComPtr<IViewObject> m_view;
    ComPtr<IOleInPlaceActiveObject> m_activeObject;
    DWORD m_adviseCookie { 0 };
    std::vector<RECT> m_applying;
    int m_viewChanges { 0 };
    int m_posRectChanges { 0 };
    int m_saveObjectCalls { 0 };
    int m_saves { 0 };
    int m_closes { 0 };
    int m_controlInfoChanges { 0 };
    std::vector<AcceleratorRecord> m_accelerators;
    std::vector<BOOL> m_focusChanges;
};

} // namespace ce
