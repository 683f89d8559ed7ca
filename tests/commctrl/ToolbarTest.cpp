// Toolbar messages and layout.
#include "CommCtrlTestSupport.h"

#include "kernel/Kernel.h"

using namespace commctrl_test;
using namespace ce::commctrl;

namespace {

// Drives a command bar with toolbar messages and checks what the messages answer and where the
// buttons end up. The fixture creates an empty bar in a recording parent window, and the tests
// fill it and read it back by message, by rectangle or through DescribeBar. Expected positions are
// computed from the button size constants, with rows H + 1 apart. Some messages name a button by
// command id and others by index, and the tests rely on that difference.
constexpr int W = CE_TOOLBAR_BUTTON_WIDTH;
constexpr int H = CE_TOOLBAR_BUTTON_HEIGHT;
constexpr BYTE E = TBSTATE_ENABLED;

// Where one button should be. For a hidden button the rectangle is not compared, because
// TB_GETRECT has to fail for it.
struct Placed {
    int id;
    bool hidden;
    RECT rect;
};

// One bar to build, with the expected place of each button and the number of rows.
struct LayoutCase {
    const char* name;
    std::vector<TBBUTTON> buttons;
    std::vector<Placed> expected;
    int rows;
};

// Rows start H + 1 apart but a button is only H high, so one pixel stays free below each row. Row
// 2 runs from 2 * (H + 1) to 2 * (H + 1) + H.
RECT R(int x, int row, int w) { return RECT { x, row * (H + 1), x + w, row * (H + 1) + H }; }

class ToolbarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar = CommandBar_Create(nullptr, parent.window, 7);
        ASSERT_TRUE(bar);
    }
    // A member, so it exists before SetUp creates the bar in its window.
    RecordingParent parent;
    HWND bar { nullptr };
};

TEST_F(ToolbarTest, StructuresKeepTheDeviceLayout)
{
    // The 20-byte TBBUTTON with its fields where the device has them.
    EXPECT_EQ(sizeof(TBBUTTON), 20u);
    // Two ints put fsState at 8. State, style and two more bytes lead to dwData at 12, and four
    // bytes each for dwData and iString make 20.
    EXPECT_EQ(offsetof(TBBUTTON, fsState), 8u);
    EXPECT_EQ(offsetof(TBBUTTON, dwData), 12u);
    EXPECT_EQ(offsetof(TBBUTTON, iString), 16u);
}

TEST_F(ToolbarTest, LayoutFollowsWidthsWrapBitsAndHiddenButtons)
{
    // The place of a button follows from the widths before it in its row. In the separator case
    // the second separator starts at W + CE_TOOLBAR_SEPARATOR_WIDTH and is 10 wide, since its
    // iBitmap is 10, so button 4 starts 10 further on. In the wrap case button 1 ends row 0,
    // buttons 2 and 3 fill row 1, and button 4 opens row 2.
    const LayoutCase cases[] = {
        { "three buttons in a row",
          { Button(1), Button(2), Button(3) },
          { { 1, false, R(0, 0, W) }, { 2, false, R(W, 0, W) }, { 3, false, R(2 * W, 0, W) } },
          1 },
        { "separators default or take iBitmap as width",
          { Button(1), Button(2, E, TBSTYLE_SEP, 0), Button(3, E, TBSTYLE_SEP, 10), Button(4) },
          { { 1, false, R(0, 0, W) },
            { 2, false, R(W, 0, CE_TOOLBAR_SEPARATOR_WIDTH) },
            { 3, false, R(W + CE_TOOLBAR_SEPARATOR_WIDTH, 0, 10) },
            { 4, false, R(W + CE_TOOLBAR_SEPARATOR_WIDTH + 10, 0, W) } },
          1 },
        { "a wrap bit ends its row",
          { Button(1, E | TBSTATE_WRAP), Button(2), Button(3, E | TBSTATE_WRAP), Button(4) },
          { { 1, false, R(0, 0, W) }, { 2, false, R(0, 1, W) }, { 3, false, R(W, 1, W) }, { 4, false, R(0, 2, W) } },
          3 },
        { "hidden buttons take no room",
          { Button(1), Button(2, E | TBSTATE_HIDDEN), Button(3) },
          { { 1, false, R(0, 0, W) }, { 2, true, {} }, { 3, false, R(W, 0, W) } },
          1 },
        { "a hidden button's wrap bit counts for nothing",
          { Button(1), Button(2, E | TBSTATE_HIDDEN | TBSTATE_WRAP), Button(3) },
          { { 1, false, R(0, 0, W) }, { 2, true, {} }, { 3, false, R(W, 0, W) } },
          1 },
        { "a wrap bit on the last button opens no empty row",
          { Button(1), Button(2, E | TBSTATE_WRAP) },
          { { 1, false, R(0, 0, W) }, { 2, false, R(W, 0, W) } },
          1 },
        { "an empty bar has one row", {}, {}, 1 },
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same bar, so it is emptied first. Deleting at index 0 works until none
        // is left.
        while (SendMessage(bar, TB_BUTTONCOUNT, 0, 0) > 0)
            SendMessage(bar, TB_DELETEBUTTON, 0, 0);
        Insert(bar, c.buttons);
        for (const Placed& p : c.expected) {
            RECT r {};
            BOOL got = static_cast<BOOL>(SendMessage(bar, TB_GETRECT, p.id, reinterpret_cast<LPARAM>(&r)));
            EXPECT_EQ(got, p.hidden ? FALSE : TRUE) << "id " << p.id;
            if (!p.hidden) {
                EXPECT_TRUE(EqualRect(&r, &p.rect))
                    << "id " << p.id << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
            }
        }
        // An empty bar still counts one row, so its height is H + 1 and not 0.
        EXPECT_EQ(SendMessage(bar, TB_GETROWS, 0, 0), c.rows);
        EXPECT_EQ(CommandBar_Height(bar), c.rows * (H + 1));
    }
}

