// The windowed control base embedded by the container site: activation and
// the control window, positions and extents, the recursion guard of
// OnPosRectChange, deactivation and final release, view and OLE advise,
// UI activation and focus, and the small interface members.
#include "TestControl.h"
#include "comlib/Site.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using test::ControlLog;
using test::TestControl;

// The form sits at the screen origin, which lets the tests compare GetWindowRect, given in screen
// coordinates, directly with rectangles meant for the form's client area.
constexpr RECT kFormRect { 0, 0, 640, 480 };

// Handles what is pending and returns. PeekMessage does not wait, so the loop ends when the queue
// is empty, after any outstanding WM_PAINT has been dispatched.
void Pump()
{
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
}

RECT WindowRect(HWND h)
{
    RECT r {};
    GetWindowRect(h, &r);
    return r;
}

bool SameRect(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

// Each test gets a fresh form window, site and control, not yet attached to each other, so a test
// can choose how far to go. All of them share the log that the control writes to.
class Embedding : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(form.Create(nullptr, kFormRect, u"form", WS_VISIBLE), nullptr);
        ASSERT_EQ(ce::ControlSite::Create(form.m_hWnd, site.Put()), S_OK);
        control = TestControl::Make(&log);
        ASSERT_NE(control, nullptr);
    }
    // The site lets go of the control before the test drops its own reference, and the form goes
    // last because destroying a parent window also destroys its children. The null checks matter
    // because this runs even after SetUp failed halfway.
    void TearDown() override
    {
        if (site)
            site->Close();
        site.Reset();
        if (control)
            control->Release();
        form.DestroyWindow();
    }
    IUnknown* Unknown() { return control->GetUnknown(); }
    // Attaches, initializes and then activates, so the control has its site and its default state
    // before a window is made. Tests that need an inactive control call Attach themselves.
    void Embed(const RECT& rect, LONG verb = OLEIVERB_INPLACEACTIVATE)
    {
        ASSERT_EQ(site->Attach(Unknown()), S_OK);
        ASSERT_EQ(site->InitNew(), S_OK);
        ASSERT_EQ(site->Activate(verb, rect), S_OK);
    }

    ce::FormWindow form;
    ce::ComPtr<ce::ControlSite> site;
    ControlLog log;
    // Holds the test's own reference, which keeps the control readable after the site has closed.
    // A test that releases it early has to set it to null, or TearDown would release it again.
    ce::ComObject<TestControl>* control { nullptr };
};

// Follows one rectangle through the activation: the WM_CREATE log, the real window, the control's
// m_rcPos and the site must all agree on it.
TEST_F(Embedding, DoVerbCreatesTheControlWindowUnderTheSiteWindowThroughTheMapsWmCreate)
{
    const RECT rect { 10, 20, 210, 50 };
    Embed(rect);
    HWND h = control->m_hWnd;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(log.creates, 1);
    EXPECT_EQ(log.createdParent, form.m_hWnd);
    EXPECT_TRUE(SameRect(log.createdRect, rect));
    EXPECT_EQ(GetParent(h), form.m_hWnd);
    EXPECT_NE(GetWindowLong(h, GWL_STYLE) & WS_CHILD, 0);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(SameRect(WindowRect(h), rect));
    EXPECT_TRUE(SameRect(control->m_rcPos, rect));
    EXPECT_TRUE(control->m_bInPlaceActive);
    EXPECT_TRUE(site->InPlaceActive());
    EXPECT_EQ(site->ControlWindow(), h);
}

// The move starts at the site, so the window, the control's stored position and the site's own
// copy must all end up with the new rectangle.
TEST_F(Embedding, SetObjectRectsMovesTheWindowAndStoresThePosition)
{
    Embed(RECT { 10, 20, 210, 50 });
    const RECT moved { 30, 40, 330, 100 };
    ASSERT_EQ(site->SetRect(moved), S_OK);
    EXPECT_TRUE(SameRect(WindowRect(control->m_hWnd), moved));
    EXPECT_TRUE(SameRect(control->m_rcPos, moved));
    EXPECT_TRUE(SameRect(site->Rect(), moved));
}

