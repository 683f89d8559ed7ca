// The menu entry tree: adding, lookups, shared ownership of removed entries,
// rebuild requests and the platform menu FillMenu builds.
#include "commctrl/Introspect.h"
#include "items/CommandId.h"
#include "items/MenuBarItem.h"
#include "kernel/Kernel.h"
#include "menus/MenuEntry.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using uictltest::Bstr;

ce::MenuEntry* Add(ce::MenuLevel& level, const char16_t* key, const char16_t* caption, LONG style = 0)
{
    Bstr k(key), c(caption);
    return level.AddEntry(level.Count(), key ? k.s : nullptr, caption ? c.s : nullptr, style);
}

struct FakeOwner : ce::MenuBarOwner {
    std::vector<ce::MenuBarItem*> rebuilt;
    bool RefreshMenuBar(ce::MenuBarItem* item) override
    {
        rebuilt.push_back(item);
        return true;
    }
};

std::unique_ptr<ce::CommandBarItem> MakeMenuBar()
{
    return ce::MakeItem(ce::ItemKind::MenuBar, nullptr);
}

// AddEntry inserts at the position, links the entry and gives its sub-level depth, owner entry and owner.
TEST(MenuTree, AddEntryLinksTheNewEntry)
{
    FakeOwner owner;
    auto item = MakeMenuBar();
    auto* bar = static_cast<ce::MenuBarItem*>(item.get());
    bar->Menu().SetOwner(&owner, bar);
    ce::MenuEntry* b = Add(bar->Menu(), u"b", u"B");
    Bstr ka(u"a"), ca(u"A");
    ce::MenuEntry* a = bar->Menu().AddEntry(0, ka.s, ca.s, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(bar->Menu().IndexOf(a), 0);
    EXPECT_EQ(bar->Menu().IndexOf(b), 1);
    EXPECT_EQ(a->Level(), &bar->Menu());
    EXPECT_EQ(a->Style(), 1);
    EXPECT_TRUE(a->IsEnabled() && a->IsVisible() && !a->IsChecked());
    ASSERT_NE(a->UserText(), nullptr);
    EXPECT_EQ(SysStringLen(a->UserText()), 0u);
    EXPECT_EQ(a->SubMenu().Depth(), 1);
    EXPECT_EQ(a->SubMenu().OwnerEntry(), a);
    EXPECT_EQ(a->SubMenu().Owner(), &owner);
    EXPECT_EQ(a->SubMenu().Item(), bar);
    ce::MenuEntry* deep = Add(a->SubMenu(), nullptr, nullptr);
    EXPECT_EQ(deep->SubMenu().Depth(), 2);
    EXPECT_EQ(deep->Key(), nullptr);
    EXPECT_EQ(deep->Caption(), nullptr);
    EXPECT_NE(a->CommandId(), b->CommandId());
    EXPECT_TRUE(ce::IsCommandIdTaken(deep->CommandId()));
}

// Bad positions and a failed allocation add nothing.
TEST(MenuTree, AddEntryRefusesWithoutChange)
{
    ce::MenuLevel level;
    Add(level, u"x", u"X");
    EXPECT_EQ(level.AddEntry(-1, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(level.AddEntry(2, nullptr, nullptr, 0), nullptr);
    CeFailNextAllocations(1);
    EXPECT_EQ(level.AddEntry(0, nullptr, nullptr, 0), nullptr);
    CeFailNextAllocations(0);
    EXPECT_EQ(level.Count(), 1);
    EXPECT_EQ(level.EntryAt(1), nullptr);
    EXPECT_EQ(level.EntryAt(-1), nullptr);
}

// FindByKey ignores case, skips empty keys and finds nothing for an absent or empty key.
TEST(MenuTree, FindByKeyRules)
{
    ce::MenuLevel level;
    Add(level, u"", u"first");
    Add(level, nullptr, u"second");
    Add(level, u"Open", u"third");
    Add(level, u"open", u"fourth");
    struct Case { const char16_t* key; int found; };
    for (Case c : { Case { u"OPEN", 2 }, Case { u"open", 2 }, Case { u"", -1 }, Case { u"close", -1 } }) {
        Bstr key(c.key);
        EXPECT_EQ(level.FindByKey(key.s), c.found);
    }
    EXPECT_EQ(level.FindByKey(nullptr), -1);
    EXPECT_TRUE(level.IsKeyFree(nullptr));
    Bstr used(u"oPeN"), freeKey(u"save");
    EXPECT_FALSE(level.IsKeyFree(used.s));
    EXPECT_TRUE(level.IsKeyFree(freeKey.s));
}

// FindByCommandId searches depth first, also below hidden entries.
TEST(MenuTree, FindByCommandIdSearchesTheWholeTree)
{
    ce::MenuLevel level;
    ce::MenuEntry* file = Add(level, u"file", u"File");
    file->SetVisible(false);
    ce::MenuEntry* sub = Add(file->SubMenu(), u"recent", u"Recent");
    ce::MenuEntry* deep = Add(sub->SubMenu(), u"one", u"One");
    ce::MenuEntry* edit = Add(level, u"edit", u"Edit");
    EXPECT_EQ(level.FindByCommandId(deep->CommandId()), deep);
    EXPECT_EQ(level.FindByCommandId(edit->CommandId()), edit);
    EXPECT_EQ(level.FindByCommandId(file->CommandId()), file);
    EXPECT_EQ(sub->SubMenu().FindByCommandId(edit->CommandId()), nullptr);
    ce::MenuLevel empty;
    EXPECT_EQ(empty.FindByCommandId(edit->CommandId()), nullptr);
}

// A removed entry leaves the tree but lives on with its sub-tree while it is held.
TEST(MenuTree, RemovedEntriesLiveWhileHeld)
{
    FakeOwner owner;
    auto item = MakeMenuBar();
    auto* bar = static_cast<ce::MenuBarItem*>(item.get());
    bar->Menu().SetOwner(&owner, bar);
    ce::MenuEntry* file = Add(bar->Menu(), u"file", u"File");
    ce::MenuEntry* child = Add(file->SubMenu(), u"open", u"Open");
    WORD childId = child->CommandId();
    std::shared_ptr<ce::MenuEntry> held = bar->Menu().RemoveAt(0);
    ASSERT_EQ(held.get(), file);
    EXPECT_EQ(bar->Menu().IndexOf(file), -1);
    EXPECT_EQ(bar->Menu().FindByCommandId(childId), nullptr);
    EXPECT_EQ(held->Level(), nullptr);
    EXPECT_EQ(held->SubMenu().Owner(), nullptr);
    EXPECT_EQ(held->SubMenu().EntryAt(0)->SubMenu().Owner(), nullptr);
    // The held entry keeps working, and a change on it reaches no control.
    Bstr caption(u"Renamed");
    EXPECT_EQ(held->PutCaption(caption.s), S_OK);
    held->SubMenu().RequestRebuild();
    EXPECT_TRUE(owner.rebuilt.empty());
    // Destroying the menu bar leaves the held entry intact.
    std::shared_ptr<ce::MenuEntry> stillInTree = bar->Menu().SharedEntryAt(0);
    Add(bar->Menu(), u"edit", u"Edit");
    stillInTree = bar->Menu().SharedEntryAt(0);
    item.reset();
    EXPECT_EQ(stillInTree->Level(), nullptr);
    EXPECT_EQ(held->SubMenu().Count(), 1);
    EXPECT_TRUE(ce::IsCommandIdTaken(childId));
    held.reset();
    EXPECT_FALSE(ce::IsCommandIdTaken(childId));
}

// A rebuild requested three levels deep asks the owner for the whole menu bar.
TEST(MenuTree, RebuildFromDeepLevelsReachesTheMenuBar)
{
    FakeOwner owner;
    auto item = MakeMenuBar();
    auto* bar = static_cast<ce::MenuBarItem*>(item.get());
    bar->Menu().SetOwner(&owner, bar);
    ce::MenuEntry* one = Add(bar->Menu(), u"1", u"One");
    ce::MenuEntry* two = Add(one->SubMenu(), u"2", u"Two");
    ce::MenuEntry* three = Add(two->SubMenu(), u"3", u"Three");
    three->SubMenu().RequestRebuild();
    two->SubMenu().RequestRebuild();
    ASSERT_EQ(owner.rebuilt.size(), 2u);
    EXPECT_EQ(owner.rebuilt[0], bar);
    EXPECT_EQ(owner.rebuilt[1], bar);
    ce::MenuLevel loose;
    loose.RequestRebuild();
    EXPECT_EQ(owner.rebuilt.size(), 2u);
}

std::vector<ce::commctrl::MenuItemView> Describe(HMENU menu)
{
    auto view = ce::commctrl::DescribeMenu(menu);
    EXPECT_TRUE(view.has_value());
    return view.value_or(std::vector<ce::commctrl::MenuItemView> {});
}

// FillMenu flags: grayed 0x1, checked 0x8, a disabled checked separator 0xC09 (MF_BYPOSITION addresses only).
TEST(MenuFill, FlagsFollowTheEntries)
{
    ce::MenuLevel level;
    level.SetMenuHandle(CreatePopupMenu());
    ce::MenuEntry* plain = Add(level, u"p", u"Plain");
    ce::MenuEntry* grayed = Add(level, u"g", u"Grayed");
    grayed->SetEnabled(false);
    ce::MenuEntry* checked = Add(level, u"c", u"Checked");
    checked->SetChecked(true);
    ce::MenuEntry* sep = Add(level, u"s", nullptr, 1);
    sep->SetEnabled(false);
    sep->SetChecked(true);
    EXPECT_TRUE(level.FillMenu());
    auto items = Describe(level.MenuHandle());
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].flags, 0u);
    EXPECT_EQ(items[0].id, plain->CommandId());
    EXPECT_EQ(items[0].text, u"Plain");
    EXPECT_EQ(items[1].flags & (MF_GRAYED | MF_CHECKED | MF_SEPARATOR), static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(items[2].flags & (MF_GRAYED | MF_CHECKED | MF_SEPARATOR), static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(items[3].flags | MF_BYPOSITION, 0xC09u);
    DestroyMenu(level.MenuHandle());
}

// Hidden entries are left out and keep their positions; an empty caption shows empty text.
TEST(MenuFill, HiddenEntriesAreSkipped)
{
    ce::MenuLevel level;
    level.SetMenuHandle(CreatePopupMenu());
    ce::MenuEntry* hidden = Add(level, u"h", u"Hidden");
    hidden->SetVisible(false);
    Add(level, u"e", u"");
    ce::MenuEntry* last = Add(level, u"l", u"Last");
    EXPECT_TRUE(level.FillMenu());
    auto items = Describe(level.MenuHandle());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, u"");
    EXPECT_EQ(items[1].text, u"Last");
    EXPECT_EQ(items[1].id, last->CommandId());
    EXPECT_EQ(level.IndexOf(hidden), 0);
    DestroyMenu(level.MenuHandle());

    ce::MenuLevel allHidden;
    allHidden.SetMenuHandle(CreatePopupMenu());
    Add(allHidden, u"a", u"A")->SetVisible(false);
    EXPECT_TRUE(allHidden.FillMenu());
    EXPECT_TRUE(Describe(allHidden.MenuHandle()).empty());
    DestroyMenu(allHidden.MenuHandle());
}

// An entry with sub-entries becomes a pop-up whose id is set to the entry's command id by position.
TEST(MenuFill, PopupsGetTheEntryCommandId)
{
    ce::MenuLevel level;
    level.SetMenuHandle(CreateMenu());
    Add(level, u"hidden", u"Hidden")->SetVisible(false);
    ce::MenuEntry* file = Add(level, u"file", u"File");
    file->SetEnabled(false);
    ce::MenuEntry* open = Add(file->SubMenu(), u"open", u"Open");
    ce::MenuEntry* recent = Add(file->SubMenu(), u"recent", u"Recent");
    ce::MenuEntry* one = Add(recent->SubMenu(), u"one", u"One");
    EXPECT_TRUE(level.FillMenu());
    auto items = Describe(level.MenuHandle());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, file->CommandId());
    EXPECT_EQ(items[0].flags & (MF_POPUP | MF_GRAYED), static_cast<UINT>(MF_POPUP | MF_GRAYED));
    EXPECT_EQ(items[0].popup, file->SubMenu().MenuHandle());
    ASSERT_EQ(items[0].items.size(), 2u);
    EXPECT_EQ(items[0].items[0].id, open->CommandId());
    EXPECT_EQ(items[0].items[1].id, recent->CommandId());
    ASSERT_EQ(items[0].items[1].items.size(), 1u);
    EXPECT_EQ(items[0].items[1].items[0].id, one->CommandId());
    LONG menus = CeMenuCount();
    DestroyMenu(level.MenuHandle());
    EXPECT_EQ(CeMenuCount(), menus - 3);
}

// A refused insertion stops this level with false; the others keep going.
TEST(MenuFill, RefusedInsertionStopsTheLevel)
{
    ce::MenuLevel level;
    level.SetMenuHandle(CreatePopupMenu());
    Add(level, u"a", u"A");
    Add(level, u"b", u"B");
    Add(level, u"c", u"C");
    ce::commctrl::RefuseRequests(ce::commctrl::Refusal::InsertMenu, 1);
    EXPECT_FALSE(level.FillMenu());
    ce::commctrl::ClearRefusals();
    EXPECT_TRUE(Describe(level.MenuHandle()).empty());
    DestroyMenu(level.MenuHandle());

    // A sub-level that fails is inserted with what it built; the top goes on.
    ce::MenuLevel top;
    top.SetMenuHandle(CreateMenu());
    ce::MenuEntry* file = Add(top, u"file", u"File");
    Add(file->SubMenu(), u"x", u"X");
    Add(file->SubMenu(), u"y", u"Y");
    Add(top, u"edit", u"Edit");
    ce::commctrl::RefuseRequests(ce::commctrl::Refusal::InsertMenu, 1);
    EXPECT_TRUE(top.FillMenu());
    ce::commctrl::ClearRefusals();
    auto items = Describe(top.MenuHandle());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].items.empty());
    EXPECT_EQ(items[1].text, u"Edit");
    DestroyMenu(top.MenuHandle());
}

