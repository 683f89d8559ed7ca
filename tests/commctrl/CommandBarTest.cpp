// The command bar calls: creation, adornments, combo boxes, menu bars,
// height, refusals, and what the bar's parent hears from all of them.
#include "CommCtrlTestSupport.h"

#include "kernel/Kernel.h"

using namespace commctrl_test;
using namespace ce::commctrl;

namespace {

// Runs the CommandBar_ calls and toolbar messages against a bar in a parent 300 wide, and checks
// the layout, who owns which menu and image list, and what the parent hears. The fixture counts
// menus and image lists before it creates the bar, so tests can show that destroying a button or
// the bar released what it owned. Items go in by index but are mostly found again by command id,
// so the tests name combo boxes and menu bars with TB_SETCMDID before looking them up. Some tests
// make requests or allocations fail on purpose and then look for windows or buttons left behind.
constexpr int W = CE_TOOLBAR_BUTTON_WIDTH;

// Gives the ids in button order, so callers check the order as well as the choice. The spacer
// before the adornments is a separator and is left out.
std::vector<int> AdornmentIds(HWND bar)
{
    std::vector<int> ids;
    auto view = DescribeBar(bar);
    for (const ButtonView& b : view->buttons) {
        if (b.kind == ButtonKind::Adornment)
            ids.push_back(b.id);
    }
    return ids;
}

// Numbers the items upwards from firstId: with 500, the first caption gets 500 and the second 501.
// The caller has the menu until it is inserted into a bar, which then owns it.
HMENU MenuOf(std::initializer_list<const char16_t*> captions, UINT firstId)
{
    HMENU menu = CreateMenu();
    for (const char16_t* caption : captions)
        AppendMenu(menu, MF_STRING, firstId++, caption);
    return menu;
}

class CommandBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both counts are taken before the bar exists, so whatever the bar makes later shows up as
        // a difference.
        menusBefore = CeMenuCount();
        listsBefore = CeImageListCount();
        bar = CommandBar_Create(nullptr, parent.window, 9);
        ASSERT_TRUE(bar);
        parent.take();
    }
    // An armed refusal is not tied to a bar. If a test stopped early at a failed assertion, the
    // refusal would otherwise hit a request in the next test.
    void TearDown() override { ClearRefusals(); }

    LONG menusBefore { 0 };
    LONG listsBefore { 0 };
    // The width of 300 is the bar's width too, which the creation test checks and the adornment
    // layout builds on.
    RecordingParent parent { 300, 200 };
    HWND bar { nullptr };
};

TEST_F(CommandBarTest, CreateMakesAToolbarChildAtTheTopAsWideAsTheParent)
{
    EXPECT_TRUE(IsToolbar(bar));
    EXPECT_EQ(GetParent(bar), parent.window);
    EXPECT_EQ(GetDlgCtrlID(bar), 9);
    EXPECT_EQ(FindCommandBar(parent.window), bar);
    RECT r {};
    GetWindowRect(bar, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_TRUE(IsWindowVisible(bar));
    EXPECT_EQ(DescribeBar(bar)->width, 300);
    EXPECT_FALSE(CommandBar_Create(nullptr, nullptr, 1));
    // The structure is two DWORDs, 8 bytes, so a stated size of 12 is wrong and the call has to
    // refuse it, as it does a null pointer.
    INITCOMMONCONTROLSEX wrong { 12, ICC_BAR_CLASSES };
    EXPECT_FALSE(InitCommonControlsEx(&wrong));
    EXPECT_FALSE(InitCommonControlsEx(nullptr));
}

TEST_F(CommandBarTest, AdornmentBitsChooseHelpAndOkBesideTheAlwaysPresentClose)
{
    // Bit 0x0001 asks for help and 0x0002 for OK; close comes regardless and stays last. 0xF00B
    // holds both bits plus others that change nothing, as the cases 0xF000 and 0x0008 show
    // separately.
    const struct {
        DWORD flags;
        std::vector<int> ids;
    } cases[] = {
        { 0x0000, { 16 } },
        { 0x0001, { 83, 16 } },
        { 0x0002, { 1, 16 } },
        { 0x0003, { 83, 1, 16 } },
        { 0xF00B, { 83, 1, 16 } },
        { 0xF000, { 16 } },
        { 0x0008, { 16 } },
    };
    // One ordinary button, so that each case can check that the item keeps index 0 while the
    // adornments behind it are exchanged.
    Insert(bar, { Button(100) });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_TRUE(CommandBar_AddAdornments(bar, c.flags, 0));
        EXPECT_EQ(AdornmentIds(bar), c.ids);
        // Asking again replaces them (and their spacer); the item stays first.
        EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), static_cast<LRESULT>(2 + c.ids.size()));
        EXPECT_EQ(DescribeBar(bar)->buttons[1].kind, ButtonKind::Separator);
        EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 100, 0), 0);
    }
}

