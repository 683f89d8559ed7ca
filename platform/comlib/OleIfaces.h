// The OLE embedding interfaces a control and its container speak: the object
// and its client site, in-place activation, the view, the control and its
// site, and advise sinks, in the standard member order with standard IIDs.
//
//     IOleObject* object = ...;
//     object->SetClientSite(site);
//     RECT r { 10, 10, 210, 40 };
//     object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, form, &r);
//
// Interfaces the embedding protocol names but this system never calls
// (monikers, data objects, verb and advise enumerators, drop targets, the
// container) are declared as bare IUnknown-derived structures, so pointers
// to them can cross the interfaces above.
//
// Thread safety: declarations only. The IID constants are immutable.
#pragma once

#include "com/ComIfaces.h"
#include "user/User.h"

// Through these, just IUnknown's methods can be called. They are separate types, so the compiler
// still rejects a moniker passed where a data object is expected.
struct IMoniker : IUnknown { };
struct IDataObject : IUnknown { };
struct IEnumOLEVERB : IUnknown { };
struct IEnumSTATDATA : IUnknown { };
struct IDropTarget : IUnknown { };
struct IOleContainer : IUnknown { };
struct IBindCtx : IUnknown { };

// Declared ahead because the interfaces refer to each other: IOleInPlaceActiveObject::ResizeBorder
// takes an IOleInPlaceUIWindow, whose SetActiveObject takes an IOleInPlaceActiveObject.
struct IOleClientSite;
struct IOleInPlaceActiveObject;
struct IOleInPlaceFrame;
struct IOleInPlaceUIWindow;

CE_DECLARE_GUID(IID_IOleObject);
CE_DECLARE_GUID(IID_IOleClientSite);
CE_DECLARE_GUID(IID_IOleWindow);
CE_DECLARE_GUID(IID_IOleInPlaceObject);
CE_DECLARE_GUID(IID_IOleInPlaceObjectWindowless);
CE_DECLARE_GUID(IID_IOleInPlaceActiveObject);
CE_DECLARE_GUID(IID_IOleInPlaceUIWindow);
CE_DECLARE_GUID(IID_IOleInPlaceFrame);
CE_DECLARE_GUID(IID_IOleInPlaceSite);
CE_DECLARE_GUID(IID_IOleInPlaceSiteEx);
CE_DECLARE_GUID(IID_IOleControl);
CE_DECLARE_GUID(IID_IOleControlSite);
CE_DECLARE_GUID(IID_IViewObject);
CE_DECLARE_GUID(IID_IViewObject2);
CE_DECLARE_GUID(IID_IViewObjectEx);
CE_DECLARE_GUID(IID_IAdviseSink);
CE_DECLARE_GUID(IID_IOleContainer);
CE_DECLARE_GUID(IID_IDataObject);
CE_DECLARE_GUID(IID_IMoniker);
CE_DECLARE_GUID(IID_IEnumOLEVERB);
CE_DECLARE_GUID(IID_IEnumSTATDATA);
CE_DECLARE_GUID(IID_IDropTarget);

// ---------------------------------------------------------------------------
// Constants.

#define OLEIVERB_PRIMARY 0L
// Negative numbers are the predefined verbs; an object's own verbs count upward from 0, so the two
// ranges cannot collide.
#define OLEIVERB_SHOW (-1L)
#define OLEIVERB_OPEN (-2L)
#define OLEIVERB_HIDE (-3L)
#define OLEIVERB_UIACTIVATE (-4L)
#define OLEIVERB_INPLACEACTIVATE (-5L)
#define OLEIVERB_DISCARDUNDOSTATE (-6L)

