// Window state: procedures and longs, geometry, visibility, enabling, focus,
// text and the tree.
#include "RecordingWindow.h"

#include "kernel/Kernel.h"

#include <atomic>
#include <string>
#include <thread>

using namespace ce::test;

namespace {

// Adds nothing to UserTest but the suite's name. Each test starts with an emptied log, no hook and
// a window count taken in SetUp, so it must destroy every window it makes or TearDown fails it.
class WindowState : public UserTest { };

// Filled by SubclassProc. It is a global because a window procedure is a plain function pointer
// and cannot capture a test's locals; the fixture does not reset it, so the test clears it by
// hand.
std::vector<UINT> g_subclassSeen;
// Where SubclassProc hands on what it does not answer. It has to be set before SubclassProc is
// installed, because any message from then on may be chained through it.
WNDPROC g_previous = nullptr;

LRESULT SubclassProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    g_subclassSeen.push_back(m);
    if (m == WM_USER + 1)
        return 42; // taken over, the original never sees it
    return CallWindowProc(g_previous, h, m, w, l);
}

TEST_F(WindowState, SubclassingThroughWndProcChainsAndRestores)
{
    HWND h = Make();
    g_subclassSeen.clear();
    g_previous = reinterpret_cast<WNDPROC>(GetWindowLong(h, GWL_WNDPROC));
    ASSERT_EQ(g_previous, &RecordingProc);
    LONG_PTR old = SetWindowLong(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc));
    EXPECT_EQ(old, reinterpret_cast<LONG_PTR>(&RecordingProc));
    // Drops what creating and subclassing the window logged, so the count below covers just the
    // two messages sent next.
    Recording::get().take();

    EXPECT_EQ(SendMessage(h, WM_USER + 1, 0, 0), 42);
    SendMessage(h, WM_USER + 2, 0, 0);
    EXPECT_EQ(g_subclassSeen, (std::vector<UINT> { WM_USER + 1, WM_USER + 2 }));
    auto seen = Recording::get().take();
    // Two messages were sent, but the first was answered with 42 without being chained, so only
    // WM_USER + 2 reached RecordingProc.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_USER + 2));

    SetWindowLong(h, GWL_WNDPROC, old);
    g_subclassSeen.clear();
    SendMessage(h, WM_USER + 1, 0, 0);
    EXPECT_TRUE(g_subclassSeen.empty());
    // The message the subclass swallowed before now reaches RecordingProc, which shows the old
    // procedure is back in place.
    EXPECT_EQ(Recording::get().take().size(), 1u);
    DestroyWindow(h);
}