// A pop-up that cannot be made leaves its level without a handle, and its item is not inserted.
TEST(MenuFill, FailedPopupLeavesTheItemOut)
{
    ce::MenuLevel level;
    level.SetMenuHandle(CreateMenu());
    ce::MenuEntry* file = Add(level, u"file", u"File");
    Add(file->SubMenu(), u"x", u"X");
    ce::commctrl::RefuseRequests(ce::commctrl::Refusal::CreateMenu, 1);
    EXPECT_FALSE(level.FillMenu());
    ce::commctrl::ClearRefusals();
    EXPECT_EQ(file->SubMenu().MenuHandle(), nullptr);
    EXPECT_TRUE(Describe(level.MenuHandle()).empty());
    DestroyMenu(level.MenuHandle());
}

} // namespace

namespace {

// A sub-menu item the platform refuses takes its new popup menu with it: no menu is left behind.
TEST(MenuFill, RefusedPopupItemLeavesNoMenu)
{
    LONG menusBefore = CeMenuCount();
    ce::MenuLevel level;
    level.SetMenuHandle(CreateMenu());
    ce::MenuEntry* file = Add(level, u"file", u"File");
    Add(file->SubMenu(), u"x", u"X");
    // The first refusal is the sub-menu's own entry, the second the item that opens it.
    ce::commctrl::RefuseRequests(ce::commctrl::Refusal::InsertMenu, 2);
    EXPECT_FALSE(level.FillMenu());
    ce::commctrl::ClearRefusals();
    EXPECT_EQ(file->SubMenu().MenuHandle(), nullptr);
    EXPECT_TRUE(Describe(level.MenuHandle()).empty());
    DestroyMenu(level.MenuHandle());
    EXPECT_EQ(CeMenuCount(), menusBefore);
}

} // namespace