TEST_F(CommandBarTest, FirstAdornmentRequestMakesTheBarsOwnImageList)
{
    // A new bar has no image list. It gets one with the first request for adornments, which also
    // becomes the current list.
    EXPECT_EQ(SendMessage(bar, TB_GETIMAGELIST, 0, 0), 0);
    CommandBar_AddAdornments(bar, 0xF00B, 0);
    auto own = reinterpret_cast<HIMAGELIST>(SendMessage(bar, TB_GETIMAGELIST, 0, 0));
    ASSERT_TRUE(own);
    EXPECT_EQ(ImageList_GetImageCount(own), 3);
    EXPECT_EQ(CeImageListCount(), listsBefore + 1);
    HIMAGELIST mine = ImageList_Create(16, 16, ILC_COLOR, 1, 0);
    SendMessage(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(mine));
    // Later requests reuse the bar's list and leave the current one alone.
    CommandBar_AddAdornments(bar, 0, 0);
    // The second request must not switch the current list back, or a caller's pictures would
    // disappear whenever adornments were changed.
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessage(bar, TB_GETIMAGELIST, 0, 0)), mine);
    EXPECT_EQ(DescribeBar(bar)->ownImageList, own);
    // One list is the bar's and one is the caller's. A second request that built another list
    // would make it three.
    EXPECT_EQ(CeImageListCount(), listsBefore + 2);
    // The bar's own list goes with the bar; the caller's stays.
    DestroyWindow(bar);
    // A destroyed list reports 0 images where it had 3, which shows that the handle is dead. The
    // count then falls to the caller's single list, which the test destroys itself.
    EXPECT_EQ(ImageList_GetImageCount(own), 0);
    EXPECT_EQ(CeImageListCount(), listsBefore + 1);
    EXPECT_TRUE(ImageList_Destroy(mine));
}