TEST_F(WindowState, WindowLongsKeepStylesIdsUserDataAndExtraBytes)
{
    HWND parent = Make();
    // The id 77 travels in the menu argument of CreateWindowEx, which is the control id for a
    // child. Make adds WS_CHILD whenever there is a parent, hence the two style bits expected
    // below.
    HWND child = Make(parent, WS_TABSTOP, 0, 0, 10, 10, 77);
    EXPECT_EQ(GetWindowLong(child, GWL_ID), 77);
    EXPECT_EQ(GetDlgCtrlID(child), 77);
    EXPECT_EQ(GetDlgItem(parent, 77), child);
    EXPECT_EQ(GetWindowLong(child, GWL_STYLE), static_cast<LONG_PTR>(WS_CHILD | WS_TABSTOP));
    // Has bits set in both 32-bit halves, so a slot that kept only the low half would read back
    // differently.
    LONG_PTR pointerWide = static_cast<LONG_PTR>(0x123456789ABCDEF0);
    EXPECT_EQ(SetWindowLong(child, GWL_USERDATA, pointerWide), 0);
    EXPECT_EQ(GetWindowLongPtr(child, GWL_USERDATA), pointerWide);
    // The class has 16 extra bytes: two pointer-wide slots.
    SetWindowLong(child, 0, pointerWide);
    // Offsets count bytes, so 8 is the second slot. Slot 0 is read after this write to show that
    // the two do not overlap.
    SetWindowLong(child, 8, 5);
    EXPECT_EQ(GetWindowLong(child, 0), pointerWide);
    EXPECT_EQ(GetWindowLong(child, 8), 5);
    // A slot may hold 0, so only the error code tells a failed read from a stored zero; it is
    // cleared first so that an older error cannot pass for this one. Offset 16 is the first byte
    // past the 16 extra ones.
    SetLastError(0);
    EXPECT_EQ(GetWindowLong(child, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    EXPECT_EQ(GetWindowLong(child, -100), 0);
    DestroyWindow(parent);
}

// One SetWindowPos call and whether it should send WM_SIZE and WM_MOVE, judged against the
// rectangle the row before it left behind.
struct PositionCase {
    const char* what;
    int x, y, cx, cy;
    UINT flags;
    bool size;
    bool move;
};

TEST_F(WindowState, SizeIsSentOnlyWhenTheClientSizeChangesAndMoveOnlyWhenThePositionDoes)
{
    // The rows run in order on one window, so adding or moving one changes what the later ones
    // mean. From 10,20 with 100x50, the third row leaves 11,20 with 101x50, the fourth moves to
    // 12,21 and keeps 101x50, the fifth keeps 12,21 and makes it 90x40, and the last ends at 0,0
    // with 10x10.
    const PositionCase cases[] = {
        { "same rectangle", 10, 20, 100, 50, SWP_NOZORDER, false, false },
        { "move only", 11, 20, 100, 50, SWP_NOZORDER, false, true },
        { "size only", 11, 20, 101, 50, SWP_NOZORDER, true, false },
        { "NOSIZE ignores the size", 12, 21, 500, 500, SWP_NOZORDER | SWP_NOSIZE, false, true },
        { "NOMOVE ignores the position", 0, 0, 90, 40, SWP_NOZORDER | SWP_NOMOVE, true, false },
        { "both ignored", 1, 1, 1, 1, SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE, false, false },
        { "both change", 0, 0, 10, 10, SWP_NOZORDER, true, true },
    };
    HWND h = Make(nullptr, 0, 10, 20, 100, 50);
    for (const auto& c : cases) {
        Recording::get().take();
        SetWindowPos(h, nullptr, c.x, c.y, c.cx, c.cy, c.flags);
        auto sizes = Recording::get().only({ WM_SIZE });
        auto moves = Recording::get().only({ WM_MOVE });
        EXPECT_EQ(sizes.size(), c.size ? 1u : 0u) << c.what;
        EXPECT_EQ(moves.size(), c.move ? 1u : 0u) << c.what;
        RECT r;
        GetClientRect(h, &r);
        // WM_SIZE packs the client width into the low word and the height into the high word. A
        // client rectangle starts at 0,0, so its right and bottom are those same two numbers.
        if (c.size) {
            EXPECT_EQ(sizes[0].wParam, static_cast<WPARAM>(SIZE_RESTORED)) << c.what;
            EXPECT_EQ(LOWORD(sizes[0].lParam), r.right) << c.what;
            EXPECT_EQ(HIWORD(sizes[0].lParam), r.bottom) << c.what;
        }
    }
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 10);
    Recording::get().take();
    // Asks for the rectangle the last row left, so MoveWindow has nothing to change and must stay
    // as silent as SetWindowPos.
    MoveWindow(h, 0, 0, 10, 10, TRUE);
    EXPECT_TRUE(Recording::get().only({ WM_SIZE, WM_MOVE }).empty());
    DestroyWindow(h);
}

TEST_F(WindowState, ScreenIsFormCoordinatesAndChildrenAreRelativeToTheirParent)
{
    HWND form = Make(nullptr, 0, 100, 200, 300, 300);
    HWND panel = Make(form, 0, 10, 20, 100, 100);
    HWND button = Make(panel, 0, 5, 6, 30, 20);
    RECT r;
    // Each level adds its offset: 100 + 10 + 5 = 115 across and 200 + 20 + 6 = 226 down. The
    // button's 30x20 then gives 145 and 246.
    GetWindowRect(button, &r);
    EXPECT_EQ(r.left, 115);
    EXPECT_EQ(r.top, 226);
    EXPECT_EQ(r.right, 145);
    EXPECT_EQ(r.bottom, 246);
    GetClientRect(button, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 20);
    POINT p { 1, 2 };
    ClientToScreen(button, &p);
    EXPECT_EQ(p.x, 116);
    EXPECT_EQ(p.y, 228);
    // The point is now 116,228 on the screen and the panel's origin is 110,220, which leaves 6,8.
    ScreenToClient(panel, &p);
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 8);
    POINT q[2] = { { 0, 0 }, { 3, 3 } };
    // From button to form only the offsets between them count: 10 + 5 = 15 and 20 + 6 = 26, so the
    // second point's 3 becomes 18.
    MapWindowPoints(button, form, q, 2);
    EXPECT_EQ(q[0].x, 15);
    EXPECT_EQ(q[0].y, 26);
    EXPECT_EQ(q[1].x, 18);
    // The point is in the panel's client coordinates, where the button covers 5 to 35 by 6 to 26.
    // A point inside the panel but on no child gives the panel itself, and one outside the panel
    // gives null.
    EXPECT_EQ(ChildWindowFromPoint(panel, POINT { 6, 7 }), button);
    EXPECT_EQ(ChildWindowFromPoint(panel, POINT { 50, 50 }), panel);
    EXPECT_EQ(ChildWindowFromPoint(panel, POINT { 500, 50 }), nullptr);
    DestroyWindow(form);
}

