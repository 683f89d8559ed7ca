// Menus and image lists: trees of items behind checked handles.
#include "CommCtrlTestSupport.h"

#include "kernel/Kernel.h"

using namespace commctrl_test;
using namespace ce::commctrl;

namespace {

// Exercises menus and image lists through their handles: building, describing, changing and
// destroying them, and refusing handles that are stale or made up. Most menu tests build the same
// three-level tree, in which a popup belongs to the menu that holds it, so destroying the top
// frees the rest. The menu fixture compares the number of live menus before and after a test, and
// the image list test does its own counting.
UINT_PTR AsId(HMENU menu) { return reinterpret_cast<UINT_PTR>(menu); }

// A test must free each menu it makes, directly or through its holder or bar, because TearDown
// fails when the count differs. Refusals are cleared as well, so they cannot reach the next test.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override { before = CeMenuCount(); }
    void TearDown() override
    {
        ClearRefusals();
        EXPECT_EQ(CeMenuCount(), before) << "menus leaked";
    }
    LONG before { 0 };
};

// File > Recent > { One, Two }, File > Open, Edit, built the way a menu bar
// is filled: popups first made, then inserted with MF_POPUP.
struct Tree {
    HMENU top { CreateMenu() };
    HMENU file { CreatePopupMenu() };
    HMENU recent { CreatePopupMenu() };
    // Position -1 appends. "Open" goes in at 0 after "Recent" is already there, so "Recent" ends
    // up at position 1. Tree has no destructor: the test must destroy the top menu or give it to a
    // bar.
    Tree()
    {
        EXPECT_TRUE(InsertMenu(recent, static_cast<UINT>(-1), MF_BYPOSITION, 601, u"One"));
        EXPECT_TRUE(InsertMenu(recent, static_cast<UINT>(-1), MF_BYPOSITION | MF_CHECKED, 602, u"Two"));
        EXPECT_TRUE(InsertMenu(file, static_cast<UINT>(-1), MF_BYPOSITION | MF_POPUP, AsId(recent), u"Recent"));
        EXPECT_TRUE(InsertMenu(file, 0, MF_BYPOSITION, 501, u"Open"));
        EXPECT_TRUE(InsertMenu(top, static_cast<UINT>(-1), MF_BYPOSITION | MF_POPUP, AsId(file), u"File"));
        EXPECT_TRUE(InsertMenu(top, static_cast<UINT>(-1), MF_BYPOSITION | MF_GRAYED, 700, u"Edit"));
    }
};

TEST_F(MenuTest, ThreeLevelTreeIsDescribedInOrderWithFlags)
{
    Tree t;
    auto view = DescribeMenu(t.top);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->size(), 2u);
    const MenuItemView& file = (*view)[0];
    EXPECT_EQ(file.text, u"File");
    // The flags are compared as a whole, so a stray checked or grayed bit would fail too.
    EXPECT_EQ(file.flags, static_cast<UINT>(MF_POPUP));
    EXPECT_EQ(file.popup, t.file);
    ASSERT_EQ(file.items.size(), 2u);
    EXPECT_EQ(file.items[0].text, u"Open");
    EXPECT_EQ(file.items[0].id, 501u);
    ASSERT_EQ(file.items[1].items.size(), 2u);
    EXPECT_EQ(file.items[1].items[1].text, u"Two");
    EXPECT_EQ(file.items[1].items[1].flags, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ((*view)[1].flags, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(GetMenuItemCount(t.top), 2);
    EXPECT_EQ(GetSubMenu(t.top, 0), t.file);
    // "Edit" is a plain command, so it has no submenu to return.
    EXPECT_EQ(GetSubMenu(t.top, 1), nullptr);
    DestroyMenu(t.top);
}

TEST_F(MenuTest, ChoosingDeepInsideTheTreeSendsTheCommandToTheBarsParent)
{
    RecordingParent parent;
    HWND bar = CommandBar_Create(nullptr, parent.window, 1);
    Tree t;
    ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(t.top), 0));
    SendMessage(bar, TB_SETCMDID, 0, 33);
    parent.take();
    EXPECT_TRUE(ChooseMenu(bar, 33, { u"File", u"Recent", u"Two" }));
    // "Edit" is grayed, so choosing it fails and adds nothing to the parent's record.
    EXPECT_FALSE(ChooseMenu(bar, 33, { u"Edit" }));
    EXPECT_EQ(parent.actions(), (std::vector<Expect> { { WM_COMMAND, 602, 0 } }));
    // The bar owns the tree since insertion. Destroying it frees the three menus, so there is no
    // DestroyMenu here.
    DestroyWindow(bar);
}