TEST_F(Embedding, PosRectChangeRoundTripsConvergeWhenTheControlFixesItsHeight)
{
    // With alwaysNotify the control reports even a rectangle it accepts, so each SetObjectRects
    // could cause another OnPosRectChange. Only a guard ends that exchange; without alwaysNotify
    // it ends once the height is right.
    for (bool alwaysNotify : { false, true }) {
        SCOPED_TRACE(alwaysNotify ? "control reports every rectangle" : "control reports corrections only");
        // The control from SetUp is replaced as well, because the height and notify settings must
        // be in place before embedding. Closing the site first makes it drop the old control.
        if (control) {
            site->Close();
            control->Release();
        }
        // Cleared only after the old control was released, as that control logs to the same object
        // while shutting down.
        log = ControlLog {};
        control = TestControl::Make(&log);
        control->m_fixedHeight = 24;
        control->m_alwaysNotify = alwaysNotify;
        Embed(RECT { 10, 20, 210, 220 });
        // Top 20 plus the fixed height of 24 gives bottom 44, in place of the 220 asked for.
        const RECT fixed { 10, 20, 210, 44 };
        EXPECT_TRUE(SameRect(WindowRect(control->m_hWnd), fixed));
        EXPECT_TRUE(SameRect(site->Rect(), fixed));
        EXPECT_GE(site->PosRectChanges(), 1);
        // The two modes may need different numbers of round trips, so the test sets limits instead
        // of exact counts: at least one correction and at most four calls.
        EXPECT_LE(log.setObjectRects, 4);

        int before = log.setObjectRects;
        ASSERT_EQ(site->SetRect(RECT { 50, 60, 450, 400 }), S_OK);
        // The new origin and the width of 400 are kept, and only the bottom is corrected: 60 + 24
        // = 84.
        const RECT refixed { 50, 60, 450, 84 };
        EXPECT_TRUE(SameRect(WindowRect(control->m_hWnd), refixed));
        EXPECT_TRUE(SameRect(control->m_rcPos, refixed));
        EXPECT_TRUE(SameRect(site->Rect(), refixed));
        EXPECT_LE(log.setObjectRects - before, 3);
    }
}