TEST_F(CommandBarTest, WidthsOfEveryKindAndAdornmentsAfterTheItemsInTheLastRow)
{
    HMENU menu = MenuOf({ u"File", u"&Edit" }, 500);
    Insert(bar, { Button(100), Button(101, TBSTATE_ENABLED, TBSTYLE_SEP) });
    HWND combo = CommandBar_InsertComboBox(bar, nullptr, 70, CBS_DROPDOWN, 200, 2);
    ASSERT_TRUE(combo);
    // A new placeholder has command id 0, the same as the spacer. Without an id of its own it
    // would be found first when the loop below asks for id 0, and the spacer's index and width
    // would not match.
    SendMessage(bar, TB_SETCMDID, 2, 102);
    ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(menu), 3));
    SendMessage(bar, TB_SETCMDID, 3, 103);
    CommandBar_AddAdornments(bar, CMDBAR_HELP | CMDBAR_OK, 0);
    // Each caption costs one padding plus its characters. "File" and "Edit" make 8, because the
    // "&" marks the access key and takes no width.
    const int menuWidth = 2 * CE_MENU_CAPTION_PADDING + 8 * CE_MENU_CHAR_WIDTH;
    struct {
        int id;
        ButtonKind kind;
        int w;
    } expected[] = {
        { 100, ButtonKind::Button, W },
        { 101, ButtonKind::Separator, CE_TOOLBAR_SEPARATOR_WIDTH },
        { 102, ButtonKind::Combo, 70 },
        { 103, ButtonKind::MenuBar, menuWidth },
        // The spacer fills the row up to the adornments at the right edge.
        { 0, ButtonKind::Separator, 0 },
        { 83, ButtonKind::Adornment, CE_ADORNMENT_HELP_WIDTH },
        { 1, ButtonKind::Adornment, CE_ADORNMENT_OK_WIDTH },
        { 16, ButtonKind::Adornment, CE_ADORNMENT_CLOSE_WIDTH },
    };
    auto view = DescribeBar(bar);
    ASSERT_EQ(view->buttons.size(), std::size(expected));
    // What the items and the adornments leave of the bar's width goes to the spacer. It is filled
    // in after the table is built because it needs the actual width.
    const int gap = view->width - (W + CE_TOOLBAR_SEPARATOR_WIDTH + 70 + menuWidth)
        - (CE_ADORNMENT_HELP_WIDTH + CE_ADORNMENT_OK_WIDTH + CE_ADORNMENT_CLOSE_WIDTH);
    ASSERT_GT(gap, 0);
    expected[4].w = gap;
    // Runs along the row as the sum of the widths so far, so a gap or an overlap between
    // neighbours fails at the button where it starts.
    int x = 0;
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const ButtonView& b = view->buttons[i];
        EXPECT_EQ(b.id, expected[i].id);
        EXPECT_EQ(b.kind, expected[i].kind);
        EXPECT_EQ(b.x, x);
        EXPECT_EQ(b.w, expected[i].w);
        TBBUTTONINFO info {};
        info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
        info.dwMask = TBIF_SIZE;
        // The reply is the button's index, not a plain success flag, so this also shows that the
        // id leads to the expected position.
        EXPECT_EQ(SendMessage(bar, TB_GETBUTTONINFO, b.id, reinterpret_cast<LPARAM>(&info)), static_cast<LRESULT>(i));
        EXPECT_EQ(info.cx, expected[i].w);
        x += expected[i].w;
    }
    // The captions keep their "&"; it is left out of the width alone.
    EXPECT_EQ(view->buttons[3].captions, (std::vector<std::u16string> { u"File", u"&Edit" }));
    // The combo box lies over its placeholder.
    RECT placed {};
    GetWindowRect(combo, &placed);
    EXPECT_EQ(placed.left, view->buttons[2].x);
    EXPECT_EQ(placed.right - placed.left, 70);
    // Wrapping before the menu bar moves the menu bar, the adornments and
    // the combo box's neighbours to the next row; the combo box follows its
    // placeholder when it moves.
    SendMessage(bar, TB_SETSTATE, 101, TBSTATE_ENABLED | TBSTATE_WRAP);
    view = DescribeBar(bar);
    EXPECT_EQ(view->rows, 2);
    EXPECT_EQ(view->buttons[2].x, 0);
    // A row takes the button height plus one pixel, so the second row starts there, and two rows
    // make the bar's height of twice that amount.
    EXPECT_EQ(view->buttons[2].y, CE_TOOLBAR_BUTTON_HEIGHT + 1);
    EXPECT_EQ(view->buttons[6].y, CE_TOOLBAR_BUTTON_HEIGHT + 1);
    GetWindowRect(combo, &placed);
    EXPECT_EQ(placed.left, 0);
    EXPECT_EQ(placed.top, CE_TOOLBAR_BUTTON_HEIGHT + 1);
    EXPECT_EQ(view->height, 2 * (CE_TOOLBAR_BUTTON_HEIGHT + 1));
    EXPECT_EQ(CommandBar_Height(bar), view->height);
}

