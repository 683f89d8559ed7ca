// What a command bar sends its parent when the user taps it, and how it asks
// its parent about drawing.
#include "CommCtrlTestSupport.h"

using namespace commctrl_test;
using namespace ce::commctrl;

namespace {

constexpr BYTE E = TBSTATE_ENABLED;
constexpr UINT kNotify = WM_NOTIFY;
constexpr UINT kCommand = WM_COMMAND;

struct Reader {
    static LRESULT Proc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_COMMAND)
            seen = SendMessage(reinterpret_cast<HWND>(lParam), TB_GETSTATE, LOWORD(wParam), 0);
        return DefWindowProc(hWnd, message, wParam, lParam);
    }
    static inline LRESULT seen = -2;
};

struct Deleter {
    static LRESULT Proc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == NM_CLICK)
            SendMessage(reinterpret_cast<NMHDR*>(lParam)->hwndFrom, TB_DELETEBUTTON, 0, 0);
        if (message == WM_COMMAND)
            ++commands;
        return DefWindowProc(hWnd, message, wParam, lParam);
    }
    static inline int commands = 0;
};

class BarInteractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar = CommandBar_Create(nullptr, parent.window, 7);
        ASSERT_TRUE(bar);
        parent.take();
    }
    BYTE state(int id) { return static_cast<BYTE>(SendMessage(bar, TB_GETSTATE, id, 0)); }

    RecordingParent parent;
    HWND bar { nullptr };
};

TEST_F(BarInteractionTest, TapOnEachKindOfButtonSendsTheDocumentedMessages)
{
    Insert(bar, { Button(10), Button(11, 0), Button(12, E, TBSTYLE_SEP) });
    ASSERT_TRUE(CommandBar_AddAdornments(bar, CMDBAR_HELP | CMDBAR_OK, 0));
    parent.take();
    struct Case {
        const char* name;
        int id;
        std::vector<Expect> expected;
    };
    const Case cases[] = {
        { "enabled push button", 10, { { kNotify, NM_CLICK, 10 }, { kCommand, 10, 1 } } },
        { "disabled button clicks but gives no command", 11, { { kNotify, NM_CLICK, 11 } } },
        { "separator", 12, { { kNotify, NM_CLICK, 12 } } },
        { "close adornment", CE_ADORNMENT_ID_CLOSE, { { kNotify, NM_CLICK, 16 }, { WM_CLOSE, 0, 0 } } },
        { "help adornment", CE_ADORNMENT_ID_HELP, { { kNotify, NM_CLICK, 83 }, { WM_HELP, 0, 0 } } },
        { "OK adornment", CE_ADORNMENT_ID_OK, { { kNotify, NM_CLICK, 1 }, { kCommand, IDOK, 1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(TapButton(bar, c.id));
        EXPECT_EQ(parent.actions(), c.expected);
    }
}

TEST_F(BarInteractionTest, NotificationsNameTheBarAndCommandsCarryItsHandle)
{
    Insert(bar, { Button(10) });
    TapButton(bar, 10);
    auto heard = parent.take();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].from, bar);
    EXPECT_EQ(heard[0].idFrom, 7u);
    EXPECT_EQ(heard[0].wParam, 7u);
    EXPECT_EQ(heard[1].lParam, reinterpret_cast<LPARAM>(bar));
}

TEST_F(BarInteractionTest, HelpNamesTheBar)
{
    CommandBar_AddAdornments(bar, CMDBAR_HELP, 0);
    parent.take();
    TapAdornment(bar, Adornment::Help);
    auto heard = parent.take();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].message, static_cast<UINT>(WM_HELP));
    EXPECT_EQ(heard[1].helpControl, 7);
}