TEST_F(Embedding, InPlaceDeactivateDestroysTheWindowWithWmDestroyAndTellsTheSite)
{
    Embed(RECT { 10, 20, 210, 50 });
    HWND h = control->m_hWnd;
    ASSERT_EQ(site->Deactivate(), S_OK);
    EXPECT_EQ(log.destroys, 1);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(control->m_hWnd, nullptr);
    EXPECT_FALSE(control->m_bInPlaceActive);
    EXPECT_FALSE(site->InPlaceActive());
    // Starts as a non-null value, so the null check below proves that GetWindow clears its output
    // even when it fails.
    HWND none = reinterpret_cast<HWND>(1);
    EXPECT_EQ(control->GetWindow(&none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    // A second activation makes a new window.
    ASSERT_EQ(site->Activate(OLEIVERB_SHOW, RECT { 0, 0, 50, 50 }), S_OK);
    EXPECT_EQ(log.creates, 2);
    EXPECT_TRUE(IsWindow(control->m_hWnd));
}

TEST_F(Embedding, TheLastReleaseDestroysAWindowThatStillExists)
{
    // The site is given to the control directly, so it holds no reference
    // that would keep the control alive.
    ASSERT_EQ(control->SetClientSite(static_cast<IOleClientSite*>(site.Get())), S_OK);
    RECT rect { 0, 0, 100, 30 };
    // The verb is given no active site, so the control has to use the one set through
    // SetClientSite.
    ASSERT_EQ(control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, form.m_hWnd, &rect), S_OK);
    HWND h = control->m_hWnd;
    ASSERT_TRUE(IsWindow(h));
    control->Release();
    // The reference is gone, and the null keeps TearDown from releasing it a second time.
    control = nullptr;
    EXPECT_EQ(log.finalReleases, 1);
    EXPECT_EQ(log.destroys, 1);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(site->InPlaceActive());
    // The control let go of its site.
    EXPECT_EQ(site->AddRef(), 2u);
    // The AddRef above returns 2 only if the fixture's pointer held the sole reference before it.
    // This call takes the extra one back.
    site->Release();
}

TEST_F(Embedding, UIActivationTellsTheSiteAndTheFrameAndTakesTheFocus)
{
    Embed(RECT { 10, 20, 210, 50 }, OLEIVERB_UIACTIVATE);
    EXPECT_TRUE(site->UIActive());
    EXPECT_TRUE(control->m_bUIActive);
    EXPECT_EQ(GetFocus(), control->m_hWnd);
    // The cast selects the interface's base inside the control, since with several bases its
    // address can differ from that of the object.
    EXPECT_EQ(site->ActiveObject(), static_cast<IOleInPlaceActiveObject*>(control));
    ASSERT_FALSE(site->FocusChanges().empty());
    EXPECT_EQ(site->FocusChanges().back(), TRUE);
    // Moving the focus to the form makes the control report the loss, which is then the last entry
    // in the site's record.
    SetFocus(form.m_hWnd);
    EXPECT_EQ(site->FocusChanges().back(), FALSE);
    ASSERT_EQ(site->Deactivate(), S_OK);
    EXPECT_FALSE(site->UIActive());
    EXPECT_EQ(site->ActiveObject(), nullptr);
}

// The refusal is set before activation, and the control must stop before it creates a window. The
// test accepts any failure code.
TEST_F(Embedding, ASiteThatRefusesActivationGetsNoWindow)
{
    site->SetCanInPlaceActivate(false);
    ASSERT_EQ(site->Attach(Unknown()), S_OK);
    EXPECT_TRUE(FAILED(site->Activate(OLEIVERB_INPLACEACTIVATE, RECT { 0, 0, 10, 10 })));
    EXPECT_EQ(log.creates, 0);
    EXPECT_EQ(control->m_hWnd, nullptr);
    EXPECT_FALSE(control->m_bInPlaceActive);
}

TEST_F(Embedding, VerbsOtherThanActivation)
{
    RECT rect { 0, 0, 40, 40 };
    // No client site has been set yet, so in-place activation has nothing to negotiate with.
    EXPECT_EQ(control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, form.m_hWnd, &rect), E_UNEXPECTED);
    ASSERT_EQ(site->Attach(Unknown()), S_OK);
    // OLEOBJ_S_INVALIDVERB is a success code: an unknown positive verb still activates the
    // control, which is why a window is expected next.
    EXPECT_EQ(site->Activate(3, rect), OLEOBJ_S_INVALIDVERB); // runs the primary verb
    ASSERT_TRUE(IsWindow(control->m_hWnd));
    EXPECT_EQ(site->Activate(OLEIVERB_HIDE, rect), S_OK);
    EXPECT_FALSE(IsWindowVisible(control->m_hWnd));
    EXPECT_EQ(site->Activate(OLEIVERB_SHOW, rect), S_OK);
    EXPECT_TRUE(IsWindowVisible(control->m_hWnd));
    // An unknown negative verb gets no such fallback and fails.
    EXPECT_EQ(site->Activate(-42, rect), E_NOTIMPL);
    // Hiding and showing reuse the first window, so the count stays at one.
    EXPECT_EQ(log.creates, 1);
}

// One inch is 2540 HIMETRIC units or 96 pixels. The cases around half a pixel show the rounding:
// 13 units are 0.49 pixels and give 0, while 14 are 0.53 and give 1. Negative values round by
// size, so -26 gives -1.
TEST(Units, HimetricAndPixelsConvertAt96DpiRoundingToNearest)
{
    struct Case {
        LONG himetric;
        LONG pixels;
    };
    for (Case c : { Case { 0, 0 }, Case { 2540, 96 }, Case { 5080, 192 }, Case { 26, 1 }, Case { 13, 0 },
             Case { 14, 1 }, Case { -26, -1 }, Case { 1400, 53 }, Case { 1000, 38 } }) {
        EXPECT_EQ(ce::HimetricToPixels(c.himetric), c.pixels) << c.himetric;
    }
    // These cases run the other way, from pixels to HIMETRIC: 3 pixels are 79.4 units and give 79.
    // Rounding loses detail, so 14 units become 1 pixel, which converts back to 26.
    for (Case c : { Case { 26, 1 }, Case { 2540, 96 }, Case { 79, 3 }, Case { 0, 0 }, Case { -26, -1 },
             Case { 13229, 500 } }) {
        EXPECT_EQ(ce::PixelsToHimetric(c.pixels), c.himetric) << c.pixels;
    }
}