TEST_F(CommandBarTest, MenuBarWidthFollowsItsMenu)
{
    HMENU menu = CreateMenu();
    ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(menu), 0));
    Insert(bar, { Button(100) });
    // A menu without items makes the menu bar button 0 wide, so the push button after it starts at
    // 0.
    EXPECT_EQ(RectOf(bar, 100).left, 0);
    AppendMenu(menu, MF_STRING, 1, u"Go");
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    // The items were added to the menu directly, without telling the bar, so the width has to
    // follow the menu's present contents. "Go" gives one padding and two characters; the separator
    // adds nothing.
    EXPECT_EQ(RectOf(bar, 100).left, CE_MENU_CAPTION_PADDING + 2 * CE_MENU_CHAR_WIDTH);
    EXPECT_EQ(CommandBar_GetMenu(bar, 0), menu);
    // Index 1 is the push button, which has no menu.
    EXPECT_EQ(CommandBar_GetMenu(bar, 1), nullptr);
}

TEST_F(CommandBarTest, ComboBoxIsAChildWithTheIdAndStyleOverAPlaceholder)
{
    Insert(bar, { Button(100), Button(101) });
    DWORD style = CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | CBS_AUTOHSCROLL;
    HWND combo = CommandBar_InsertComboBox(bar, nullptr, 90, style, 321, 1);
    ASSERT_TRUE(combo);
    EXPECT_EQ(GetParent(combo), bar);
    EXPECT_EQ(GetDlgCtrlID(combo), 321);
    // The mask leaves out bits the window has beyond those asked for, such as the one that makes
    // it a child.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLong(combo, GWL_STYLE)) & style, style);
    EXPECT_TRUE(IsWindowVisible(combo));
    TBBUTTON placeholder {};
    ASSERT_TRUE(SendMessage(bar, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&placeholder)));
    // The placeholder has an identifier of its own until the caller sets one.
    EXPECT_EQ(placeholder.idCommand, 0);
    EXPECT_EQ(placeholder.fsStyle, TBSTYLE_SEP);
    // The button that was at 23 is pushed right by the combo box's 90 pixels, to 113. Deleting the
    // placeholder below brings it back to 23, although the combo box window lives on.
    EXPECT_EQ(RectOf(bar, 101).left, W + 90);
    EXPECT_EQ(DescribeBar(bar)->buttons[1].combo, combo);
    // Deleting the placeholder leaves the window to its owner.
    SendMessage(bar, TB_DELETEBUTTON, 1, 0);
    EXPECT_TRUE(IsWindow(combo));
    EXPECT_EQ(RectOf(bar, 101).left, W);
}

TEST_F(CommandBarTest, ComboBoxCommandsGoOnToTheBarsParentUnchanged)
{
    // The combo box is a child of the bar, so its commands go to the bar first. The bar has to
    // hand them on with the combo box's id 321 and handle, not its own.
    HWND combo = CommandBar_InsertComboBox(bar, nullptr, 90, CBS_DROPDOWN | CBS_AUTOHSCROLL, 321, 0);
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"alpha"));
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"beta"));
    parent.take();
    EXPECT_TRUE(SelectComboPosition(combo, 1));
    EXPECT_TRUE(TypeIntoCombo(combo, u"gamma"));
    // The pick drops the list, selects and closes it; the typing edits.
    auto heard = parent.take();
    const int codes[] = { CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP, CBN_EDITCHANGE };
    ASSERT_EQ(heard.size(), std::size(codes));
    for (size_t i = 0; i < std::size(codes); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].message, static_cast<UINT>(WM_COMMAND));
        EXPECT_EQ(heard[i].wParam, static_cast<WPARAM>(MAKEWPARAM(321, codes[i])));
        EXPECT_EQ(heard[i].lParam, reinterpret_cast<LPARAM>(combo));
    }
}