// The window the pen meets at a screen point: popups above the window that
// owns them (even outside it), children above their parent, the first
// sibling above later ones; hidden windows and what they hold are passed
// over, a disabled one is found.
TEST_F(WindowState, WindowAtPointFindsWhatThePenMeets)
{
    HWND form = Make(nullptr, WS_VISIBLE, 100, 200, 300, 300);
    HWND panel = Make(form, WS_VISIBLE, 10, 20, 100, 100);
    HWND button = Make(panel, WS_VISIBLE, 5, 6, 30, 20);
    Make(panel, 0, 50, 50, 30, 30); // hidden
    // WS_POPUP makes the button its owner, not its parent, so 150,310 is a screen position. The
    // test never destroys it by itself: it goes with its owner when the form is destroyed.
    HWND popup = CreateWindowEx(0, kRecordingClass, u"", WS_POPUP | WS_VISIBLE, 150, 310, 50, 40, button, nullptr,
        nullptr, nullptr);
    ASSERT_TRUE(popup);
    // On the screen the form covers 100 to 400 by 200 to 500, the panel 110 to 210 by 220 to 320,
    // the button 115 to 145 by 226 to 246, the hidden child 160 to 190 by 270 to 300 and the popup
    // 150 to 200 by 310 to 350. So 151,311 lies on both popup and panel, while 195,345 is below
    // the panel and has only the form beneath the popup.
    const struct {
        const char* name;
        POINT screen;
        HWND found;
    } cases[] = {
        { "the button", { 116, 228 }, button },
        { "the panel beside it", { 160, 260 }, panel },
        { "the form beside the panel", { 300, 400 }, form },
        { "under a hidden child: its parent", { 165, 275 }, panel },
        { "the popup over the panel, outside its owner", { 151, 311 }, popup },
        { "the popup over the form", { 195, 345 }, popup },
        { "off every window", { 50, 50 }, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CeWindowAtPoint(c.screen), c.found);
    }
    EnableWindow(button, FALSE);
    EXPECT_EQ(CeWindowAtPoint(POINT { 116, 228 }), button) << "a disabled window is found";
    ShowWindow(popup, SW_HIDE);
    EXPECT_EQ(CeWindowAtPoint(POINT { 151, 311 }), panel) << "a hidden popup is passed over";
    ShowWindow(panel, SW_HIDE);
    // The button still has its own WS_VISIBLE bit, but its panel is hidden, so the search falls
    // through to the form.
    EXPECT_EQ(CeWindowAtPoint(POINT { 116, 228 }), form) << "so is all a hidden window holds";
    DestroyWindow(form);
}