// Single bits that GetMiscStatus combines: an object that is both inside-out and activated when
// visible reports 0x80 | 0x100 = 0x180. Test them with a mask, not by equality.
#define OLEMISC_RECOMPOSEONRESIZE 0x00000001u
#define OLEMISC_ONLYICONIC 0x00000002u
#define OLEMISC_INSERTNOTREPLACE 0x00000004u
#define OLEMISC_STATIC 0x00000008u
#define OLEMISC_CANTLINKINSIDE 0x00000010u
#define OLEMISC_CANLINKBYOLE1 0x00000020u
#define OLEMISC_ISLINKOBJECT 0x00000040u
#define OLEMISC_INSIDEOUT 0x00000080u
#define OLEMISC_ACTIVATEWHENVISIBLE 0x00000100u
#define OLEMISC_RENDERINGISDEVICEINDEPENDENT 0x00000200u
#define OLEMISC_INVISIBLEATRUNTIME 0x00000400u
#define OLEMISC_ALWAYSRUN 0x00000800u
#define OLEMISC_ACTSLIKEBUTTON 0x00001000u
#define OLEMISC_ACTSLIKELABEL 0x00002000u
#define OLEMISC_NOUIACTIVATE 0x00004000u
#define OLEMISC_ALIGNABLE 0x00008000u
#define OLEMISC_SIMPLEFRAME 0x00010000u
// Asks the container to call SetClientSite before it loads the object's state, so the object can
// read ambient properties while loading.
#define OLEMISC_SETCLIENTSITEFIRST 0x00020000u
#define OLEMISC_IMEMODE 0x00040000u
#define OLEMISC_IGNOREACTIVATEWHENVISIBLE 0x00080000u
#define OLEMISC_WANTSTOMENUMERGE 0x00100000u
#define OLEMISC_SUPPORTSMULTILEVELUNDO 0x00200000u

// Alternatives for Close, not bits. Saving if dirty is 0, so a mask test cannot detect it.
#define OLECLOSE_SAVEIFDIRTY 0u
#define OLECLOSE_NOSAVE 1u
#define OLECLOSE_PROMPTSAVE 2u

#define USERCLASSTYPE_FULL 1u
#define USERCLASSTYPE_SHORT 2u
#define USERCLASSTYPE_APPNAME 3u

#define OLEGETMONIKER_ONLYIFTHERE 1u
#define OLEGETMONIKER_FORCEASSIGN 2u
// Compare these by equality: OBJFULL is 3, so a bit test for CONTAINER or OBJREL would match it
// too.
#define OLEWHICHMK_CONTAINER 1u
#define OLEWHICHMK_OBJREL 2u
#define OLEWHICHMK_OBJFULL 3u

// Aspects are bits, so SetAdvise can watch several at once: content and icon together are 1 | 4 =
// 5. A Draw call names a single one.
#define DVASPECT_CONTENT 1u
#define DVASPECT_THUMBNAIL 2u
#define DVASPECT_ICON 4u
#define DVASPECT_DOCPRINT 8u

// Flags that combine: PRIMEFIRST | ONLYONCE is 6, which asks for one immediate notification and
// then ends the connection.
#define ADVF_NODATA 1u
#define ADVF_PRIMEFIRST 2u
#define ADVF_ONLYONCE 4u

#define VIEWSTATUS_OPAQUE 1u
#define VIEWSTATUS_SOLIDBKGND 2u
#define VIEWSTATUS_DVASPECTOPAQUE 4u
#define VIEWSTATUS_DVASPECTTRANSPARENT 8u
#define VIEWSTATUS_SURFACE 16u
#define VIEWSTATUS_3DSURFACE 32u

// Ordered from miss to hit. A test for nonzero would also accept TRANSPARENT, a point inside the
// bounds where the object draws nothing.
#define HITRESULT_OUTSIDE 0u
#define HITRESULT_TRANSPARENT 1u
#define HITRESULT_CLOSE 2u
#define HITRESULT_HIT 3u

// A call pairs one kind with one direction: 0x1 | 0x4 = 0x5 turns a HIMETRIC position into
// container units. Position and size are kept apart because a position also depends on the
// container's origin.
#define XFORMCOORDS_POSITION 0x1u
#define XFORMCOORDS_SIZE 0x2u
#define XFORMCOORDS_HIMETRICTOCONTAINER 0x4u
#define XFORMCOORDS_CONTAINERTOHIMETRIC 0x8u