TEST_F(CommandBarTest, MenuChoicesAndMenuBarTapsSendCommandsToTheParent)
{
    // The tree is File, holding Open and a Recent pop-up with One and the grayed Two, followed by
    // Go, which is a command on the top level itself.
    HMENU top = CreateMenu();
    HMENU file = CreatePopupMenu();
    HMENU recent = CreatePopupMenu();
    AppendMenu(recent, MF_STRING, 601, u"One");
    AppendMenu(recent, MF_STRING | MF_GRAYED, 602, u"Two");
    AppendMenu(file, MF_STRING, 501, u"Open");
    AppendMenu(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), u"Recent");
    AppendMenu(top, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"File");
    AppendMenu(top, MF_STRING, 700, u"Go");
    ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(top), 0));
    SendMessage(bar, TB_SETCMDID, 0, 40);
    parent.take();
    // The path is followed caption by caption, and the last one must be an enabled command. The
    // second call shows that letter case does not matter.
    EXPECT_TRUE(ChooseMenu(bar, 40, { u"File", u"Recent", u"One" }));
    EXPECT_TRUE(ChooseMenu(bar, 40, { u"file", u"open" }));
    EXPECT_TRUE(ChooseMenu(bar, 40, { u"Go" }));
    const struct {
        const char* name;
        std::vector<std::u16string> path;
    } refused[] = {
        { "grayed command", { u"File", u"Recent", u"Two" } },
        { "a pop-up is not a command", { u"File", u"Recent" } },
        { "no such caption", { u"File", u"Close" } },
        { "past a command", { u"Go", u"On" } },
        { "empty path", {} },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(ChooseMenu(bar, 40, r.path));
    }
    EXPECT_FALSE(ChooseMenu(bar, 41, { u"Go" }));
    // A tap on a caption that opens a menu sends nothing; on a command it
    // chooses it.
    EXPECT_TRUE(TapPoint(bar, POINT { 2, 2 }));
    // "File" takes one padding and four characters, so 2 pixels more land on "Go".
    EXPECT_TRUE(TapPoint(bar, POINT { CE_MENU_CAPTION_PADDING + 4 * CE_MENU_CHAR_WIDTH + 2, 2 }));
    // The first three come from ChooseMenu and the last from the tap on "Go"; the tap on "File"
    // adds none. The 0 marks a menu command, which has no control handle in lParam.
    EXPECT_EQ(parent.actions(), (std::vector<Expect> { { WM_COMMAND, 601, 0 }, { WM_COMMAND, 501, 0 },
                                    { WM_COMMAND, 700, 0 }, { WM_COMMAND, 700, 0 } }));
    // A disabled menu bar button opens nothing.
    SendMessage(bar, TB_ENABLEBUTTON, 40, FALSE);
    EXPECT_FALSE(ChooseMenu(bar, 40, { u"Go" }));
}

TEST_F(CommandBarTest, TheBarOwnsItsMenusFromInsertion)
{
    HMENU first = MenuOf({ u"A" }, 1);
    HMENU second = MenuOf({ u"B" }, 2);
    // Without an instance handle the string parameter is really the menu handle, which is why it
    // is cast.
    ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(first), 0));
    ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(second), 1));
    EXPECT_TRUE(SendMessage(bar, TB_DELETEBUTTON, 0, 0));
    // The menu dies with its button, so the handle is already invalid when the test tries to
    // destroy it. The second menu lasts until the bar itself is destroyed, and the count then
    // returns to its starting value.
    EXPECT_FALSE(IsMenu(first));
    // The owner's own DestroyMenu afterwards fails cleanly.
    EXPECT_FALSE(DestroyMenu(first));
    DestroyWindow(bar);
    EXPECT_FALSE(IsMenu(second));
    EXPECT_EQ(CeMenuCount(), menusBefore);
}