TEST_F(BarInteractionTest, CheckButtonsToggleAndGroupsKeepOneChecked)
{
    Insert(bar, { Button(20, E, TBSTYLE_CHECK), Button(21, E | TBSTATE_CHECKED, TBSTYLE_CHECKGROUP),
                  Button(22, E, TBSTYLE_CHECKGROUP), Button(23, E, TBSTYLE_CHECKGROUP), Button(24, E, TBSTYLE_SEP),
                  Button(25, E | TBSTATE_CHECKED, TBSTYLE_CHECKGROUP) });
    TapButton(bar, 20);
    EXPECT_EQ(state(20), E | TBSTATE_CHECKED);
    TapButton(bar, 20);
    EXPECT_EQ(state(20), E);
    TapButton(bar, 22);
    EXPECT_EQ(state(21), E);
    EXPECT_EQ(state(22), E | TBSTATE_CHECKED);
    EXPECT_EQ(state(23), E);
    // A separator ends the group: the button after it keeps its check.
    EXPECT_EQ(state(25), E | TBSTATE_CHECKED);
    // Tapping the checked member of a group leaves it checked.
    TapButton(bar, 22);
    EXPECT_EQ(state(22), E | TBSTATE_CHECKED);
    auto actions = parent.actions();
    ASSERT_EQ(actions.size(), 8u);
    EXPECT_EQ(actions[5], (Expect { kCommand, 22, 1 }));
}

TEST_F(BarInteractionTest, ParentSeesTheNewStateWhenTheCommandArrives)
{
    Insert(bar, { Button(20, E, TBSTYLE_CHECK) });
    LONG_PTR old = SetWindowLong(parent.window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Reader::Proc));
    TapButton(bar, 20);
    SetWindowLong(parent.window, GWL_WNDPROC, old);
    // Checked, and no longer pressed.
    EXPECT_EQ(Reader::seen, E | TBSTATE_CHECKED);
}

TEST_F(BarInteractionTest, TapsByPointHitTestTheLayout)
{
    Insert(bar, { Button(10), Button(11) });
    HWND combo = CommandBar_InsertComboBox(bar, nullptr, 60, CBS_DROPDOWN, 40, 2);
    ASSERT_TRUE(combo);
    parent.take();
    EXPECT_TRUE(TapPoint(bar, POINT { CE_TOOLBAR_BUTTON_WIDTH + 1, 3 }));
    EXPECT_EQ(parent.actions(), (std::vector<Expect> { { kNotify, NM_CLICK, 11 }, { kCommand, 11, 1 } }));
    // Beyond the buttons: a click on the bar itself, no command.
    EXPECT_TRUE(TapPoint(bar, POINT { 300, 3 }));
    EXPECT_EQ(parent.actions(), (std::vector<Expect> { { kNotify, NM_CLICK, static_cast<DWORD_PTR>(-1) } }));
    // The combo box lying over its placeholder takes the pen.
    EXPECT_TRUE(TapPoint(bar, POINT { 2 * CE_TOOLBAR_BUTTON_WIDTH + 5, 3 }));
    EXPECT_TRUE(parent.actions().empty());
    EXPECT_FALSE(TapPoint(bar, POINT { 5, 200 }));
}

TEST_F(BarInteractionTest, HiddenButtonsAndDisabledBarsCannotBeTapped)
{
    Insert(bar, { Button(10, E | TBSTATE_HIDDEN), Button(11) });
    EXPECT_FALSE(TapButton(bar, 10));
    EXPECT_FALSE(TapButton(bar, 99));
    EnableWindow(bar, FALSE);
    EXPECT_FALSE(TapButton(bar, 11));
    EXPECT_TRUE(parent.actions().empty());
}

TEST_F(BarInteractionTest, DoubleTapSendsDoubleClickOnly)
{
    Insert(bar, { Button(10) });
    EXPECT_TRUE(DoubleTapButton(bar, 10));
    EXPECT_EQ(parent.actions(), (std::vector<Expect> { { kNotify, NM_DBLCLK, 10 } }));
}