#define DVEXTENT_CONTENT 0u
#define DVEXTENT_INTEGRAL 1u

// Bits for the grfModifiers argument of IOleControlSite::TranslateAccelerator; Ctrl+Shift arrives
// as 0x3.
#define KEYMOD_SHIFT 0x1u
#define KEYMOD_CONTROL 0x2u
#define KEYMOD_ALT 0x4u

#ifndef INPLACE_E_NOTOOLSPACE
// The top bit marks failure, so FAILED is true for this code. Its facility is 4, whose codes have
// a meaning set by the interface that returns them.
#define INPLACE_E_NOTOOLSPACE CE_HR(0x800401A1)
#endif
#ifndef INPLACE_E_NOTUNDOABLE
#define INPLACE_E_NOTUNDOABLE CE_HR(0x800401A0)
#endif

// ---------------------------------------------------------------------------
// Structures. Device descriptions, palettes, formats and media are opaque
// here: they only travel as pointers.

typedef struct tagDVTARGETDEVICE DVTARGETDEVICE;
// Incomplete types: code that includes this header can pass their pointers on but cannot read a
// member or take a size.
typedef struct tagLOGPALETTE LOGPALETTE;
typedef struct tagFORMATETC FORMATETC;
typedef struct tagSTGMEDIUM STGMEDIUM;

// An alias and not a new type, so a RECT pointer passes where LPCRECTL is asked for without a
// cast, and overloads cannot tell the two apart.
typedef RECT RECTL;
typedef RECTL* LPRECTL;
typedef const RECTL* LPCRECTL;
typedef POINT POINTL;

// Container units may be fractional, hence floats here against the whole HIMETRIC numbers of
// POINTL.
typedef struct tagPOINTF {
    FLOAT x;
    FLOAT y;
} POINTF;

// The four members are strip widths along the edges, not coordinates: {0, 28, 0, 20} asks for 28
// pixels at the top and 20 at the bottom.
typedef RECT BORDERWIDTHS;
typedef RECT* LPBORDERWIDTHS;
typedef const RECT* LPCBORDERWIDTHS;

typedef struct tagOleMenuGroupWidths {
    // Menu counts for six groups that alternate between the two sides: the container fills entries
    // 0, 2 and 4, the object 1, 3 and 5.
    LONG width[6];
} OLEMENUGROUPWIDTHS, *LPOLEMENUGROUPWIDTHS;
typedef HGLOBAL HOLEMENU;

typedef struct tagOIFI {
    // The caller sets the size before passing the structure to GetWindowContext, which lets the
    // callee know which layout it is filling.
    UINT cb;
    BOOL fMDIApp;
    HWND hwndFrame;
    HACCEL haccel;
    UINT cAccelEntries;
} OLEINPLACEFRAMEINFO, *LPOLEINPLACEFRAMEINFO;

typedef struct tagCONTROLINFO {
    ULONG cb;
    HACCEL hAccel;
    USHORT cAccel;
    DWORD dwFlags;
} CONTROLINFO, *LPCONTROLINFO;

// Values for CONTROLINFO::dwFlags. A control that uses both keys itself reports 3, and its
// container then keeps them from its default and cancel buttons.
#define CTRLINFO_EATS_RETURN 1u
#define CTRLINFO_EATS_ESCAPE 2u

typedef struct tagExtentInfo {
    ULONG cb;
    // Takes a DVEXTENT_ value, which decides how sizelProposed is to be read.
    DWORD dwExtentMode;
    SIZEL sizelProposed;
} DVEXTENTINFO;

// ---------------------------------------------------------------------------
// Advise sinks.

struct IAdviseSink : IUnknown {
    // Notifications return void, so a sink has no way to report failure to the sender. The medium
    // stays the sender's, and a sink that wants to keep the data must copy it.
    virtual void OnDataChange(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) = 0;
    virtual void OnViewChange(DWORD dwAspect, LONG lindex) = 0;
    virtual void OnRename(IMoniker* pmk) = 0;
    virtual void OnSave() = 0;
    virtual void OnClose() = 0;
};

// ---------------------------------------------------------------------------
// The object and its client site.