TEST_F(ToolbarTest, HeightAgreesWithRowsAndButtonSize)
{
    // A control computes the height from TB_GETROWS and TB_GETBUTTONSIZE; the
    // bar must agree, also after the button size changed.
    Insert(bar, { Button(1, E | TBSTATE_WRAP), Button(2, E | TBSTATE_WRAP), Button(3) });
    // MAKELONG carries the width 30 in the low word and the height 40 in the high word, the same
    // order TB_GETBUTTONSIZE answers in.
    SendMessage(bar, TB_SETBUTTONSIZE, 0, MAKELONG(30, 40));
    LRESULT size = SendMessage(bar, TB_GETBUTTONSIZE, 0, 0);
    EXPECT_EQ(LOWORD(size), 30);
    EXPECT_EQ(HIWORD(size), 40);
    LRESULT rows = SendMessage(bar, TB_GETROWS, 0, 0);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(CommandBar_Height(bar), rows * (HIWORD(size) + 1));
    RECT third = RectOf(bar, 3);
    // Both wrap bits put button 3 alone in row 2. With rows 41 apart its top is 2 * 41 = 82 and
    // its bottom 82 + 40 = 122.
    RECT expected { 0, 82, 30, 122 };
    EXPECT_TRUE(EqualRect(&third, &expected));
}