TEST_F(CommandBarTest, InsertMenubarRejectsWhatItCannotShow)
{
    HMENU menu = CreateMenu();
    EXPECT_FALSE(CommandBar_InsertMenubarEx(bar, nullptr, nullptr, 0));
    // An instance handle would mean that the menu is named as a resource, a form this call
    // refuses.
    EXPECT_FALSE(CommandBar_InsertMenubarEx(bar, reinterpret_cast<HINSTANCE>(1), reinterpret_cast<LPWSTR>(menu), 0));
    // The parent is a window but not a command bar. The calls have to notice that, and the height
    // query further down answers 0 for it.
    EXPECT_FALSE(CommandBar_InsertMenubarEx(parent.window, nullptr, reinterpret_cast<LPWSTR>(menu), 0));
    EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 0);
    DestroyMenu(menu);
    // The handle was valid a moment ago and is now stale. The bar must check it before adding a
    // button.
    EXPECT_FALSE(CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(menu), 0));
    EXPECT_FALSE(CommandBar_AddAdornments(parent.window, 0, 0));
    EXPECT_EQ(CommandBar_Height(parent.window), 0);
}

TEST_F(CommandBarTest, RefusedRequestsFailOnceEachAndThenSucceed)
{
    TBBUTTON b = Button(5);
    TBBUTTONINFO info {};
    info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
    info.dwMask = TBIF_SIZE;
    info.cx = 30;
    HMENU menu = CreateMenu();
    // The order matters: "insert_button" creates button 5, which "set_button_info" then needs in
    // order to succeed. Each request runs twice, once refused and once for real, so it has to be
    // repeatable after a refusal.
    const struct {
        const char* name;
        std::function<bool()> request;
    } cases[] = {
        { "insert_button", [&] { return SendMessage(bar, TB_INSERTBUTTON, 0, reinterpret_cast<LPARAM>(&b)) != 0; } },
        { "set_button_info",
          [&] { return SendMessage(bar, TB_SETBUTTONINFO, 5, reinterpret_cast<LPARAM>(&info)) != 0; } },
        { "insert_combo", [&] { return CommandBar_InsertComboBox(bar, nullptr, 50, CBS_DROPDOWN, 9, 0) != nullptr; } },
        { "insert_menubar",
          [&] { return CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(menu), 0) != 0; } },
        { "create_menu",
          [&] {
              HMENU made = CreatePopupMenu();
              if (!made)
                  return false;
              // The menu was just made to test the creation, so it is destroyed at once and leaves
              // nothing behind.
              DestroyMenu(made);
              return true;
          } },
        { "insert_menu", [&] { return InsertMenu(menu, 0, MF_BYPOSITION, 77, u"x") != 0; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto kind = RefusalFromName(c.name);
        ASSERT_TRUE(kind);
        // One refusal is armed and seen as pending, the first request uses it up and fails with
        // the out-of-memory error, and the second goes through.
        RefuseRequests(*kind, 1);
        EXPECT_EQ(PendingRefusals(*kind), 1);
        EXPECT_FALSE(c.request());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(PendingRefusals(*kind), 0);
        EXPECT_TRUE(c.request());
    }
    EXPECT_FALSE(RefusalFromName("insert_everything"));
    // Counted after the loop, because the successful insertion there left a combo box behind that
    // must not be blamed on the refused one.
    LONG windows = CeWindowCount();
    RefuseRequests(Refusal::InsertCombo, 1);
    EXPECT_FALSE(CommandBar_InsertComboBox(bar, nullptr, 50, CBS_DROPDOWN, 9, 0));
    // A refused combo box leaves no window behind.
    EXPECT_EQ(CeWindowCount(), windows);
}

TEST_F(CommandBarTest, ComboBoxInsertionFailsCleanlyWithoutMemory)
{
    LONG windows = CeWindowCount();
    CeFailNextAllocations(1);
    EXPECT_FALSE(CommandBar_InsertComboBox(bar, nullptr, 50, CBS_DROPDOWN, 9, 0));
    CeFailNextAllocations(0);
    // Both halves of the insertion must be undone: no window may be left over and no placeholder
    // button either.
    EXPECT_EQ(CeWindowCount(), windows);
    EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 0);
}