TEST_F(MenuTest, SetMenuItemInfoGivesAPopupItemACommandIdByPosition)
{
    Tree t;
    MENUITEMINFO info {};
    info.cbSize = CE_MENUITEMINFO_DEVICE_SIZE;
    // The mask names the id alone, so the call must leave the submenu, the state and the text of
    // "Recent" as they were.
    info.fMask = MIIM_ID;
    info.wID = 0x4321;
    EXPECT_TRUE(SetMenuItemInfo(t.file, 1, TRUE, &info));
    MENUITEMINFO got {};
    got.cbSize = CE_MENUITEMINFO_DEVICE_SIZE;
    got.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STATE | MIIM_TYPE;
    // Room for the 6 characters of "Recent" and the terminator. The length reported back in cch is
    // 6, without the terminator.
    char16_t text[8] {};
    got.dwTypeData = text;
    got.cch = 8;
    ASSERT_TRUE(GetMenuItemInfo(t.file, 1, TRUE, &got));
    EXPECT_EQ(got.wID, 0x4321u);
    EXPECT_EQ(got.hSubMenu, t.recent);
    EXPECT_EQ(std::u16string(text), u"Recent");
    EXPECT_EQ(got.cch, 6u);
    // By command, found anywhere below.
    got = {};
    // The full structure size is accepted as well as the device size used above; 40 is refused
    // further down.
    got.cbSize = sizeof(MENUITEMINFO);
    got.fMask = MIIM_STATE;
    // Command 602 sits two levels below the top menu, in "Recent", so a search by command has to
    // go down into popups.
    ASSERT_TRUE(GetMenuItemInfo(t.top, 602, FALSE, &got));
    EXPECT_EQ(got.fState, static_cast<UINT>(MFS_CHECKED));
    got.cbSize = 40;
    EXPECT_FALSE(GetMenuItemInfo(t.top, 0, TRUE, &got));
    // The top menu has positions 0 and 1, so 5 is out of range.
    EXPECT_FALSE(SetMenuItemInfo(t.top, 5, TRUE, &info));
    EXPECT_FALSE(SetMenuItemInfo(t.top, 0, TRUE, nullptr));
    DestroyMenu(t.top);
}