TEST_F(WindowState, VisibleOnlyWhenTheWindowAndAllItsAncestorsAreVisible)
{
    HWND form = Make();
    HWND panel = Make(form, WS_VISIBLE);
    HWND button = Make(panel, WS_VISIBLE);
    // Panel and button were made with WS_VISIBLE; the form at the top was not, and that alone
    // hides both.
    EXPECT_FALSE(IsWindowVisible(button));
    EXPECT_FALSE(ShowWindow(form, SW_SHOW)); // it was hidden
    EXPECT_TRUE(IsWindowVisible(button));
    EXPECT_TRUE(ShowWindow(panel, SW_HIDE)); // it was visible
    EXPECT_FALSE(IsWindowVisible(button));
    // Hiding the panel leaves the button's own style bit set, which is why showing the panel again
    // is enough to bring the button back.
    EXPECT_TRUE(GetWindowLong(button, GWL_STYLE) & WS_VISIBLE);
    ShowWindow(panel, SW_SHOWNORMAL);
    EXPECT_TRUE(IsWindowVisible(button));
    auto shows = Recording::get().only({ WM_SHOWWINDOW });
    ASSERT_FALSE(shows.empty());
    EXPECT_EQ(shows.back().hwnd, panel);
    EXPECT_EQ(shows.back().wParam, static_cast<WPARAM>(TRUE));
    Recording::get().take();
    ShowWindow(panel, SW_SHOW); // no change, no message
    EXPECT_TRUE(Recording::get().only({ WM_SHOWWINDOW }).empty());
    // The three NO flags make the zeros for position, size and order count for nothing, so only
    // the hide or show flag acts.
    SetWindowPos(panel, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
    EXPECT_FALSE(IsWindowVisible(panel));
    SetWindowPos(panel, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    EXPECT_TRUE(IsWindowVisible(panel));
    DestroyWindow(form);
}

TEST_F(WindowState, EnableWindowReportsThePreviousStateAndSendsEnableOnChange)
{
    HWND h = Make();
    EXPECT_TRUE(IsWindowEnabled(h));
    // The result says whether the window was disabled before the call, not whether the call
    // worked: FALSE for the first disable, TRUE for the repeated one and TRUE again for the
    // enable.
    EXPECT_FALSE(EnableWindow(h, FALSE));
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_TRUE(GetWindowLong(h, GWL_STYLE) & WS_DISABLED);
    EXPECT_TRUE(EnableWindow(h, FALSE));
    EXPECT_TRUE(EnableWindow(h, TRUE));
    EXPECT_TRUE(IsWindowEnabled(h));
    auto enables = Recording::get().only({ WM_ENABLE });
    // Three calls but two changes: disabling an already disabled window sends nothing.
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[0].wParam, static_cast<WPARAM>(FALSE));
    EXPECT_EQ(enables[1].wParam, static_cast<WPARAM>(TRUE));
    DestroyWindow(h);
}

// Pen and key input reaches a window only while it and every window it is a
// child of are enabled; the owner of a top-level window does not count.
TEST_F(WindowState, InputSkipsAWindowWithADisabledAncestor)
{
    HWND form = Make();
    HWND control = Make(form);
    HWND bar = Make(control);
    // Owned by the form but not its child, so it is the one window here that keeps taking input
    // while the form is disabled.
    HWND popup = CreateWindowEx(0, kRecordingClass, u"", WS_POPUP, 0, 0, 10, 10, form, nullptr, nullptr, nullptr);
    ASSERT_TRUE(popup);
    const struct {
        const char* name;
        HWND disabled;
        bool form, control, bar, popup;
    } cases[] = {
        { "none", nullptr, true, true, true, true },
        { "the bar", bar, true, true, false, true },
        { "the control", control, true, false, false, true },
        { "the form", form, false, false, false, true },
    };
    // Each row disables one window and enables it again at the end, so every row starts with all
    // four enabled.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.disabled)
            EnableWindow(c.disabled, FALSE);
        EXPECT_EQ(CeTakesInput(form) != FALSE, c.form);
        EXPECT_EQ(CeTakesInput(control) != FALSE, c.control);
        EXPECT_EQ(CeTakesInput(bar) != FALSE, c.bar);
        EXPECT_EQ(CeTakesInput(popup) != FALSE, c.popup);
        // Its own state is left alone.
        EXPECT_EQ(IsWindowEnabled(bar) != FALSE, c.disabled != bar);
        Recording::get().take();
        // Refused input must both report FALSE and leave no message in the log. The log is emptied
        // just before, as an earlier row may have delivered the same message.
        EXPECT_EQ(CeSendInput(bar, WM_LBUTTONDOWN, MK_LBUTTON, 0) != FALSE, c.bar);
        EXPECT_EQ(Recording::get().only({ WM_LBUTTONDOWN }).size(), c.bar ? 1u : 0u);
        if (c.disabled)
            EnableWindow(c.disabled, TRUE);
    }
    EXPECT_FALSE(CeTakesInput(nullptr));
    DestroyWindow(popup);
    DestroyWindow(form);
    // The bar went with the form, so this checks a handle whose window no longer exists.
    EXPECT_FALSE(CeTakesInput(bar));
    EXPECT_FALSE(CeSendInput(bar, WM_KEYDOWN, VK_TAB, 0));
}