TEST_F(CommandBarTest, ParentHearsExactlyWhatTheBarSendsForAFullSession)
{
    // The parent plays a command bar control's window: taps, adornments,
    // combo edits and selections, and menu choices, in order.
    Insert(bar, { Button(100), Button(101, TBSTATE_ENABLED, TBSTYLE_CHECK) });
    HWND combo = CommandBar_InsertComboBox(bar, nullptr, 60, CBS_DROPDOWNLIST | CBS_AUTOHSCROLL, 102, 2);
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"red"));
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"green"));
    HMENU menu = CreateMenu();
    HMENU popup = CreatePopupMenu();
    AppendMenu(popup, MF_STRING, 301, u"Quit");
    AppendMenu(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), u"File");
    CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(menu), 3);
    // ChooseMenu finds the menu bar by command id. The combo box needs no such step, since it is
    // worked through its window handle.
    SendMessage(bar, TB_SETCMDID, 3, 103);
    CommandBar_AddAdornments(bar, 0xF00B, 0);
    parent.take();

    TapButton(bar, 100);
    TapButton(bar, 101);
    SelectComboPosition(combo, 1);
    // "re" picks "red" without dropping the list, so the parent hears one selection change, and
    // the final selection is 0 rather than the 1 picked just before.
    TypeIntoCombo(combo, u"re");
    ChooseMenu(bar, 103, { u"File", u"Quit" });
    TapAdornment(bar, Adornment::Ok);
    TapAdornment(bar, Adornment::Help);
    TapAdornment(bar, Adornment::Close);
    DoubleTapButton(bar, 100);
    // Lets messages still waiting in the queue reach the parent, so that a late or surplus one
    // would show in the comparison.
    RecordingParent::Pump();

    const std::vector<Expect> expected {
        { WM_NOTIFY, NM_CLICK, 100 },
        { WM_COMMAND, 100, 1 },
        { WM_NOTIFY, NM_CLICK, 101 },
        { WM_COMMAND, 101, 1 },
        { WM_COMMAND, static_cast<UINT>(MAKEWPARAM(102, CBN_DROPDOWN)), 1 },
        { WM_COMMAND, static_cast<UINT>(MAKEWPARAM(102, CBN_SELCHANGE)), 1 },
        { WM_COMMAND, static_cast<UINT>(MAKEWPARAM(102, CBN_CLOSEUP)), 1 },
        { WM_COMMAND, static_cast<UINT>(MAKEWPARAM(102, CBN_SELCHANGE)), 1 },
        { WM_COMMAND, 301, 0 },
        { WM_NOTIFY, NM_CLICK, 1 },
        { WM_COMMAND, IDOK, 1 },
        { WM_NOTIFY, NM_CLICK, 83 },
        { WM_HELP, 0, 0 },
        { WM_NOTIFY, NM_CLICK, 16 },
        { WM_CLOSE, 0, 0 },
        { WM_NOTIFY, NM_DBLCLK, 100 },
    };
    EXPECT_EQ(parent.actions(), expected);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
}

} // namespace