struct IOleClientSite : IUnknown {
    virtual HRESULT SaveObject() = 0;
    // As with the other interface out-parameters here, the pointer comes back with a reference
    // that the caller must release.
    virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
    virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL fShow) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;
};

struct IOleObject : IUnknown {
    // Null is a valid argument and detaches the object from its site; a container passes it when
    // letting go, which breaks the reference cycle between the two.
    virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;
    virtual HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) = 0;
    virtual HRESULT Close(DWORD dwSaveOption) = 0;
    virtual HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
    virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
    virtual HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) = 0;
    virtual HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) = 0;
    // The rectangle is in client coordinates of hwndParent, so the two arguments must describe the
    // same window.
    virtual HRESULT DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
        LPCRECT lprcPosRect) = 0;
    virtual HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT IsUpToDate() = 0;
    virtual HRESULT GetUserClassID(CLSID* pClsid) = 0;
    // The string is allocated with the COM task allocator, and the caller frees it with
    // CoTaskMemFree.
    virtual HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
    // Sizes are in HIMETRIC, 2540 to the inch: at 96 dots per inch a width of 200 pixels is 200 *
    // 2540 / 96, about 5292.
    virtual HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
    virtual HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
    // The number stored in pdwConnection is the sole handle on the connection, so the caller keeps
    // it for Unadvise.
    virtual HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
    virtual HRESULT Unadvise(DWORD dwConnection) = 0;
    virtual HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
    virtual HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
    virtual HRESULT SetColorScheme(LOGPALETTE* pLogpal) = 0;
};

// ---------------------------------------------------------------------------
// In-place activation.

struct IOleWindow : IUnknown {
    virtual HRESULT GetWindow(HWND* phwnd) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL fEnterMode) = 0;
};

struct IOleInPlaceObject : IOleWindow {
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    // The first rectangle is the object's full position and the second the area it may show in;
    // the visible part is where they overlap. Both are in the parent window's client coordinates.
    virtual HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) = 0;
    virtual HRESULT ReactivateAndUndo() = 0;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
    // S_OK means plResult holds the answer; S_FALSE leaves the message to the container's default
    // handling.
    virtual HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) = 0;
    virtual HRESULT GetDropTarget(IDropTarget** ppDropTarget) = 0;
};

struct IOleInPlaceActiveObject : IOleWindow {
    // S_OK means the key was consumed; S_FALSE passes it on to the caller's own handling.
    virtual HRESULT TranslateAccelerator(LPMSG lpmsg) = 0;
    virtual HRESULT OnFrameWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT OnDocWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) = 0;
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;
};

struct IOleInPlaceUIWindow : IOleWindow {
    virtual HRESULT GetBorder(LPRECT lprectBorder) = 0;
    // Negotiation comes in two steps: this asks whether the space could be given, and
    // SetBorderSpace then claims it.
    virtual HRESULT RequestBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
    virtual HRESULT SetBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
    virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) = 0;
};

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
    // The shared menu is built in order: the frame inserts its groups, the object adds its own,
    // SetMenu shows the result, and RemoveMenus takes the frame's groups out before the menu is
    // destroyed.
    virtual HRESULT InsertMenus(HMENU hmenuShared, LPOLEMENUGROUPWIDTHS lpMenuWidths) = 0;
    virtual HRESULT SetMenu(HMENU hmenuShared, HOLEMENU holemenu, HWND hwndActiveObject) = 0;
    virtual HRESULT RemoveMenus(HMENU hmenuShared) = 0;
    virtual HRESULT SetStatusText(LPCOLESTR pszStatusText) = 0;
    // This and the next method share names with IOleInPlaceActiveObject but stand in the opposite
    // order, and TranslateAccelerator takes a command id as well. The slots are not
    // interchangeable.
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;
    virtual HRESULT TranslateAccelerator(LPMSG lpmsg, WORD wID) = 0;
};

