// BarWindow: requests without a window, the state change rule, and the
// routing of the bar's messages through the owner's alternate map.
#include "control/BarWindow.h"
#include "commctrl/Introspect.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Listens to the bar's messages without acting on them. The map id is kept with each message
// because the tests must tell the alternate map from the default one.
struct RecordingOwner : ce::MessageMap {
    std::vector<std::pair<UINT, DWORD>> seen;
    BOOL ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT&, DWORD mapId) override
    {
        seen.emplace_back(msg, mapId);
        // FALSE means not handled, so the message goes on to the bar's own procedure and the
        // requests in these tests still get real answers.
        return FALSE;
    }
    bool Saw(UINT msg, DWORD mapId) const
    {
        for (const auto& s : seen) {
            if (s.first == msg && s.second == mapId)
                return true;
        }
        return false;
    }
};

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// Registering the class again on a later call fails, which does no harm: the class from the first
// call is still there for CreateWindowEx. The caller destroys the window.
HWND MakeParent()
{
    WNDCLASS wc {};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"UictlBarParent";
    RegisterClass(&wc);
    return CreateWindowEx(0, u"UictlBarParent", u"", WS_VISIBLE, 0, 0, 400, 100, nullptr, nullptr, nullptr,
        nullptr);
}

// Without a window every request does nothing and yields 0.
TEST(BarWindow, RequestsWithoutAWindowYieldZero)
{
    RecordingOwner owner;
    ce::BarWindow bar(&owner, 1);
    TBBUTTON button {};
    TBBUTTONINFO info {};
    RECT rect {};
    EXPECT_EQ(bar.Window(), nullptr);
    EXPECT_FALSE(bar.Exists());
    EXPECT_EQ(bar.Height(), 0);
    EXPECT_FALSE(bar.InsertButton(0, button));
    EXPECT_EQ(bar.InsertComboBox(50, CBS_DROPDOWN, 7, 0), nullptr);
    EXPECT_FALSE(bar.InsertMenuBar(nullptr, 0));
    EXPECT_FALSE(bar.SetButtonInfo(7, info));
    EXPECT_EQ(bar.GetState(7), 0);
    EXPECT_FALSE(bar.GetRect(7, rect));
    EXPECT_EQ(bar.GetButtonSize(), 0u);
    EXPECT_EQ(bar.GetRows(), 0);
    EXPECT_EQ(bar.ButtonCount(), 0);
    EXPECT_EQ(bar.GetImageList(), nullptr);
    EXPECT_EQ(bar.Recreate(), nullptr);
    bar.ChangeState(7, 0, TBSTATE_WRAP);
    bar.Detach();
    // With no window there is nothing to send a message to, so the owner must have heard nothing
    // from the calls above.
    EXPECT_TRUE(owner.seen.empty());
}

// The bar's messages pass through map 1 to the bar's own procedure; Detach ends that.
TEST(BarWindow, MessagesPassThroughTheAlternateMap)
{
    HWND parent = MakeParent();
    RecordingOwner owner;
    {
        // The inner block ends the life of the BarWindow object before the parent is destroyed, so
        // the check after it can look for the window on its own.
        ce::BarWindow bar(&owner, 1);
        ASSERT_NE(bar.Create(parent, 0), nullptr);
        EXPECT_EQ(bar.Parent(), parent);
        EXPECT_EQ(GetParent(bar.Window()), parent);
        bar.AddAdornments(0);
        EXPECT_EQ(bar.ButtonCount(), 2); // the spacer and the close button
        // ButtonCount asks the bar by message, and that message must arrive under the map id given
        // to the constructor, 1, and not under 0.
        EXPECT_TRUE(owner.Saw(TB_BUTTONCOUNT, 1));
        EXPECT_FALSE(owner.Saw(TB_BUTTONCOUNT, 0));
        EXPECT_EQ(bar.Height(), CE_TOOLBAR_BUTTON_HEIGHT + 1);
        HWND first = bar.Window();
        HWND second = bar.Recreate();
        EXPECT_FALSE(IsWindow(first));
        ASSERT_TRUE(IsWindow(second));
        // Recreate gives an empty bar: the two adornment buttons are not carried over, so its
        // caller has to add them again.
        EXPECT_EQ(bar.ButtonCount(), 0);
        bar.Detach();
        // Earlier traffic is dropped here, so what is recorded from now on can only have come
        // after Detach.
        owner.seen.clear();
        EXPECT_EQ(bar.ButtonCount(), 0);
        EXPECT_TRUE(owner.seen.empty());
    }
    // Destroying the object leaves the window alone.
    EXPECT_NE(ce::commctrl::FindCommandBar(parent), nullptr);
    DestroyWindow(parent);
}

// ChangeState sets (old AND NOT clear) OR set, only when that differs; unknown ids are left alone.
TEST(BarWindow, ChangeStateFollowsTheRule)
{
    HWND parent = MakeParent();
    RecordingOwner owner;
    ce::BarWindow bar(&owner, 1);
    ASSERT_NE(bar.Create(parent, 0), nullptr);
    TBBUTTON button {};
    button.iBitmap = -1;
    button.idCommand = 500;
    button.fsState = TBSTATE_ENABLED;
    ASSERT_TRUE(bar.InsertButton(0, button));
    bar.ChangeState(500, 0, TBSTATE_WRAP);
    EXPECT_EQ(bar.GetState(500), TBSTATE_ENABLED | TBSTATE_WRAP);
    // Forgets the TB_SETSTATE sent by the first change, so that the check below sees only the
    // repeated one.
    owner.seen.clear();
    bar.ChangeState(500, 0, TBSTATE_WRAP);
    EXPECT_FALSE(owner.Saw(TB_SETSTATE, 1));
    // Old state 0x24 (enabled 0x04, wrap 0x20) AND NOT 0x24 is 0, OR checked 0x01 gives 0x01.
    bar.ChangeState(500, TBSTATE_WRAP | TBSTATE_ENABLED, TBSTATE_CHECKED);
    EXPECT_EQ(bar.GetState(500), TBSTATE_CHECKED);
    EXPECT_EQ(bar.GetState(501), -1);
    owner.seen.clear();
    bar.ChangeState(501, 0, TBSTATE_WRAP);
    EXPECT_FALSE(owner.Saw(TB_SETSTATE, 1));
    bar.HideButton(500, TRUE);
    RECT rect {};
    EXPECT_FALSE(bar.GetRect(500, rect));
    // The first argument is a position, not an id. The button keeps its state under the new id:
    // checked 0x01 with hidden 0x08.
    bar.SetCommandId(0, 600);
    EXPECT_EQ(bar.GetState(600), TBSTATE_CHECKED | TBSTATE_HIDDEN);
    DestroyWindow(parent);
}

} // namespace