TEST_F(ToolbarTest, UnknownIdsGetTheDeviceAnswers)
{
    Insert(bar, { Button(5) });
    RECT r {};
    // Filled in correctly, so the unknown id is the only reason left for a refusal.
    TBBUTTONINFO info {};
    info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
    info.dwMask = TBIF_SIZE;
    info.cx = 40;
    // The failure value depends on the message: TB_GETSTATE and TB_GETBUTTONINFO answer -1, the
    // others here answer 0.
    EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 99, 0), -1);
    EXPECT_FALSE(SendMessage(bar, TB_GETRECT, 99, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(SendMessage(bar, TB_SETBUTTONINFO, 99, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(SendMessage(bar, TB_GETBUTTONINFO, 99, reinterpret_cast<LPARAM>(&info)), -1);
    EXPECT_FALSE(SendMessage(bar, TB_SETSTATE, 99, TBSTATE_ENABLED));
    EXPECT_FALSE(SendMessage(bar, TB_HIDEBUTTON, 99, TRUE));
    // This message and TB_SETCMDID take an index, not an id. With one button, index 1 is already
    // past the end.
    EXPECT_FALSE(SendMessage(bar, TB_DELETEBUTTON, 1, 0));
    EXPECT_FALSE(SendMessage(bar, TB_SETCMDID, 1, 6));
    EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 1);
}

TEST_F(ToolbarTest, ButtonInfoSetsAndReadsWidthWithEitherSize)
{
    Insert(bar, { Button(5), Button(6) });
    // Callers may fill in the device's structure size or this platform's own, and both have to
    // work.
    for (UINT cbSize : { UINT(CE_TBBUTTONINFO_DEVICE_SIZE), UINT(sizeof(TBBUTTONINFO)) }) {
        SCOPED_TRACE(cbSize);
        TBBUTTONINFO set {};
        set.cbSize = cbSize;
        set.dwMask = TBIF_SIZE;
        // The width depends on cbSize, so the second pass cannot succeed on the width the first
        // one left behind.
        set.cx = static_cast<WORD>(40 + cbSize);
        EXPECT_NE(SendMessage(bar, TB_SETBUTTONINFO, 5, reinterpret_cast<LPARAM>(&set)), 0);
        TBBUTTONINFO get {};
        get.cbSize = cbSize;
        get.dwMask = TBIF_SIZE | TBIF_STATE | TBIF_COMMAND;
        EXPECT_EQ(SendMessage(bar, TB_GETBUTTONINFO, 5, reinterpret_cast<LPARAM>(&get)), 0);
        EXPECT_EQ(get.cx, set.cx);
        EXPECT_EQ(get.fsState, TBSTATE_ENABLED);
        EXPECT_EQ(get.idCommand, 5);
        // The next button moves to make room.
        EXPECT_EQ(RectOf(bar, 6).left, set.cx);
    }
    TBBUTTONINFO bad {};
    // A size that is not accepted makes the get answer -1 and the set answer 0, although the
    // button exists.
    bad.cbSize = 20;
    bad.dwMask = TBIF_SIZE;
    EXPECT_EQ(SendMessage(bar, TB_GETBUTTONINFO, 5, reinterpret_cast<LPARAM>(&bad)), -1);
    EXPECT_EQ(SendMessage(bar, TB_SETBUTTONINFO, 5, reinterpret_cast<LPARAM>(&bad)), 0);
}

TEST_F(ToolbarTest, GetButtonGivesBackWhatWasInserted)
{
    TBBUTTON in = Button(300, E | TBSTATE_CHECKED, TBSTYLE_CHECK, 4);
    in.dwData = 0xDEADBEEF;
    in.iString = 9;
    Insert(bar, { Button(1), in });
    TBBUTTON out {};
    // TB_GETBUTTON goes by index, so 1 means the second button, the one with id 300.
    ASSERT_TRUE(SendMessage(bar, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&out)));
    EXPECT_EQ(out.iBitmap, 4);
    EXPECT_EQ(out.idCommand, 300);
    EXPECT_EQ(out.fsState, E | TBSTATE_CHECKED);
    EXPECT_EQ(out.fsStyle, TBSTYLE_CHECK);
    EXPECT_EQ(out.dwData, 0xDEADBEEFu);
    EXPECT_EQ(out.iString, 9);
    EXPECT_FALSE(SendMessage(bar, TB_GETBUTTON, 2, reinterpret_cast<LPARAM>(&out)));
}

TEST_F(ToolbarTest, InsertDeleteAndCommandIdsKeepOrder)
{
    Insert(bar, { Button(1), Button(3) });
    TBBUTTON middle = Button(2);
    // Inserting at 1 pushes button 3 up, giving 1, 2, 3.
    ASSERT_TRUE(SendMessage(bar, TB_INSERTBUTTON, 1, reinterpret_cast<LPARAM>(&middle)));
    TBBUTTON last = Button(4);
    // An index past the end appends.
    ASSERT_TRUE(SendMessage(bar, TB_INSERTBUTTON, 50, reinterpret_cast<LPARAM>(&last)));
    EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 2, 0), 1);
    EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 4, 0), 3);
    // Renames the button at index 0 from 1 to 10. The old id is then unknown, so TB_GETSTATE for 1
    // answers -1.
    EXPECT_TRUE(SendMessage(bar, TB_SETCMDID, 0, 10));
    EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 10, 0), 0);
    EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 1, 0), -1);
    // Deletes by index, which takes out id 2. The bar then holds 10, 3, 4, and button 3 moves to
    // index 1 with its left edge at W.
    EXPECT_TRUE(SendMessage(bar, TB_DELETEBUTTON, 1, 0));
    EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 3, 0), 1);
    EXPECT_EQ(RectOf(bar, 3).left, W);
    // A null button pointer is refused.
    EXPECT_FALSE(SendMessage(bar, TB_INSERTBUTTON, 0, 0));
}

