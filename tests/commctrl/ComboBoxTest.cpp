// The combo box window class.
#include "CommCtrlTestSupport.h"

#include "kernel/Kernel.h"

using namespace commctrl_test;
using namespace ce::commctrl;

namespace {

class ComboBoxTest : public ::testing::Test {
protected:
    HWND make(DWORD style, int width = 120)
    {
        return CreateWindowEx(0, WC_COMBOBOX, nullptr, WS_CHILD | WS_VISIBLE | style, 0, 0, width, 22, parent.window,
                              reinterpret_cast<HMENU>(55), nullptr, nullptr);
    }
    static LRESULT Add(HWND combo, const char16_t* text)
    {
        return SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    static LRESULT InsertAt(HWND combo, int index, const char16_t* text)
    {
        return SendMessage(combo, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    }
    static std::vector<std::u16string> Texts(HWND combo) { return DescribeCombo(combo)->texts; }
    static std::u16string Text(HWND combo)
    {
        char16_t buffer[64] {};
        GetWindowText(combo, buffer, 64);
        EXPECT_EQ(GetWindowTextLength(combo), static_cast<int>(std::u16string(buffer).size()));
        return buffer;
    }

    RecordingParent parent;
};

TEST_F(ComboBoxTest, SortedBoxesInsertIgnoringCaseAndKeepEqualTextsInOrder)
{
    HWND combo = make(CBS_DROPDOWN | CBS_SORT);
    EXPECT_EQ(Add(combo, u"pear"), 0);
    EXPECT_EQ(Add(combo, u"Apple"), 0);
    EXPECT_EQ(Add(combo, u"banana"), 1);
    EXPECT_EQ(Add(combo, u"APPLE"), 1);
    EXPECT_EQ(Add(combo, u"zucchini"), 4);
    EXPECT_EQ(Texts(combo), (std::vector<std::u16string> { u"Apple", u"APPLE", u"banana", u"pear", u"zucchini" }));
    // Inserting at a position never sorts.
    EXPECT_EQ(InsertAt(combo, 0, u"zz"), 0);
    EXPECT_EQ(InsertAt(combo, -1, u"aa"), 6);
    EXPECT_EQ(Texts(combo).front(), u"zz");
    EXPECT_EQ(Texts(combo).back(), u"aa");
}

TEST_F(ComboBoxTest, UnsortedBoxesAppendAndInsertWhereTold)
{
    HWND combo = make(CBS_DROPDOWN);
    EXPECT_EQ(Add(combo, u"b"), 0);
    EXPECT_EQ(Add(combo, u"a"), 1);
    EXPECT_EQ(InsertAt(combo, 1, u"c"), 1);
    EXPECT_EQ(InsertAt(combo, 3, u"d"), 3);
    EXPECT_EQ(Texts(combo), (std::vector<std::u16string> { u"b", u"c", u"a", u"d" }));
    EXPECT_EQ(SendMessage(combo, CB_GETCOUNT, 0, 0), 4);
}

TEST_F(ComboBoxTest, BadPositionsAnswerCbErrAndChangeNothing)
{
    HWND combo = make(CBS_DROPDOWN);
    Add(combo, u"one");
    Add(combo, u"two");
    SendMessage(combo, CB_SETITEMDATA, 1, 77);
    char16_t buffer[16] {};
    auto buf = reinterpret_cast<LPARAM>(buffer);
    const struct {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } cases[] = {
        { "insert past the end", CB_INSERTSTRING, 3, reinterpret_cast<LPARAM>(u"x") },
        { "insert below -1", CB_INSERTSTRING, static_cast<WPARAM>(-2), reinterpret_cast<LPARAM>(u"x") },
        { "insert a null text", CB_INSERTSTRING, 0, 0 },
        { "add a null text", CB_ADDSTRING, 0, 0 },
        { "delete past the end", CB_DELETESTRING, 2, 0 },
        { "delete -1", CB_DELETESTRING, static_cast<WPARAM>(-1), 0 },
        { "text past the end", CB_GETLBTEXT, 2, buf },
        { "text into no buffer", CB_GETLBTEXT, 0, 0 },
        { "length past the end", CB_GETLBTEXTLEN, 2, 0 },
        { "length of -1", CB_GETLBTEXTLEN, static_cast<WPARAM>(-1), 0 },
        { "data past the end", CB_GETITEMDATA, 2, 0 },
        { "set data past the end", CB_SETITEMDATA, 2, 5 },
        { "select past the end", CB_SETCURSEL, 2, 0 },
        { "select -1", CB_SETCURSEL, static_cast<WPARAM>(-1), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendMessage(combo, c.message, c.wParam, c.lParam), CB_ERR);
        EXPECT_EQ(Texts(combo), (std::vector<std::u16string> { u"one", u"two" }));
        EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 1, 0), 77);
    }
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(ComboBoxTest, ListMessagesAnswerAsTheDeviceDoes)
{
    HWND combo = make(CBS_DROPDOWN);
    Add(combo, u"one");
    Add(combo, u"three");
    char16_t buffer[16] {};
    EXPECT_EQ(SendMessage(combo, CB_GETLBTEXTLEN, 1, 0), 5);
    EXPECT_EQ(SendMessage(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buffer)), 5);
    EXPECT_EQ(std::u16string(buffer), u"three");
    EXPECT_EQ(SendMessage(combo, CB_SETITEMDATA, 0, -12345), CB_OKAY);
    EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 0, 0), -12345);
    EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    // Deleting before the selection moves it; deleting it clears it.
    EXPECT_EQ(SendMessage(combo, CB_DELETESTRING, 0, 0), 1);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(SendMessage(combo, CB_DELETESTRING, 0, 0), 0);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    Add(combo, u"x");
    EXPECT_EQ(SendMessage(combo, CB_RESETCONTENT, 0, 0), CB_OKAY);
    EXPECT_EQ(SendMessage(combo, CB_GETCOUNT, 0, 0), 0);
    Add(combo, u"Alpha");
    Add(combo, u"beta");
    EXPECT_EQ(SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"BETA")), 1);
    EXPECT_EQ(SendMessage(combo, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"al")), 0);
    EXPECT_EQ(SendMessage(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"be")), 1);
    EXPECT_EQ(SendMessage(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"q")), CB_ERR);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
}