TEST_F(Embedding, ExtentsAreHimetricAndAnAutoSizedControlKeepsItsSize)
{
    SIZEL size {};
    ASSERT_EQ(control->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    // 5080 units are two inches, or 192 pixels at 96 DPI.
    EXPECT_EQ(size.cx, 5080);
    EXPECT_EQ(size.cy, 5080);
    SIZEL wanted { 2540, 1270 };
    ASSERT_EQ(control->SetExtent(DVASPECT_CONTENT, &wanted), S_OK);
    ASSERT_EQ(control->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, 2540);
    EXPECT_EQ(size.cy, 1270);
    EXPECT_EQ(control->SetExtent(DVASPECT_ICON, &wanted), DV_E_DVASPECT);
    EXPECT_EQ(control->GetExtent(DVASPECT_ICON, &size), DV_E_DVASPECT);

    // From here on the control decides its own size: SetExtent fails and the earlier extent of
    // 2540 by 1270 stays.
    control->m_bAutoSize = true;
    SIZEL other { 100, 100 };
    EXPECT_EQ(control->SetExtent(DVASPECT_CONTENT, &other), E_FAIL);
    ASSERT_EQ(control->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, 2540);
    // The container's rectangle keeps its origin but takes the extent's size.
    Embed(RECT { 5, 5, 305, 305 });
    // The extent is 96 by 48 pixels, so from origin 5,5 the right edge is 101 and the bottom 53,
    // whatever size the container asked for.
    const RECT kept { 5, 5, 101, 53 };
    EXPECT_TRUE(SameRect(WindowRect(control->m_hWnd), kept));
    EXPECT_TRUE(SameRect(site->Rect(), kept));
}

TEST_F(Embedding, ViewChangesReachTheViewSinkWhileInactiveAndRepaintTheWindowWhileActive)
{
    // Attaching alone makes the site the control's view sink, with no activation needed.
    ASSERT_EQ(site->Attach(Unknown()), S_OK);
    ce::ComPtr<IAdviseSink> sink;
    DWORD aspects = 0;
    ASSERT_EQ(control->GetAdvise(&aspects, nullptr, sink.Put()), S_OK);
    EXPECT_EQ(sink.Get(), static_cast<IAdviseSink*>(site.Get()));
    EXPECT_EQ(aspects, DVASPECT_CONTENT);

    EXPECT_EQ(control->put_Level(3), S_OK);
    EXPECT_EQ(site->ViewChanges(), 1);

    ASSERT_EQ(site->Activate(OLEIVERB_INPLACEACTIVATE, RECT { 0, 0, 80, 20 }), S_OK);
    // Lets the first paint finish before the draw count is taken, so the later comparison sees
    // only the repaint caused by put_Level.
    Pump();
    int draws = log.draws;
    EXPECT_EQ(control->put_Level(4), S_OK);
    // While active, the control invalidates its window instead of telling the sink, so this count
    // does not move.
    EXPECT_EQ(site->ViewChanges(), 1);
    Pump();
    EXPECT_EQ(log.draws, draws + 1);
    EXPECT_TRUE(log.drawnFromPaint);
    EXPECT_TRUE(SameRect(log.lastDrawBounds, RECT { 0, 0, 80, 20 }));
}

TEST_F(Embedding, ViewAdviseOnlyOnceAndPrimeFirst)
{
    // ADVF_PRIMEFIRST notifies at once and ADVF_ONLYONCE ends the connection after one
    // notification. Together they use it up inside SetAdvise, so GetAdvise later finds no sink.
    ASSERT_EQ(control->SetAdvise(DVASPECT_CONTENT, ADVF_ONLYONCE | ADVF_PRIMEFIRST,
                  static_cast<IAdviseSink*>(site.Get())),
        S_OK);
    EXPECT_EQ(site->ViewChanges(), 1); // primed, and that was the only one
    control->FireViewChange();
    EXPECT_EQ(site->ViewChanges(), 1);
    ce::ComPtr<IAdviseSink> sink;
    ASSERT_EQ(control->GetAdvise(nullptr, nullptr, sink.Put()), S_OK);
    EXPECT_EQ(sink.Get(), nullptr);
}

TEST_F(Embedding, DrawHandsTheBoundsToTheDrawingHook)
{
    RECT bounds { 1, 2, 31, 42 };
    EXPECT_EQ(control->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr, nullptr, 0),
        S_OK);
    EXPECT_EQ(log.draws, 1);
    // Tells a direct Draw call apart from drawing done for WM_PAINT.
    EXPECT_FALSE(log.drawnFromPaint);
    EXPECT_TRUE(SameRect(log.lastDrawBounds, bounds));
    EXPECT_EQ(control->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr, nullptr, 0),
        DV_E_DVASPECT);
    EXPECT_EQ(control->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
        E_INVALIDARG);
    // 99 is no valid hit result, so a call that left the output alone would show. Point 5,5 lies
    // inside the bounds 1,2 to 31,42, and 0,0 lies outside.
    DWORD hit = 99;
    EXPECT_EQ(control->QueryHitPoint(DVASPECT_CONTENT, &bounds, POINT { 5, 5 }, 0, &hit), S_OK);
    EXPECT_EQ(hit, HITRESULT_HIT);
    EXPECT_EQ(control->QueryHitPoint(DVASPECT_CONTENT, &bounds, POINT { 0, 0 }, 0, &hit), S_OK);
    EXPECT_EQ(hit, HITRESULT_OUTSIDE);
}