TEST_F(WindowState, FocusMovesWithKillFocusThenSetFocusNamingEachOther)
{
    HWND form = Make(nullptr, WS_VISIBLE);
    HWND a = Make(form, WS_VISIBLE);
    HWND b = Make(form, WS_VISIBLE);
    Recording::get().take();
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(GetFocus(), a);
    // Focus went to a child, but the active window is the top-level form that holds it.
    EXPECT_EQ(GetActiveWindow(), form);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    auto focus = Recording::get().only({ WM_SETFOCUS, WM_KILLFOCUS });
    // The first SetFocus gives one message, since nobody had the focus to lose, and the second
    // gives two. The wParam names the window on the other side of the change, or 0 where there is
    // none.
    ASSERT_EQ(focus.size(), 3u);
    EXPECT_EQ(focus[0].hwnd, a);
    EXPECT_EQ(focus[0].message, static_cast<UINT>(WM_SETFOCUS));
    EXPECT_EQ(focus[0].wParam, 0u);
    EXPECT_EQ(focus[1].hwnd, a);
    EXPECT_EQ(focus[1].message, static_cast<UINT>(WM_KILLFOCUS));
    EXPECT_EQ(focus[1].wParam, reinterpret_cast<WPARAM>(b));
    EXPECT_EQ(focus[2].hwnd, b);
    EXPECT_EQ(focus[2].message, static_cast<UINT>(WM_SETFOCUS));
    EXPECT_EQ(focus[2].wParam, reinterpret_cast<WPARAM>(a));

    Recording::get().take();
    EXPECT_EQ(SetFocus(b), b); // already there: no messages
    EXPECT_TRUE(Recording::get().only({ WM_SETFOCUS, WM_KILLFOCUS }).empty());
    DestroyWindow(b); // the focus window goes: it loses the focus first
    EXPECT_EQ(GetFocus(), nullptr);
    auto lost = Recording::get().only({ WM_KILLFOCUS, WM_DESTROY });
    // The focus is taken away before WM_DESTROY arrives, and it passes to no other window, neither
    // the sibling nor the form.
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[0].message, static_cast<UINT>(WM_KILLFOCUS));
    SetFocus(a);
    EnableWindow(a, FALSE); // a disabled window cannot keep the focus
    EXPECT_EQ(GetFocus(), nullptr);
    DestroyWindow(form);
}

TEST_F(WindowState, FocusIsPerThread)
{
    HWND h = Make();
    SetFocus(h);
    // Both start as a real handle, so a null afterwards can only have been stored by the other
    // thread.
    std::atomic<HWND> seen { h };
    std::atomic<HWND> stolen { h };
    std::thread other([&] {
        seen = GetFocus();
        stolen = SetFocus(h); // another thread's window is refused
    });
    other.join();
    EXPECT_EQ(seen.load(), nullptr);
    EXPECT_EQ(stolen.load(), nullptr);
    EXPECT_EQ(GetFocus(), h);
    DestroyWindow(h);
}

TEST_F(WindowState, TextRoundTripsThroughSetTextAndGetText)
{
    HWND h = CreateWindowEx(0, kRecordingClass, u"first", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    WCHAR buffer[64];
    EXPECT_EQ(GetWindowText(h, buffer, 64), 5);
    EXPECT_EQ(std::u16string(buffer), u"first");
    ASSERT_TRUE(SetWindowText(h, u"Zwei \u00e9\u4e2d"));
    // Lengths count UTF-16 units without the terminator: five for "Zwei " and one for each of the
    // two other characters.
    EXPECT_EQ(GetWindowTextLength(h), 7);
    EXPECT_EQ(GetWindowText(h, buffer, 64), 7);
    EXPECT_EQ(std::u16string(buffer), u"Zwei \u00e9\u4e2d");
    // The size given includes the terminator, so room for 4 holds three characters.
    EXPECT_EQ(GetWindowText(h, buffer, 4), 3); // truncated, always terminated
    EXPECT_EQ(std::u16string(buffer), u"Zwe");
    EXPECT_EQ(GetWindowText(h, nullptr, 4), 0);
    // Setting and reading text both pass through the window procedure as messages, so a procedure
    // can take them over.
    EXPECT_FALSE(Recording::get().only({ WM_SETTEXT }).empty());
    EXPECT_FALSE(Recording::get().only({ WM_GETTEXT }).empty());
    SetWindowText(h, nullptr);
    EXPECT_EQ(GetWindowTextLength(h), 0);
    DestroyWindow(h);
}

TEST_F(WindowState, TreeNavigationFollowsCreationOrderAndZOrderChanges)
{
    HWND parent = Make();
    HWND a = Make(parent), b = Make(parent), c = Make(parent);
    // New children go to the end of the sibling order, so the first one made stays on top and is
    // what GW_CHILD returns.
    EXPECT_EQ(GetWindow(parent, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(c, GW_HWNDPREV), b);
    EXPECT_EQ(GetWindow(a, GW_HWNDLAST), c);
    EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetParent(b), parent);
    EXPECT_TRUE(IsChild(parent, b));
    SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), c);
    // Puts the order back to a, b, c, which the enumeration below relies on.
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDLAST), c);

    std::vector<HWND> seen;
    // The callback captures nothing, as it must convert to a plain function pointer, so the vector
    // reaches it through the LPARAM. Returning TRUE keeps the enumeration going.
    EnumChildWindows(
        parent,
        [](HWND h, LPARAM l) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(seen, (std::vector<HWND> { a, b, c }));

    HWND other = Make();
    // Returns the former parent. With b gone from the list, the next sibling of a becomes c.
    EXPECT_EQ(SetParent(b, other), parent);
    EXPECT_EQ(GetParent(b), other);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), c);
    // By now b is a child of other, so putting other under b would close a loop; the call returns
    // null and sets an error.
    EXPECT_EQ(SetParent(other, b), nullptr); // would make a cycle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DestroyWindow(parent);
    // Takes b along, because b moved here and was not among the children destroyed with its first
    // parent.
    DestroyWindow(other);
    EXPECT_FALSE(IsWindow(b));
}