struct IOleInPlaceSite : IOleWindow {
    // Asked before OnInPlaceActivate; S_FALSE is a refusal although SUCCEEDED accepts it, so
    // compare with S_OK.
    virtual HRESULT CanInPlaceActivate() = 0;
    virtual HRESULT OnInPlaceActivate() = 0;
    virtual HRESULT OnUIActivate() = 0;
    // A null document window means that it is the same as the frame window.
    virtual HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
        LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) = 0;
    virtual HRESULT Scroll(SIZE scrollExtant) = 0;
    virtual HRESULT OnUIDeactivate(BOOL fUndoable) = 0;
    virtual HRESULT OnInPlaceDeactivate() = 0;
    virtual HRESULT DiscardUndoState() = 0;
    virtual HRESULT DeactivateAndUndo() = 0;
    // The object asks for a new position here and moves when the site answers with SetObjectRects.
    virtual HRESULT OnPosRectChange(LPCRECT lprcPosRect) = 0;
};

struct IOleInPlaceSiteEx : IOleInPlaceSite {
    virtual HRESULT OnInPlaceActivateEx(BOOL* pfNoRedraw, DWORD dwFlags) = 0;
    virtual HRESULT OnInPlaceDeactivateEx(BOOL fNoRedraw) = 0;
    virtual HRESULT RequestUIActivate() = 0;
};

// ---------------------------------------------------------------------------
// Controls and their sites.

struct IOleControl : IUnknown {
    virtual HRESULT GetControlInfo(CONTROLINFO* pCI) = 0;
    virtual HRESULT OnMnemonic(MSG* pMsg) = 0;
    virtual HRESULT OnAmbientPropertyChange(DISPID dispID) = 0;
    virtual HRESULT FreezeEvents(BOOL bFreeze) = 0;
};

struct IOleControlSite : IUnknown {
    virtual HRESULT OnControlInfoChanged() = 0;
    virtual HRESULT LockInPlaceActive(BOOL fLock) = 0;
    virtual HRESULT GetExtendedControl(IDispatch** ppDisp) = 0;
    // The direction flag decides which pointer is read and which is written, so both must be
    // valid.
    virtual HRESULT TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) = 0;
    virtual HRESULT TranslateAccelerator(MSG* pMsg, DWORD grfModifiers) = 0;
    virtual HRESULT OnFocus(BOOL fGotFocus) = 0;
    virtual HRESULT ShowPropertyFrame() = 0;
};

// ---------------------------------------------------------------------------
// Views.

typedef BOOL (*CE_DRAW_CONTINUE)(ULONG_PTR dwContinue);

struct IViewObject : IUnknown {
    // The continue function may be null; when given, it is called during long drawing, and a FALSE
    // from it stops the drawing.
    virtual HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev,
        HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds, CE_DRAW_CONTINUE pfnContinue,
        ULONG_PTR dwContinue) = 0;
    virtual HRESULT GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
        HDC hicTargetDev, LOGPALETTE** ppColorSet) = 0;
    // The stored number identifies this freeze and must be handed to Unfreeze.
    virtual HRESULT Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) = 0;
    virtual HRESULT Unfreeze(DWORD dwFreeze) = 0;
    // A view holds one sink at a time: a new call replaces the earlier sink, and a null one
    // removes it.
    virtual HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) = 0;
    virtual HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) = 0;
};

struct IViewObject2 : IViewObject {
    // Newer view interfaces add methods after the inherited ones, so callers that know just
    // IViewObject still find its slots unchanged.
    virtual HRESULT GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, LPSIZEL lpsizel) = 0;
};

struct IViewObjectEx : IViewObject2 {
    virtual HRESULT GetRect(DWORD dwAspect, LPRECTL pRect) = 0;
    virtual HRESULT GetViewStatus(DWORD* pdwStatus) = 0;
    virtual HRESULT QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint,
        DWORD* pHitResult) = 0;
    virtual HRESULT QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG lCloseHint,
        DWORD* pHitResult) = 0;
    virtual HRESULT GetNaturalExtent(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd, HDC hicTargetDev,
        DVEXTENTINFO* pExtentInfo, LPSIZEL pSizel) = 0;
};