TEST_F(Embedding, CloseDeactivatesTellsTheAdviseSinksAndSavesOnlyWhenAskedAndDirty)
{
    Embed(RECT { 0, 0, 80, 20 });
    HWND h = control->m_hWnd;
    control->SetDirty(true);
    ASSERT_EQ(control->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(site->SaveObjectCalls(), 0);
    EXPECT_EQ(site->CloseNotifications(), 1);
    EXPECT_FALSE(IsWindow(h));
    // Closing without saving left the dirty flag set, so this second close asks the site to save
    // even though the control is no longer active.
    EXPECT_EQ(control->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
    EXPECT_EQ(site->SaveObjectCalls(), 1);
    control->SetDirty(false);
    // With the flag cleared, the same option saves nothing and the count stays at 1.
    EXPECT_EQ(control->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
    EXPECT_EQ(site->SaveObjectCalls(), 1);
}

TEST_F(Embedding, OleAdviseCookiesAreCheckedAndReused)
{
    DWORD first = 0;
    DWORD second = 0;
    auto* sink = static_cast<IAdviseSink*>(site.Get());
    ASSERT_EQ(control->Advise(sink, &first), S_OK);
    ASSERT_EQ(control->Advise(sink, &second), S_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(control->Unadvise(first), S_OK);
    EXPECT_EQ(control->Unadvise(first), OLE_E_NOCONNECTION);
    // Zero never names a connection, and 99 was never handed out; both get the same answer as a
    // cookie that was already removed.
    EXPECT_EQ(control->Unadvise(0), OLE_E_NOCONNECTION);
    EXPECT_EQ(control->Unadvise(99), OLE_E_NOCONNECTION);
    DWORD third = 0;
    ASSERT_EQ(control->Advise(sink, &third), S_OK);
    // The freed slot is taken again, so a cookie is unique only while its connection lasts.
    EXPECT_EQ(third, first);
    EXPECT_EQ(control->Advise(nullptr, &third), E_INVALIDARG);
    control->Close(OLECLOSE_NOSAVE);
    // The same sink is connected twice, as second and third, and hears of the close once for each
    // connection.
    EXPECT_EQ(site->CloseNotifications(), 2);
}

TEST_F(Embedding, AcceleratorsAreTheControlsToDeclineAndTheSiteRecordsWhatReachesIt)
{
    Embed(RECT { 0, 0, 80, 20 }, OLEIVERB_UIACTIVATE);
    MSG msg {};
    msg.hwnd = control->m_hWnd;
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_TAB;
    // S_FALSE means that the key was not handled, which leaves it to the container.
    EXPECT_EQ(control->TranslateAccelerator(&msg), S_FALSE);
    ce::ComPtr<IOleControlSite> controlSite;
    ASSERT_EQ(site->QueryInterface(IID_IOleControlSite, controlSite.PutVoid()), S_OK);
    EXPECT_EQ(controlSite->TranslateAccelerator(&msg, KEYMOD_SHIFT), S_FALSE);
    ASSERT_EQ(site->Accelerators().size(), 1u);
    EXPECT_EQ(site->Accelerators()[0].message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(site->Accelerators()[0].wParam, static_cast<WPARAM>(VK_TAB));
    EXPECT_EQ(site->Accelerators()[0].modifiers, KEYMOD_SHIFT);
}

TEST_F(Embedding, ClassInformationMembers)
{
    DWORD misc = 0;
    ASSERT_EQ(control->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    EXPECT_EQ(misc, TestControl::kMiscStatus);
    CLSID clsid {};
    ASSERT_EQ(control->GetUserClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kClsidTestControl);
    // Cleared so that the next check proves GetClassID wrote the value, not the earlier call.
    clsid = GUID_NULL;
    ASSERT_EQ(static_cast<IPersistStreamInit*>(control)->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kClsidTestControl);
    DWORD status = 0;
    ASSERT_EQ(control->GetViewStatus(&status), S_OK);
    EXPECT_EQ(status, TestControl::kViewStatus);
    CONTROLINFO info {};
    info.cb = sizeof info;
    EXPECT_EQ(control->GetControlInfo(&info), S_OK);
    EXPECT_EQ(info.cAccel, 0);
}

// COM requires every interface of an object to return the same pointer for IID_IUnknown, although
// the interface pointers themselves may differ. Each IID is therefore asked to lead back to the
// identity taken first.
TEST_F(Embedding, EveryEmbeddingInterfaceIsReachableAndSharesOneIdentity)
{
    IUnknown* identity = nullptr;
    ASSERT_EQ(Unknown()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const IID* iid : { &IID_IOleObject, &IID_IOleInPlaceObject, &IID_IOleInPlaceObjectWindowless,
             &IID_IOleWindow, &IID_IOleInPlaceActiveObject, &IID_IViewObject, &IID_IViewObject2, &IID_IViewObjectEx,
             &IID_IOleControl, &IID_IPersist, &IID_IPersistStreamInit, &IID_IPersistPropertyBag,
             &IID_IPersistStorage, &IID_IDispatch, &kIidTestControl }) {
        IUnknown* p = nullptr;
        ASSERT_EQ(Unknown()->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
        IUnknown* back = nullptr;
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, identity);
        back->Release();
        p->Release();
    }
    identity->Release();
}

TEST_F(Embedding, NullOutPointersGiveEPointer)
{
    // Embedding first gives the control a window and a site, so the null argument is the only
    // thing wrong with each call.
    Embed(RECT { 0, 0, 80, 20 });
    // Each call is wrapped with its name so that a failure tells which one it was. The casts on
    // null pick the overload where a plain nullptr would be ambiguous.
    std::vector<std::pair<const char*, std::function<HRESULT()>>> calls {
        { "GetClientSite", [&] { return control->GetClientSite(nullptr); } },
        { "GetExtent", [&] { return control->GetExtent(DVASPECT_CONTENT, static_cast<SIZEL*>(nullptr)); } },
        { "SetExtent", [&] { return control->SetExtent(DVASPECT_CONTENT, nullptr); } },
        { "GetMiscStatus", [&] { return control->GetMiscStatus(DVASPECT_CONTENT, nullptr); } },
        { "GetUserClassID", [&] { return control->GetUserClassID(nullptr); } },
        { "GetWindow", [&] { return control->GetWindow(nullptr); } },
        { "SetObjectRects", [&] { return control->SetObjectRects(nullptr, nullptr); } },
        { "OnWindowMessage", [&] { return control->OnWindowMessage(WM_USER, 0, 0, nullptr); } },
        { "GetViewStatus", [&] { return control->GetViewStatus(nullptr); } },
        { "GetRect", [&] { return control->GetRect(DVASPECT_CONTENT, nullptr); } },
        { "GetControlInfo", [&] { return control->GetControlInfo(nullptr); } },
        { "Advise", [&] { return control->Advise(static_cast<IAdviseSink*>(site.Get()), nullptr); } },
        { "GetSizeMax", [&] { return control->GetSizeMax(nullptr); } },
        { "Load(stream)", [&] { return control->Load(static_cast<IStream*>(nullptr)); } },
        { "Save(bag)", [&] { return control->Save(static_cast<IPropertyBag*>(nullptr), TRUE, TRUE); } },
        { "InitNew(storage)", [&] { return control->InitNew(static_cast<IStorage*>(nullptr)); } },
        { "site GetWindowContext",
            [&] { return site->GetWindowContext(nullptr, nullptr, nullptr, nullptr, nullptr); } },
        { "site OnPosRectChange", [&] { return site->OnPosRectChange(nullptr); } },
    };
    for (auto& [name, call] : calls)
        EXPECT_EQ(call(), E_POINTER) << name;
}

} // namespace