TEST_F(ComboBoxTest, NoMemoryAnswersCbErrSpace)
{
    HWND combo = make(CBS_DROPDOWN | CBS_SORT);
    Add(combo, u"kept");
    CeFailNextAllocations(1);
    EXPECT_EQ(Add(combo, u"lost"), CB_ERRSPACE);
    CeFailNextAllocations(1);
    EXPECT_EQ(InsertAt(combo, 0, u"lost"), CB_ERRSPACE);
    CeFailNextAllocations(0);
    EXPECT_EQ(Texts(combo), std::vector<std::u16string> { u"kept" });
}

TEST_F(ComboBoxTest, DropDownHasAnEditTextOfItsOwn)
{
    HWND combo = make(CBS_DROPDOWN);
    Add(combo, u"first");
    Add(combo, u"second");
    EXPECT_TRUE(SetWindowText(combo, u"typed"));
    EXPECT_EQ(Text(combo), u"typed");
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    SendMessage(combo, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(Text(combo), u"second");
    SetWindowText(combo, u"other");
    EXPECT_EQ(Text(combo), u"other");
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    // Clearing the selection clears the edit.
    SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(Text(combo), u"");
}

TEST_F(ComboBoxTest, DropDownListShowsTheSelectedText)
{
    HWND combo = make(CBS_DROPDOWNLIST);
    Add(combo, u"first");
    Add(combo, u"second");
    EXPECT_EQ(Text(combo), u"");
    SendMessage(combo, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(Text(combo), u"second");
    // There is no edit to write into.
    EXPECT_EQ(SendMessage(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"first")), CB_ERR);
    EXPECT_EQ(Text(combo), u"second");
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    SendMessage(combo, CB_DELETESTRING, 1, 0);
    EXPECT_EQ(Text(combo), u"");
    auto view = DescribeCombo(combo);
    EXPECT_EQ(view->style & 0x3, static_cast<DWORD>(CBS_DROPDOWNLIST));
    EXPECT_EQ(view->window, combo);
}

TEST_F(ComboBoxTest, UserActionsNotifyTheParentButProgramChangesDoNot)
{
    HWND combo = make(CBS_DROPDOWN | CBS_AUTOHSCROLL);
    Add(combo, u"red");
    Add(combo, u"green");
    SendMessage(combo, CB_SETCURSEL, 0, 0);
    SetWindowText(combo, u"quiet");
    EXPECT_TRUE(parent.take().empty());
    EXPECT_TRUE(SelectComboPosition(combo, 1));
    EXPECT_EQ(Text(combo), u"green");
    EXPECT_TRUE(TypeIntoCombo(combo, u"blue"));
    EXPECT_EQ(Text(combo), u"blue");
    // Typing what is already there changes nothing and says nothing.
    EXPECT_TRUE(TypeIntoCombo(combo, u"blue"));
    EXPECT_FALSE(SelectComboPosition(combo, 2));
    EXPECT_FALSE(SelectComboPosition(combo, -1));
    auto heard = parent.take();
    const int codes[] = { CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP, CBN_EDITCHANGE };
    ASSERT_EQ(heard.size(), std::size(codes));
    for (size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_EQ(heard[i].wParam, static_cast<WPARAM>(MAKEWPARAM(55, codes[i]))) << i;
        EXPECT_EQ(heard[i].lParam, reinterpret_cast<LPARAM>(combo)) << i;
    }
    EnableWindow(combo, FALSE);
    EXPECT_FALSE(SelectComboPosition(combo, 0));
    EXPECT_FALSE(TypeIntoCombo(combo, u"x"));
    EXPECT_TRUE(parent.take().empty());
}

// The notification codes the parent heard since the last call.
std::vector<int> Codes(RecordingParent& parent)
{
    std::vector<int> codes;
    for (const Heard& h : parent.take()) {
        if (h.message == WM_COMMAND)
            codes.push_back(HIWORD(h.wParam));
    }
    return codes;
}

void Tap(HWND window, POINT point)
{
    LPARAM at = MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
    ASSERT_TRUE(CeSendInput(window, WM_LBUTTONDOWN, MK_LBUTTON, at));
    CeSendInput(window, WM_LBUTTONUP, 0, at);
}

void Key(HWND window, WPARAM key)
{
    ASSERT_TRUE(CeSendInput(window, WM_KEYDOWN, key, 1));
    CeSendInput(window, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

// The pen and the keys, sent as the device sends them (CeSendInput), for
// both styles: the arrow drops the list, which then holds the pen; a tap
// on an entry selects it and closes the list; a tap anywhere else only
// closes it; Up and Down move the selection; F4 and Alt+Down drop and
// close, Enter and Escape close; characters edit the edit or pick in the
// list. Every change the user makes is told, and the selection reads back.
TEST_F(ComboBoxTest, PenAndKeysThroughTheInputPath)
{
    for (DWORD style : { static_cast<DWORD>(CBS_DROPDOWN), static_cast<DWORD>(CBS_DROPDOWNLIST) }) {
        SCOPED_TRACE(style == CBS_DROPDOWN ? "drop-down with an edit" : "drop-down list");
        const bool edit = style == CBS_DROPDOWN;
        HWND combo = make(style | CBS_AUTOHSCROLL, 120);
        for (const char16_t* text : { u"alpha", u"beta", u"gamma" })
            Add(combo, text);
        parent.take();
        const POINT arrow { 120 - CE_COMBO_ARROW_WIDTH / 2, 11 };

        // The arrow drops the list below the box, one entry a row, and the
        // box takes the focus.
        Tap(combo, arrow);
        EXPECT_EQ(Codes(parent), std::vector<int> { CBN_DROPDOWN });
        EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
        EXPECT_EQ(GetFocus(), combo);
        auto view = DescribeCombo(combo);
        ASSERT_TRUE(view->dropped);
        EXPECT_EQ(view->listRect.left, 0);
        EXPECT_EQ(view->listRect.top, 22);
        EXPECT_EQ(view->listRect.right, 120);
        EXPECT_EQ(view->listRect.bottom, 22 + 3 * CE_COMBO_ITEM_HEIGHT);
        HWND list = view->list;
        EXPECT_EQ(GetCapture(), list) << "the list holds the pen";
        RECT onScreen {};
        ASSERT_TRUE(SendMessage(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&onScreen)));
        POINT entry2 { onScreen.left + 10, onScreen.top + 2 * CE_COMBO_ITEM_HEIGHT + 3 };
        EXPECT_EQ(CeWindowAtPoint(entry2), list) << "the list lies above the form";

        // A tap off the list (here on the form) only closes it.
        Tap(list, POINT { 300, 150 });
        EXPECT_EQ(Codes(parent), std::vector<int> { CBN_CLOSEUP });
        EXPECT_FALSE(DescribeCombo(combo)->dropped);
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_NE(CeWindowAtPoint(entry2), list) << "a closed list is passed over";

        // Dropped again, a tap on the third entry picks it.
        Tap(combo, arrow);
        POINT local = entry2;
        ScreenToClient(list, &local);
        Tap(list, local);
        EXPECT_EQ(Codes(parent), (std::vector<int> { CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP }));
        EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 2);
        EXPECT_EQ(Text(combo), u"gamma");

        // Up and Down move the selection, and stop at the ends.
        Key(combo, VK_UP);
        Key(combo, VK_UP);
        Key(combo, VK_UP);
        EXPECT_EQ(Codes(parent), (std::vector<int> { CBN_SELCHANGE, CBN_SELCHANGE }));
        EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
        Key(combo, VK_DOWN);
        EXPECT_EQ(Codes(parent), std::vector<int> { CBN_SELCHANGE });
        EXPECT_EQ(Text(combo), u"beta");

        // F4 drops, Escape closes; Alt+Down drops, Down moves in the dropped
        // list, Enter closes.
        Key(combo, VK_F4);
        EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
        Key(combo, VK_ESCAPE);
        EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
        CeSetKeyState(VK_MENU, TRUE);
        Key(combo, VK_DOWN);
        CeSetKeyState(VK_MENU, FALSE);
        EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
        Key(combo, VK_DOWN);
        Key(combo, VK_RETURN);
        EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
        EXPECT_EQ(Codes(parent), (std::vector<int> { CBN_DROPDOWN, CBN_CLOSEUP, CBN_DROPDOWN, CBN_SELCHANGE,
                                    CBN_CLOSEUP }));
        EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 2);

        // Characters.
        if (edit) {
            ASSERT_TRUE(CeSendInput(combo, WM_CHAR, u'!', 1));
            EXPECT_EQ(Text(combo), u"gamma!");
            CeSendInput(combo, WM_CHAR, 8, 1);
            Key(combo, VK_HOME);
            CeSendInput(combo, WM_CHAR, u'>', 1);
            Key(combo, VK_DELETE);
            EXPECT_EQ(Text(combo), u">amma");
            EXPECT_EQ(Codes(parent), (std::vector<int> { CBN_EDITCHANGE, CBN_EDITCHANGE, CBN_EDITCHANGE,
                                        CBN_EDITCHANGE }));
        } else {
            CeSendInput(combo, WM_CHAR, u'b', 1);
            EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
            CeSendInput(combo, WM_CHAR, u'e', 1); // "be": still beta
            CeSendInput(combo, WM_CHAR, u'A', 1); // "beA" begins none: "A" picks alpha
            EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
            EXPECT_EQ(Codes(parent), (std::vector<int> { CBN_SELCHANGE, CBN_SELCHANGE }));
        }

        // Losing the focus closes the list; a disabled box takes nothing.
        Tap(combo, arrow);
        SetFocus(parent.window);
        EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
        parent.take();
        EnableWindow(combo, FALSE);
        EXPECT_FALSE(CeSendInput(combo, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(arrow.x, arrow.y)));
        EXPECT_FALSE(CeSendInput(combo, WM_KEYDOWN, VK_DOWN, 1));
        EXPECT_FALSE(SelectComboPosition(combo, 1));
        EXPECT_TRUE(Codes(parent).empty());
        DestroyWindow(combo);
        EXPECT_FALSE(IsWindow(list)) << "the list goes with its box";
    }
}