TEST_F(BarInteractionTest, ParentMayDeleteTheButtonFromItsClickHandler)
{
    // A parent that removes the button while it hears the click gets no
    // command for a button that is gone, and nothing crashes.
    Insert(bar, { Button(10) });
    LONG_PTR old = SetWindowLong(parent.window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Deleter::Proc));
    EXPECT_TRUE(TapButton(bar, 10));
    SetWindowLong(parent.window, GWL_WNDPROC, old);
    EXPECT_EQ(Deleter::commands, 0);
    EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 0);
}

TEST_F(BarInteractionTest, CustomDrawAsksPerButtonWhenToldAndRecordsTheImageList)
{
    HIMAGELIST mine = ImageList_Create(16, 16, ILC_COLOR, 4, 0);
    Insert(bar, { Button(10), Button(11, E, TBSTYLE_SEP), Button(12), Button(13, E | TBSTATE_HIDDEN) });
    ASSERT_TRUE(CommandBar_AddAdornments(bar, 0, 0));
    HIMAGELIST own = reinterpret_cast<HIMAGELIST>(SendMessage(bar, TB_GETIMAGELIST, 0, 0));
    ASSERT_TRUE(own);
    // The parent chooses the bar's own pictures for adornments, its own
    // list for everything else, as a command bar's owner does.
    parent.onCustomDraw = [&](const NMCUSTOMDRAW& draw) -> LRESULT {
        if (draw.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (draw.dwDrawStage == CDDS_ITEMPREPAINT) {
            HIMAGELIST list = draw.dwItemSpec == CE_ADORNMENT_ID_CLOSE ? own : mine;
            SendMessage(draw.hdr.hwndFrom, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
        }
        return CDRF_DODEFAULT;
    };
    parent.take();
    InvalidateRect(bar, nullptr, TRUE);
    RecordingParent::Pump();
    std::vector<std::pair<DWORD, DWORD_PTR>> stages;
    for (const Heard& h : parent.take()) {
        if (h.message == WM_NOTIFY && h.code == NM_CUSTOMDRAW)
            stages.emplace_back(h.stage, h.stage == CDDS_PREPAINT ? 0 : h.item);
    }
    std::vector<std::pair<DWORD, DWORD_PTR>> expected { { CDDS_PREPAINT, 0 }, { CDDS_ITEMPREPAINT, 10 },
        { CDDS_ITEMPREPAINT, 12 }, { CDDS_ITEMPREPAINT, 16 } };
    EXPECT_EQ(stages, expected);
    auto view = DescribeBar(bar);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->buttons[0].drawnWith, mine);
    EXPECT_EQ(view->buttons[1].drawnWith, nullptr);
    EXPECT_EQ(view->buttons[2].drawnWith, mine);
    EXPECT_EQ(view->buttons[3].drawnWith, nullptr);
    EXPECT_EQ(view->buttons[4].drawnWith, nullptr); // the adornments' spacer is never drawn
    EXPECT_EQ(view->buttons[5].drawnWith, own);
    // Choosing lists while painting asks for no further paint.
    RecordingParent::Pump();
    EXPECT_TRUE(parent.take().empty());
    ImageList_Destroy(mine);
}

TEST_F(BarInteractionTest, WithoutItemDrawTheBarDrawsWithTheCurrentList)
{
    HIMAGELIST mine = ImageList_Create(16, 16, ILC_COLOR, 4, 0);
    Insert(bar, { Button(10), Button(11) });
    SendMessage(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(mine));
    parent.onCustomDraw = [](const NMCUSTOMDRAW&) -> LRESULT { return CDRF_DODEFAULT; };
    RecordingParent::Pump();
    auto heard = parent.take();
    int notes = 0;
    for (const Heard& h : heard)
        notes += h.message == WM_NOTIFY && h.code == NM_CUSTOMDRAW;
    EXPECT_EQ(notes, 1);
    auto view = DescribeBar(bar);
    EXPECT_EQ(view->buttons[0].drawnWith, mine);
    EXPECT_EQ(view->buttons[1].drawnWith, mine);
    ImageList_Destroy(mine);
}

TEST_F(BarInteractionTest, SkippedItemsAreNotDrawn)
{
    Insert(bar, { Button(10), Button(11) });
    HIMAGELIST mine = ImageList_Create(16, 16, ILC_COLOR, 4, 0);
    SendMessage(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(mine));
    parent.onCustomDraw = [](const NMCUSTOMDRAW& draw) -> LRESULT {
        if (draw.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        return draw.dwItemSpec == 11 ? CDRF_SKIPDEFAULT : CDRF_DODEFAULT;
    };
    RecordingParent::Pump();
    auto view = DescribeBar(bar);
    EXPECT_EQ(view->buttons[0].drawnWith, mine);
    EXPECT_EQ(view->buttons[1].drawnWith, nullptr);
    ImageList_Destroy(mine);
}

} // namespace

// A tap at bar coordinates goes to the window under it: a combo box over
// its placeholder, its dropped list below the bar; while the list shows it
// holds the pen, so a tap anywhere else (a button) only closes it.
TEST_F(BarInteractionTest, TapsReachTheComboBoxAndItsDroppedList)
{
    Insert(bar, { Button(10) });
    HWND combo = CommandBar_InsertComboBox(bar, nullptr, 80, CBS_DROPDOWNLIST | CBS_AUTOHSCROLL, 20, 1);
    ASSERT_TRUE(combo);
    SendMessage(bar, TB_SETCMDID, 1, 20);
    for (const char16_t* text : { u"red", u"green", u"blue" })
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    parent.take();
    RECT placeholder {};
    ASSERT_TRUE(SendMessage(bar, TB_GETRECT, 20, reinterpret_cast<LPARAM>(&placeholder)));
    POINT arrow { placeholder.right - 4, placeholder.top + 5 };
    ASSERT_TRUE(TapPoint(bar, arrow));
    auto view = DescribeCombo(combo);
    ASSERT_TRUE(view->dropped);
    EXPECT_EQ(view->listRect.left, placeholder.left);
    EXPECT_EQ(view->listRect.top, placeholder.bottom);
    // The second entry, below the bar.
    POINT green { view->listRect.left + 10, view->listRect.top + CE_COMBO_ITEM_HEIGHT + 4 };
    ASSERT_TRUE(TapPoint(bar, green));
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(parent.actions(), (std::vector<Expect> { { kCommand, static_cast<UINT>(MAKEWPARAM(20, CBN_DROPDOWN)), 1 },
                                    { kCommand, static_cast<UINT>(MAKEWPARAM(20, CBN_SELCHANGE)), 1 },
                                    { kCommand, static_cast<UINT>(MAKEWPARAM(20, CBN_CLOSEUP)), 1 } }));
    // Dropped, a tap on the button closes the list and taps nothing.
    ASSERT_TRUE(TapPoint(bar, arrow));
    POINT button { 5, 5 };
    ASSERT_TRUE(TapPoint(bar, button));
    EXPECT_FALSE(DescribeCombo(combo)->dropped);
    EXPECT_EQ(parent.actions(), (std::vector<Expect> { { kCommand, static_cast<UINT>(MAKEWPARAM(20, CBN_DROPDOWN)), 1 },
                                    { kCommand, static_cast<UINT>(MAKEWPARAM(20, CBN_CLOSEUP)), 1 } }));
    // Closed, the button takes the tap again; below the bar nothing does.
    ASSERT_TRUE(TapPoint(bar, button));
    EXPECT_EQ(parent.actions(), (std::vector<Expect> { { kNotify, static_cast<UINT>(NM_CLICK), 10 }, { kCommand, 10, 1 } }));
    EXPECT_FALSE(TapPoint(bar, green));
}