TEST_F(MenuTest, DeleteMenuDestroysAHeldPopupAndRemoveMenuHandsItBack)
{
    Tree t;
    // RemoveMenu takes "Recent" out of its holder but leaves the popup alive, unlike DeleteMenu
    // below.
    EXPECT_TRUE(RemoveMenu(t.file, 1, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(t.recent));
    // A popup handed back can be held again.
    EXPECT_TRUE(InsertMenu(t.file, 1, MF_BYPOSITION | MF_POPUP, AsId(t.recent), u"Recent"));
    // Deleting the "File" item destroys its popup and, inside that, the "Recent" popup put back
    // just before.
    EXPECT_TRUE(DeleteMenu(t.top, 0, MF_BYPOSITION));
    for (HMENU gone : { t.file, t.recent }) {
        EXPECT_FALSE(IsMenu(gone));
        EXPECT_EQ(GetMenuItemCount(gone), -1);
        // Must directly follow the failed count, as the calls after it may set the last error
        // anew.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
        EXPECT_FALSE(InsertMenu(gone, 0, MF_BYPOSITION, 1, u"x"));
        EXPECT_FALSE(DestroyMenu(gone));
        EXPECT_FALSE(DescribeMenu(gone));
    }
    EXPECT_EQ(GetMenuItemCount(t.top), 1);
    // "Edit" is the one item left. Deleting it empties the menu, so position 0 fails on the next
    // line.
    EXPECT_TRUE(DeleteMenu(t.top, 700, MF_BYCOMMAND));
    EXPECT_FALSE(DeleteMenu(t.top, 0, MF_BYPOSITION));
    DestroyMenu(t.top);
}

TEST_F(MenuTest, DestroyMenuTakesTheWholeTree)
{
    LONG start = CeMenuCount();
    Tree t;
    // The tree consists of three menus: top, file and recent.
    EXPECT_EQ(CeMenuCount(), start + 3);
    EXPECT_TRUE(DestroyMenu(t.top));
    EXPECT_EQ(CeMenuCount(), start);
    EXPECT_FALSE(IsMenu(t.recent));
}

TEST_F(MenuTest, PopupsHaveOneHolderAndNoCycles)
{
    Tree t;
    HMENU other = CreateMenu();
    // Held already, the menu itself, or a menu that holds the taker.
    EXPECT_FALSE(InsertMenu(other, 0, MF_BYPOSITION | MF_POPUP, AsId(t.recent), u"again"));
    EXPECT_FALSE(InsertMenu(other, 0, MF_BYPOSITION | MF_POPUP, AsId(other), u"self"));
    HMENU loose = CreatePopupMenu();
    // The chain is now file, recent, loose. Putting file into loose would close it into a ring, so
    // the next call must fail.
    ASSERT_TRUE(InsertMenu(t.recent, 0, MF_BYPOSITION | MF_POPUP, AsId(loose), u"deeper"));
    EXPECT_FALSE(InsertMenu(loose, 0, MF_BYPOSITION | MF_POPUP, AsId(t.file), u"cycle"));
    // A number that no menu call returned must not be taken for a popup.
    EXPECT_FALSE(InsertMenu(other, 0, MF_BYPOSITION | MF_POPUP, 0x12345, u"forged"));
    EXPECT_EQ(GetMenuItemCount(other), 0);
    DestroyMenu(other);
    DestroyMenu(t.top);
    // The popup went with the top menu from three levels down, which also shows that the refused
    // insertions had not changed its holder.
    EXPECT_FALSE(IsMenu(loose));
}

TEST_F(MenuTest, InsertByCommandAndStateChanges)
{
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, 10, u"a");
    AppendMenu(menu, MF_STRING, 30, u"c");
    // By command, the new item goes in front of the item named: 20 before 30 gives 10, 20, 30.
    EXPECT_TRUE(InsertMenu(menu, 30, MF_BYCOMMAND, 20, u"b"));
    EXPECT_FALSE(InsertMenu(menu, 99, MF_BYCOMMAND, 40, u"d"));
    // Position -1 appends in by-command mode too, and a separator drops the text passed with it.
    EXPECT_TRUE(InsertMenu(menu, static_cast<UINT>(-1), MF_BYCOMMAND | MF_SEPARATOR, 0, u"ignored"));
    auto view = DescribeMenu(menu);
    ASSERT_EQ(view->size(), 4u);
    EXPECT_EQ((*view)[1].id, 20u);
    EXPECT_EQ((*view)[3].flags, static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ((*view)[3].text, u"");
    // The call returns the state before the change, so graying reports enabled, and enabling again
    // reports grayed.
    EXPECT_EQ(EnableMenuItem(menu, 20, MF_GRAYED), static_cast<DWORD>(MF_ENABLED));
    EXPECT_EQ(EnableMenuItem(menu, 20, MF_ENABLED), static_cast<DWORD>(MF_GRAYED));
    EXPECT_EQ(CheckMenuItem(menu, 0, MF_BYPOSITION | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
    EXPECT_EQ(DescribeMenu(menu)->at(0).flags, static_cast<UINT>(MF_CHECKED));
    // All bits set means that the item was not found, which cannot be mistaken for a former state.
    EXPECT_EQ(EnableMenuItem(menu, 99, MF_GRAYED), 0xFFFFFFFFu);
    DestroyMenu(menu);
}

TEST_F(MenuTest, HandlesFit32BitsAndFailWhenStaleOrForged)
{
    HMENU menu = CreateMenu();
    auto value = reinterpret_cast<uintptr_t>(menu);
    EXPECT_NE(value, 0u);
    EXPECT_LE(value, 0x7FFFFFFFu);
    DestroyMenu(menu);
    EXPECT_FALSE(IsMenu(menu));
    HMENU again = CreateMenu();
    // A new menu must not get the destroyed one's value back, or an old handle would suddenly name
    // the wrong menu.
    EXPECT_NE(again, menu);
    // Adding 5 shifted by 16 leaves the low 16 bits alone, so those bits by themselves must not be
    // enough to pass.
    EXPECT_FALSE(IsMenu(reinterpret_cast<HMENU>(value + (5u << 16))));
    // Sets a bit above the lower 32, which must not be cut off when the handle is checked.
    EXPECT_FALSE(IsMenu(reinterpret_cast<HMENU>(uintptr_t { 0x100000000 } | value)));
    // An image list's value is no menu.
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR, 1, 0);
    EXPECT_FALSE(IsMenu(reinterpret_cast<HMENU>(list)));
    ImageList_Destroy(list);
    DestroyMenu(again);
}

TEST_F(MenuTest, CreationAndInsertionFailCleanly)
{
    CeFailNextAllocations(1);
    EXPECT_EQ(CreateMenu(), nullptr);
    CeFailNextAllocations(0);
    HMENU menu = CreateMenu();
    // The allocation fails inside AppendMenu this time. Neither this failure nor the refusal below
    // may leave an item, so the count stays 0.
    CeFailNextAllocations(1);
    EXPECT_FALSE(AppendMenu(menu, MF_STRING, 1, u"x"));
    CeFailNextAllocations(0);
    RefuseRequests(Refusal::InsertMenu, 1);
    EXPECT_FALSE(AppendMenu(menu, MF_STRING, 1, u"x"));
    EXPECT_EQ(GetMenuItemCount(menu), 0);
    // Both creation calls draw on the same refusal kind, so two refusals cover one failure of
    // each.
    RefuseRequests(Refusal::CreateMenu, 2);
    EXPECT_EQ(CreateMenu(), nullptr);
    EXPECT_EQ(CreatePopupMenu(), nullptr);
    DestroyMenu(menu);
}

TEST(ImageListTest, CountsImagesAndFailsOnStaleHandles)
{
    LONG before = CeImageListCount();
    HIMAGELIST list = ImageList_Create(16, 15, ILC_COLOR | ILC_MASK, 4, 4);
    ASSERT_TRUE(list);
    EXPECT_LE(reinterpret_cast<uintptr_t>(list), 0x7FFFFFFFu);
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    EXPECT_TRUE(ImageList_SetImageCount(list, 7));
    EXPECT_EQ(ImageList_GetImageCount(list), 7);
    // Removing index 2 of 7 images leaves 6, with valid indexes 0 to 5. That is why removing index
    // 6 fails next.
    EXPECT_TRUE(ImageList_Remove(list, 2));
    EXPECT_EQ(ImageList_GetImageCount(list), 6);
    EXPECT_FALSE(ImageList_Remove(list, 6));
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 15);
    // Index -1 removes all images but keeps the list itself.
    EXPECT_TRUE(ImageList_Remove(list, -1));
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    EXPECT_TRUE(ImageList_Destroy(list));
    EXPECT_FALSE(ImageList_Destroy(list));
    // A stale handle reports 0 images, just as an empty list does, so the count alone does not
    // tell the two apart.
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    EXPECT_FALSE(ImageList_SetImageCount(list, 1));
    EXPECT_EQ(CeImageListCount(), before);
    // A width of 0 gives no list.
    EXPECT_EQ(ImageList_Create(0, 16, 0, 1, 1), nullptr);
    CeFailNextAllocations(1);
    EXPECT_EQ(ImageList_Create(16, 16, 0, 1, 1), nullptr);
    CeFailNextAllocations(0);
    // A menu's value is no image list.
    HMENU menu = CreateMenu();
    EXPECT_FALSE(ImageList_SetImageCount(reinterpret_cast<HIMAGELIST>(menu), 1));
    DestroyMenu(menu);
}

} // namespace