// The host's pick and edit take the same path: the pick drops the list and
// taps the entry; the edit takes the focus and replaces the text in one
// edit. A box whose parent is disabled takes neither.
TEST_F(ComboBoxTest, PickAndEditGoThroughTheInputPath)
{
    HWND combo = make(CBS_DROPDOWN | CBS_AUTOHSCROLL);
    Add(combo, u"one");
    Add(combo, u"two");
    parent.take();
    EXPECT_TRUE(SelectComboPosition(combo, 1));
    EXPECT_EQ(Codes(parent), (std::vector<int> { CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP }));
    EXPECT_EQ(GetFocus(), combo);
    SendMessage(combo, CB_SHOWDROPDOWN, TRUE, 0);
    parent.take();
    // From a dropped list the pick is one tap; typing closes it first.
    EXPECT_TRUE(SelectComboPosition(combo, 0));
    EXPECT_TRUE(SendMessage(combo, CB_SHOWDROPDOWN, TRUE, 0));
    EXPECT_TRUE(TypeIntoCombo(combo, u"three"));
    EXPECT_EQ(Codes(parent), (std::vector<int> { CBN_SELCHANGE, CBN_CLOSEUP, CBN_DROPDOWN, CBN_CLOSEUP,
                                CBN_EDITCHANGE }));
    EXPECT_EQ(Text(combo), u"three");
    EnableWindow(parent.window, FALSE);
    EXPECT_FALSE(SelectComboPosition(combo, 1));
    EXPECT_FALSE(TypeIntoCombo(combo, u"four"));
    EXPECT_TRUE(Codes(parent).empty());
    EnableWindow(parent.window, TRUE);
}

TEST_F(ComboBoxTest, TypingIntoAListPicksTheTextItBegins)
{
    HWND combo = make(CBS_DROPDOWNLIST);
    Add(combo, u"apple");
    Add(combo, u"Banana");
    EXPECT_TRUE(TypeIntoCombo(combo, u"ba"));
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_FALSE(TypeIntoCombo(combo, u"cherry"));
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    auto heard = parent.take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].wParam, static_cast<WPARAM>(MAKEWPARAM(55, CBN_SELCHANGE)));
}

TEST_F(ComboBoxTest, WithoutAutoHScrollTheEditTakesWhatFits)
{
    const int width = CE_COMBO_ARROW_WIDTH + 4 * CE_MENU_CHAR_WIDTH;
    HWND narrow = make(CBS_DROPDOWN, width);
    HWND scrolling = make(CBS_DROPDOWN | CBS_AUTOHSCROLL, width);
    TypeIntoCombo(narrow, u"abcdefgh");
    TypeIntoCombo(scrolling, u"abcdefgh");
    EXPECT_EQ(Text(narrow), u"abcd");
    EXPECT_EQ(Text(scrolling), u"abcdefgh");
}

} // namespace