TEST_F(WindowState, HelpGoesUpToTheParentByDefault)
{
    HWND parent = Make();
    HWND child = Make(parent);
    // Only the parent answers WM_HELP. The child's message gets nothing from the hook and falls to
    // DefWindowProc, so the 9 can only have come back by way of the parent. The hook refers to a
    // local of this test, and TearDown clears it first thing.
    Recording::get().hook = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_HELP && h == parent)
            return 9;
        return std::nullopt;
    };
    HELPINFO info {};
    info.cbSize = sizeof info;
    EXPECT_EQ(SendMessage(child, WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), 9);
    DestroyWindow(parent);
}

TEST_F(WindowState, PropertiesAreFoundByNameOrNumberAndGoWithTheWindow)
{
    HWND h = Make();
    int a = 0, b = 0;
    EXPECT_TRUE(SetProp(h, u"Owner", &a));
    EXPECT_TRUE(SetProp(h, MAKEINTATOM(0x1234), &b));
    // Names match without regard to case, so the three spellings in this test are one entry, and a
    // single RemoveProp leaves none of them. The number is a key of its own and is not touched by
    // that.
    EXPECT_EQ(GetProp(h, u"OWNER"), &a);
    EXPECT_EQ(GetProp(h, MAKEINTATOM(0x1234)), &b);
    EXPECT_TRUE(SetProp(h, u"owner", &b)); // replaces
    EXPECT_EQ(GetProp(h, u"Owner"), &b);
    EXPECT_EQ(RemoveProp(h, u"Owner"), &b);
    EXPECT_EQ(GetProp(h, u"Owner"), nullptr);
    EXPECT_EQ(RemoveProp(h, u"Owner"), nullptr);
    EXPECT_FALSE(SetProp(h, nullptr, &a));
    DestroyWindow(h);
    // This property was never removed by hand, so it shows that the lookup fails once the window
    // is gone.
    EXPECT_EQ(GetProp(h, MAKEINTATOM(0x1234)), nullptr);
    EXPECT_FALSE(SetProp(h, u"Owner", &a));
}

TEST_F(WindowState, KeyStateReportsDownInTheHighBitAndTogglesInTheLowBit)
{
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
    CeSetKeyState(VK_SHIFT, TRUE);
    EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
    // The state is a signed 16-bit value, so the high bit that means down also makes it negative.
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    CeSetKeyState(VK_SHIFT, FALSE);
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
    // One press and release leaves the toggle bit at 1, while the high bit has gone back to 0.
    EXPECT_EQ(GetKeyState(VK_SHIFT) & 1, 1);
    CeSetKeyState(VK_LCONTROL, TRUE);
    EXPECT_TRUE(GetKeyState(VK_CONTROL) & 0x8000); // either side counts
    EXPECT_FALSE(GetKeyState(VK_MENU) & 0x8000);
    // Codes outside the key table, below or above, read as a key that is up and not toggled.
    EXPECT_EQ(GetKeyState(-1), 0);
    EXPECT_EQ(GetKeyState(1000), 0);
    CeResetKeyState();
    EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
}

} // namespace