// The adornments end at the bar's right edge on its last row, after a spacer
// that fills that row; a row that they and the buttons before them would
// fill (or overfill) gives them a row of their own, the same rule by which
// the control wraps its rows; the layout follows the bar's width.
TEST_F(CommandBarTest, AdornmentsEndAtTheRightEdgeOfTheLastRow)
{
    // This sum is 73, the figure used in the case notes below.
    const int all = CE_ADORNMENT_HELP_WIDTH + CE_ADORNMENT_OK_WIDTH + CE_ADORNMENT_CLOSE_WIDTH;
    const struct {
        int barWidth;
        int buttons;
        int wrapAfter; // the button (0-based) that ends the first row, -1 none
        int rows;
    } cases[] = {
        { 300, 4, -1, 1 },           // room left on the one row
        { 300, 10, -1, 2 },          // 230 + 73 > 300: a row of their own
        { 150, 3, -1, 1 },           // 69 + 73 < 150: room
        { 143, 3, -1, 1 },           // 69 + 73 < 143: room, one pixel to spare
        { 142, 3, -1, 2 },           // 69 + 73 = 142 fills the row: a row of their own
        { 150, 4, 1, 2 },            // a second row of two, then room
        { 150, 3, 2, 2 },            // the last button wraps: a row of their own
        { CE_ADORNMENT_CLOSE_WIDTH, 0, -1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.barWidth << " px, " << c.buttons << " buttons");
        // Deleting index 0 until nothing is left also removes the adornments and the spacer of the
        // case before, so each case lays out a bar from empty.
        while (SendMessage(bar, TB_BUTTONCOUNT, 0, 0) > 0)
            SendMessage(bar, TB_DELETEBUTTON, 0, 0);
        MoveWindow(bar, 0, 0, c.barWidth, 23, TRUE);
        for (int i = 0; i < c.buttons; ++i) {
            // The wrap bit belongs to the button that ends the row, so the button after it starts
            // the next one.
            BYTE state = i == c.wrapAfter ? (TBSTATE_ENABLED | TBSTATE_WRAP) : TBSTATE_ENABLED;
            Insert(bar, { Button(100 + i, state) });
        }
        // In the last case the bar is no wider than the close adornment, so help and OK are not
        // asked for.
        ASSERT_TRUE(CommandBar_AddAdornments(bar, c.barWidth > all ? (CMDBAR_HELP | CMDBAR_OK) : 0, 0));
        auto view = DescribeBar(bar);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->rows, c.rows);
        const ButtonView& close = view->buttons.back();
        EXPECT_EQ(close.id, CE_ADORNMENT_ID_CLOSE);
        EXPECT_EQ(close.x + close.w, c.barWidth);
        EXPECT_EQ(close.y, (c.rows - 1) * (CE_TOOLBAR_BUTTON_HEIGHT + 1));
        // The spacer follows the items directly, so its index equals their number.
        const ButtonView& spacer = view->buttons[static_cast<size_t>(c.buttons)];
        EXPECT_EQ(spacer.kind, ButtonKind::Separator);
        EXPECT_EQ(spacer.id, 0);
        EXPECT_EQ(spacer.y, close.y);
        // On a shared row the spacer starts where the last button ends: four buttons put it at 92,
        // and it is 135 wide on a bar of 300. On a row of its own it starts at 0. The test for a
        // count above 0 keeps the index from going below the first button.
        if (c.buttons > 0 && view->buttons[static_cast<size_t>(c.buttons - 1)].y == spacer.y)
            EXPECT_EQ(spacer.x, view->buttons[static_cast<size_t>(c.buttons - 1)].x + W);
        else
            EXPECT_EQ(spacer.x, 0);
        // The adornments must touch one another, so that together with the right edge checked
        // above the position of each is fixed.
        for (size_t i = static_cast<size_t>(c.buttons) + 1; i + 1 < view->buttons.size(); ++i)
            EXPECT_EQ(view->buttons[i].x + view->buttons[i].w, view->buttons[i + 1].x);
        // A tap on the spacer is a tap on the bar itself.
        parent.take();
        // In the last case the close adornment fills the bar and the spacer is 0 wide, which
        // leaves no point to tap. At a bar width of 143 it is 1 wide and its single pixel is
        // tapped.
        if (spacer.w > 0) {
            ASSERT_TRUE(TapPoint(bar, POINT { spacer.x + spacer.w / 2, spacer.y + 5 }));
            for (const Heard& h : parent.take())
                EXPECT_NE(h.message, static_cast<UINT>(WM_COMMAND));
        }
    }
    // A wider bar moves them with its edge.
    MoveWindow(bar, 0, 0, 280, 23, TRUE);
    // The adornments are not requested again after the resize, so the layout itself has to move
    // them to the new edge.
    EXPECT_EQ(RectOf(bar, CE_ADORNMENT_ID_CLOSE).right, 280);
}