TEST_F(ToolbarTest, StateMessagesChangeStateAndLayout)
{
    Insert(bar, { Button(1), Button(2), Button(3) });
    EXPECT_TRUE(SendMessage(bar, TB_HIDEBUTTON, 2, TRUE));
    // Hiding adds its bit and keeps the enabled bit, so showing the button again restores the old
    // state.
    EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 2, 0), E | TBSTATE_HIDDEN);
    EXPECT_EQ(RectOf(bar, 3).left, W);
    EXPECT_TRUE(SendMessage(bar, TB_HIDEBUTTON, 2, FALSE));
    EXPECT_EQ(RectOf(bar, 3).left, 2 * W);
    // TB_SETSTATE replaces the whole state, so the enabled bit has to be passed along with the
    // wrap bit.
    EXPECT_TRUE(SendMessage(bar, TB_SETSTATE, 1, E | TBSTATE_WRAP));
    EXPECT_EQ(SendMessage(bar, TB_GETROWS, 0, 0), 2);
    EXPECT_TRUE(SendMessage(bar, TB_ENABLEBUTTON, 3, FALSE));
    EXPECT_EQ(SendMessage(bar, TB_ISBUTTONENABLED, 3, 0), 0);
    EXPECT_TRUE(SendMessage(bar, TB_CHECKBUTTON, 3, TRUE));
    EXPECT_NE(SendMessage(bar, TB_ISBUTTONCHECKED, 3, 0), 0);
    // Disabling cleared the enabled bit and checking set the checked bit, so only TBSTATE_CHECKED
    // is left.
    EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 3, 0), TBSTATE_CHECKED);
}

TEST_F(ToolbarTest, InsertionFailsCleanlyWithoutMemoryOrWhenRefused)
{
    TBBUTTON b = Button(1);
    CeFailNextAllocations(1);
    EXPECT_FALSE(SendMessage(bar, TB_INSERTBUTTON, 0, reinterpret_cast<LPARAM>(&b)));
    CeFailNextAllocations(0);
    // Two refusals are armed and each failed insertion uses up one, so the third attempt goes
    // through.
    RefuseRequests(Refusal::InsertButton, 2);
    EXPECT_FALSE(SendMessage(bar, TB_INSERTBUTTON, 0, reinterpret_cast<LPARAM>(&b)));
    EXPECT_FALSE(SendMessage(bar, TB_INSERTBUTTON, 0, reinterpret_cast<LPARAM>(&b)));
    // None of the three failed attempts may leave a button behind.
    EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 0);
    EXPECT_TRUE(SendMessage(bar, TB_INSERTBUTTON, 0, reinterpret_cast<LPARAM>(&b)));
    EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 1);
}

TEST_F(ToolbarTest, SetButtonInfoRefusalAnswersZeroAndChangesNothing)
{
    Insert(bar, { Button(1) });
    TBBUTTONINFO info {};
    info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
    info.dwMask = TBIF_SIZE;
    info.cx = 50;
    RefuseRequests(Refusal::SetButtonInfo, 1);
    EXPECT_EQ(SendMessage(bar, TB_SETBUTTONINFO, 1, reinterpret_cast<LPARAM>(&info)), 0);
    // The right edge still shows the default width: the refused message did not store the 50.
    EXPECT_EQ(RectOf(bar, 1).right, W);
    EXPECT_NE(SendMessage(bar, TB_SETBUTTONINFO, 1, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(RectOf(bar, 1).right, 50);
}

TEST_F(ToolbarTest, TooltipsComeFromTheArrayOneSlotPerNonSeparator)
{
    HMENU menu = CreateMenu();
    AppendMenu(menu, MF_STRING, 900, u"File");
    Insert(bar, { Button(1), Button(2, E, TBSTYLE_SEP), Button(3) });
    ASSERT_TRUE(CommandBar_InsertComboBox(bar, nullptr, 60, CBS_DROPDOWN, 40, 3));
    // The instance is null, so the name parameter carries the menu handle itself.
    ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(menu), 4));
    Insert(bar, { Button(5) });
    char16_t a[] = u"one", b[] = u"three", c[] = u"combo", d[] = u"menu";
    // The separator gets no slot, so slots and button indexes drift apart: button 0 reads slot 0,
    // button 2 slot 1, the combo box slot 2, the menu slot 3 and the last button slot 4. That slot
    // is null for now, so the last button has no tooltip yet.
    LPWSTR tips[6] = { a, b, c, d, nullptr, nullptr };
    SendMessage(bar, TB_SETTOOLTIPS, 6, reinterpret_cast<LPARAM>(tips));
    auto view = DescribeBar(bar);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->buttons.size(), 6u);
    EXPECT_EQ(view->buttons[0].tooltip, std::u16string(u"one"));
    EXPECT_FALSE(view->buttons[1].tooltip);
    EXPECT_EQ(view->buttons[2].tooltip, std::u16string(u"three"));
    EXPECT_EQ(view->buttons[3].tooltip, std::u16string(u"combo"));
    EXPECT_EQ(view->buttons[4].tooltip, std::u16string(u"menu"));
    EXPECT_FALSE(view->buttons[5].tooltip);
    // The bar reads the array it was given, not a copy.
    tips[4] = a;
    EXPECT_EQ(DescribeBar(bar)->buttons[5].tooltip, std::u16string(u"one"));
}

} // namespace
