// The control's item list, tooltip table, bar insertion and the menu bar
// rebuild, with the control embedded in a test site.
#include "ControlFixture.h"
#include "TestText.h"
#include "items/ButtonItem.h"
#include "items/ComboBoxItem.h"
#include "items/MenuBarItem.h"
#include "items/Units.h"
#include "kernel/Kernel.h"
#include "menus/MenuEntry.h"

#include <functional>

namespace {

using uictltest::Bstr;
using ce::commctrl::ButtonKind;

// Drives an embedded control through its item, tooltip and refresh calls and compares two sides:
// the control's own records (items, tooltip slots, command ids) and what the bar reports through
// View and Buttons. The two can differ, because a record stays in the list even when the bar
// refuses its button, and the bar also holds a spacer and adornments that no record stands for.
// Tests of failure arm a refusal or a failed allocation just before the call meant to meet it.
// Positions count items in list order, while tooltip slots leave out separators, so the two
// numbers agree only until the first separator.
class ControlItems : public uictltest::EmbeddedControl {
protected:
    void SetUp() override
    {
        EmbeddedControl::SetUp();
        Embed(RECT { 0, 0, 2000, 100 });
    }
    std::u16string TooltipOf(int position) const
    {
        auto view = View();
        int p = 0;
        for (const auto& b : view.buttons) {
            if (b.kind == ButtonKind::Adornment)
                continue;
            if (p++ == position)
                return b.tooltip.value_or(u"<none>");
        }
        return u"<missing>";
    }
};

// The 11th item grows the table 10 -> 15 and the 16th to 20; the bar reads each new table.
TEST_F(ControlItems, TooltipTableGrowsByFiveAndTheBarReadsIt)
{
    EXPECT_EQ(m_control->TooltipCapacity(), 10);
    for (int i = 0; i < 10; ++i)
        AddButton();
    // Ten items fill the table without growing it. The old address is kept only to be compared,
    // since the next item moves the table to a new one.
    LPWSTR* before = m_control->Tooltips();
    EXPECT_EQ(m_control->TooltipCapacity(), 10);
    AddButton();
    EXPECT_EQ(m_control->TooltipCapacity(), 15);
    EXPECT_NE(m_control->Tooltips(), before);
    // This text is written after the growth, so reading it back from the bar shows that the bar
    // was given the new table.
    EXPECT_EQ(m_control->SetTooltip(10, u"eleventh"), S_OK);
    EXPECT_EQ(TooltipOf(10), u"eleventh");
    // There are 11 items here; four more fill the 15 slots and the fifth, item 16, forces the
    // growth to 20.
    for (int i = 0; i < 5; ++i)
        AddButton();
    EXPECT_EQ(m_control->TooltipCapacity(), 20);
    EXPECT_EQ(m_control->TooltipCount(), 16);
    EXPECT_EQ(m_control->SetTooltip(15, u"sixteenth"), S_OK);
    EXPECT_EQ(TooltipOf(15), u"sixteenth");
    EXPECT_EQ(TooltipOf(10), u"eleventh");
    // Slots 16 to 19 have no item yet and must be null, not leftover memory.
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(m_control->Tooltips()[i], nullptr);
}

// Slots skip separator buttons: the item at 5 has slot 3 when 1 and 4 are separators.
TEST_F(ControlItems, TooltipSlotsSkipSeparators)
{
    for (int i = 0; i < 6; ++i)
        AddButton();
    for (int p : { 1, 4 }) {
        // The slot is given up while the button is still an ordinary one; style 3 then makes it a
        // separator and RefreshButton carries that to the bar.
        m_control->RemoveTooltipSlot(p);
        auto* b = static_cast<ce::ButtonItem*>(m_control->ItemAt(p));
        b->SetStyle(3);
        EXPECT_TRUE(m_control->RefreshButton(b));
    }
    // A slot is the position less the separators before it: 5 - 2 = 3 and 2 - 1 = 1. Position 4 is
    // itself a separator and gives 4 - 1 = 3, the slot a text would take if one were opened there.
    EXPECT_EQ(m_control->TooltipSlot(5), 3);
    EXPECT_EQ(m_control->TooltipSlot(4), 3);
    EXPECT_EQ(m_control->TooltipSlot(2), 1);
    EXPECT_EQ(m_control->TooltipCount(), 4);
    // SetTooltip and GetTooltip take positions, while the Tooltips array is indexed by slot.
    // Position 5 therefore lands in entry 3, and position 3 in entry 2.
    EXPECT_EQ(m_control->SetTooltip(5, u"five"), S_OK);
    EXPECT_EQ(m_control->SetTooltip(3, u"three"), S_OK);
    // A null text is kept as an empty one, so the bar reports "" and not a button without a
    // tooltip.
    EXPECT_EQ(m_control->SetTooltip(0, nullptr), S_OK);
    EXPECT_EQ(std::u16string(m_control->Tooltips()[3]), u"five");
    EXPECT_EQ(std::u16string(m_control->GetTooltip(3)), u"three");
    EXPECT_EQ(TooltipOf(5), u"five");
    EXPECT_EQ(TooltipOf(3), u"three");
    EXPECT_EQ(TooltipOf(0), u"");
    // A slot opened again for position 4 moves the later texts up.
    EXPECT_TRUE(m_control->InsertTooltipSlot(4));
    // Position 4 maps to slot 3, so an empty text goes in there, "five" moves from entry 3 to 4
    // and the count goes from 4 to 5.
    EXPECT_EQ(m_control->TooltipCount(), 5);
    EXPECT_EQ(std::u16string(m_control->Tooltips()[4]), u"five");
    EXPECT_EQ(std::u16string(m_control->Tooltips()[3]), u"");
}

// ClearItems keeps the capacity, nulls every entry and rebuilds only the chosen adornments.
TEST_F(ControlItems, ClearItemsLeavesCapacityAndChosenAdornments)
{
    for (int i = 0; i < 12; ++i)
        AddButton();
    m_control->AddItem(1, nullptr);
    // The choices are made before ClearItems, which builds the new bar from them. The close
    // adornment is not asked for here, yet it is expected because it is on by default.
    EXPECT_EQ(m_control->put_ExtraAdornments(VARIANT_FALSE), S_OK);
    EXPECT_EQ(m_control->put_HelpOkAdornments(VARIANT_TRUE), S_OK);
    // Kept to show that ClearItems destroys the bar window and makes another, so a handle taken
    // earlier must not be used afterwards.
    HWND oldBar = m_control->Bar().Window();
    m_control->ClearItems();
    EXPECT_EQ(m_control->ItemCount(), 0);
    EXPECT_EQ(m_control->TooltipCapacity(), 15);
    EXPECT_EQ(m_control->TooltipCount(), 0);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(m_control->Tooltips()[i], nullptr) << i;
    EXPECT_FALSE(IsWindow(oldBar));
    auto buttons = Buttons();
    std::vector<int> ids;
    ASSERT_FALSE(buttons.empty());
    EXPECT_EQ(buttons[0].kind, ButtonKind::Separator); // the adornments' spacer
    for (size_t i = 1; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].kind, ButtonKind::Adornment);
        ids.push_back(buttons[i].id);
    }
    EXPECT_EQ(ids, (std::vector<int> { CE_ADORNMENT_ID_HELP, CE_ADORNMENT_ID_OK, CE_ADORNMENT_ID_CLOSE }));
    EXPECT_EQ(m_control->BarImageList(), View().ownImageList);

    m_control->put_HelpOkAdornments(VARIANT_FALSE);
    m_control->ClearItems();
    buttons = Buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1].id, CE_ADORNMENT_ID_CLOSE);
}

// Lookups: bounds, foreign records, the low 16 bits of an id, keys without case, absent keys.
TEST_F(ControlItems, LookupsFollowBarOrder)
{
    ce::ButtonItem* a = AddButton(u"Alpha");
    ce::ButtonItem* b = AddButton(nullptr);
    EXPECT_EQ(m_control->ItemAt(-1), nullptr);
    EXPECT_EQ(m_control->ItemAt(2), nullptr);
    EXPECT_EQ(m_control->ItemAt(1), b);
    // A record of a valid kind that was never added to this control, so it must not be found.
    auto foreign = ce::MakeItem(0, nullptr);
    EXPECT_EQ(m_control->IndexOf(foreign.get()), -1);
    EXPECT_EQ(m_control->IndexOf(nullptr), -1);
    // The bits above the low 16 are set on purpose; the lookup must drop them and still find the
    // button.
    EXPECT_EQ(m_control->FindItemByCommandId(0x30000u | b->CommandId()), b);
    Bstr alpha(u"aLPHA"), empty(u"");
    EXPECT_EQ(m_control->FindItemByKey(alpha.s), a);
    // Button b has no key, so a null or empty key must find nothing instead of matching it.
    EXPECT_EQ(m_control->FindItemByKey(nullptr), nullptr);
    EXPECT_EQ(m_control->FindItemByKey(empty.s), nullptr);
    // Kinds 0 to 2 make a button, a combo box and a menu bar; 3 is refused and leaves the count
    // alone.
    EXPECT_EQ(m_control->AddItem(3, nullptr), nullptr);
    EXPECT_EQ(m_control->ItemCount(), 2);
}

// A button keeps the bar's width when none is set and reports it in twips; a set width is applied.
TEST_F(ControlItems, ButtonWidthsComeBackFromTheBar)
{
    ce::ButtonItem* plain = AddButton();
    EXPECT_EQ(plain->Width(), ce::pixelsToUnits(CE_TOOLBAR_BUTTON_WIDTH));
    ce::ButtonItem* wide = AddButton();
    // 600 twips at 15 to the pixel are the 40 pixels expected on the bar below.
    wide->SetWidth(600);
    EXPECT_TRUE(m_control->RefreshButton(wide));
    EXPECT_EQ(wide->Width(), 600);
    auto buttons = Buttons();
    EXPECT_EQ(buttons[0].w, CE_TOOLBAR_BUTTON_WIDTH);
    EXPECT_EQ(buttons[1].w, 40);
    EXPECT_EQ(buttons[1].id, wide->CommandId());
}

// Combo boxes and menu bars get their command ids on the bar; the combo box window is the record's.
TEST_F(ControlItems, ComboBoxesAndMenuBarsTakeTheirIds)
{
    auto* combo = static_cast<ce::ComboBoxItem*>(m_control->AddItem(1, nullptr));
    auto* menu = static_cast<ce::MenuBarItem*>(m_control->AddItem(2, nullptr));
    auto buttons = Buttons();
    ASSERT_GE(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].kind, ButtonKind::Combo);
    EXPECT_EQ(buttons[0].id, combo->CommandId());
    EXPECT_EQ(buttons[0].combo, combo->Window());
    auto comboView = ce::commctrl::DescribeCombo(combo->Window());
    ASSERT_TRUE(comboView);
    // The low two bits hold the combo box type as a number, not as flags: CBS_DROPDOWNLIST is 3
    // and contains the bit of CBS_DROPDOWN, 2. Only the masked comparison tells them apart.
    EXPECT_EQ(comboView->style & 0x3, static_cast<DWORD>(CBS_DROPDOWN));
    EXPECT_TRUE(comboView->style & WS_VSCROLL);
    EXPECT_TRUE(comboView->style & CBS_AUTOHSCROLL);
    EXPECT_EQ(buttons[1].kind, ButtonKind::MenuBar);
    EXPECT_EQ(buttons[1].id, menu->CommandId());
    EXPECT_EQ(buttons[1].menu, menu->Menu().MenuHandle());
    EXPECT_EQ(menu->Menu().Owner(), m_control);
    EXPECT_EQ(menu->Menu().Item(), menu);
}

// A change three levels deep rebuilds the whole menu bar at its position.
TEST_F(ControlItems, DeepChangeRebuildsTheWholeMenuBar)
{
    // A button on each side puts the menu bar at position 1, so a rebuild that put it back at
    // either end would be noticed.
    AddButton();
    auto* bar = static_cast<ce::MenuBarItem*>(m_control->AddItem(2, nullptr));
    AddButton();
    Bstr file(u"File"), recent(u"Recent"), one(u"One");
    ce::MenuEntry* top = bar->Menu().AddEntry(0, nullptr, file.s, 0);
    ce::MenuEntry* mid = top->SubMenu().AddEntry(0, nullptr, recent.s, 0);
    ce::MenuEntry* deep = mid->SubMenu().AddEntry(0, nullptr, one.s, 0);
    HMENU first = bar->Menu().MenuHandle();
    // The request comes from the innermost entry, yet the top handle must change and the old menu
    // be destroyed. A handle from MenuHandle is therefore good only until the next rebuild.
    deep->SubMenu().RequestRebuild();
    HMENU second = bar->Menu().MenuHandle();
    EXPECT_NE(second, first);
    EXPECT_FALSE(IsMenu(first));
    Bstr renamed(u"Uno");
    deep->PutCaption(renamed.s);
    deep->SubMenu().RequestRebuild();
    auto buttons = Buttons();
    ASSERT_GE(buttons.size(), 3u);
    EXPECT_EQ(buttons[1].kind, ButtonKind::MenuBar);
    EXPECT_EQ(buttons[1].id, bar->CommandId());
    EXPECT_EQ(buttons[1].menu, bar->Menu().MenuHandle());
    EXPECT_EQ(buttons[1].captions, (std::vector<std::u16string> { u"File" }));
    auto menu = ce::commctrl::DescribeMenu(bar->Menu().MenuHandle());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->size(), 1u);
    ASSERT_EQ((*menu)[0].items.size(), 1u);
    ASSERT_EQ((*menu)[0].items[0].items.size(), 1u);
    EXPECT_EQ((*menu)[0].items[0].items[0].text, u"Uno");
    // The menu carries the entry's command id, which leads FindMenuEntry back to the same entry.
    EXPECT_EQ((*menu)[0].items[0].items[0].id, deep->CommandId());
    EXPECT_EQ(m_control->FindMenuEntry(deep->CommandId()), deep);
}

// A refused insertion keeps the record; later operations stay safe with the bar one button short.
TEST_F(ControlItems, RefusedInsertionKeepsTheRecord)
{
    AddButton();
    // Refuses one insertion only, so the record goes to index 1 while the bar still shows a single
    // button.
    ce::commctrl::RefuseRequests(ce::commctrl::Refusal::InsertButton, 1);
    ce::ButtonItem* refused = AddButton();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(m_control->ItemCount(), 2);
    EXPECT_EQ(m_control->IndexOf(refused), 1);
    int onBar = 0;
    for (const auto& b : Buttons())
        onBar += b.kind == ButtonKind::Button ? 1 : 0;
    EXPECT_EQ(onBar, 1);
    ce::commctrl::RefuseRequests(ce::commctrl::Refusal::InsertCombo, 1);
    auto* combo = static_cast<ce::ComboBoxItem*>(m_control->AddItem(1, nullptr));
    EXPECT_EQ(combo->Window(), nullptr);
    ce::commctrl::RefuseRequests(ce::commctrl::Refusal::InsertMenubar, 1);
    auto* menu = static_cast<ce::MenuBarItem*>(m_control->AddItem(2, nullptr));
    EXPECT_EQ(menu->Menu().MenuHandle(), nullptr);
    ce::commctrl::RefuseRequests(ce::commctrl::Refusal::CreateMenu, 1);
    EXPECT_FALSE(m_control->RefreshMenuBar(menu));
    // The list reaches 16 items, which makes the tooltip table grow while the bar has fewer
    // buttons than there are records. The calls that follow all run in that state.
    for (int i = 0; i < 12; ++i)
        AddButton();
    m_control->put_CloseAdornment(VARIANT_FALSE);
    m_control->Relayout();
    m_control->SetObjectRects(&m_site->Rect(), &m_site->Rect());
    EXPECT_EQ(m_control->SetTooltip(14, u"late"), S_OK);
    m_control->DeleteItem(0);
    // Far past the end of the list; the call must do no harm.
    m_control->DeleteItem(100);
    m_control->ClearItems();
    EXPECT_EQ(m_control->ItemCount(), 0);
}

// With a button short after a refusal, rebuilding an item deletes only the
// item's own button: never the spacer or an adornment that sits at the
// item's list position, whether the rebuild then succeeds or is refused.
TEST_F(ControlItems, RebuildsAfterARefusalDeleteOnlyTheItemsOwnButton)
{
    // Counts by the spacer flag and not by the separator kind, because a separator item would have
    // that kind too.
    auto spacerAndAdornments = [&] {
        int spacers = 0;
        for (const auto& b : Buttons())
            spacers += b.spacer ? 1 : 0;
        return std::pair { spacers, AdornmentCount() };
    };
    struct Case {
        const char* name;
        std::function<void(ce::CommandBarItem*)> rebuild;
        ce::commctrl::Refusal refusal;
        int kind;
    };
    const Case cases[] = {
        { "menu bar", [&](ce::CommandBarItem* i) { m_control->RefreshMenuBar(static_cast<ce::MenuBarItem*>(i)); },
            ce::commctrl::Refusal::InsertMenubar, 2 },
        { "button", [&](ce::CommandBarItem* i) { m_control->RefreshButton(static_cast<ce::ButtonItem*>(i)); },
            ce::commctrl::Refusal::InsertButton, 0 },
    };
    for (const Case& c : cases) {
        for (bool refusedAgain : { true, false }) {
            SCOPED_TRACE(std::string(c.name) + (refusedAgain ? ", refused again" : ", granted"));
            m_control->ClearItems();
            // The refused item is at list position 0, where the bar has its spacer. A rebuild that
            // deleted by list position would remove the spacer, and the pair would no longer be 1
            // and 3.
            ce::commctrl::RefuseRequests(c.refusal, 1);
            ce::CommandBarItem* item = m_control->AddItem(c.kind, nullptr);
            ASSERT_NE(item, nullptr);
            ASSERT_EQ(spacerAndAdornments(), (std::pair { 1, 3 }));
            if (refusedAgain)
                ce::commctrl::RefuseRequests(c.refusal, 1);
            c.rebuild(item);
            // Drops a refusal the rebuild did not use up, so that it cannot reach the next case.
            ce::commctrl::ClearRefusals();
            EXPECT_EQ(spacerAndAdornments(), (std::pair { 1, 3 }));
            // One spacer and three adornments make 4; a granted rebuild adds the item's button for
            // 5.
            EXPECT_EQ(Buttons().size(), refusedAgain ? 4u : 5u);
        }
    }
}

// No memory for the record, its tooltip text or a larger table: no record, nothing changed.
TEST_F(ControlItems, AddItemWithoutMemoryChangesNothing)
{
    // Ten items fill the table, so the next one needs all three allocations: record, text and
    // larger table.
    for (int i = 0; i < 10; ++i)
        AddButton();
    int buttons = static_cast<int>(Buttons().size());
    LPWSTR* table = m_control->Tooltips();
    // -1: the record itself; 0: its tooltip text; 1: the larger table.
    for (int failing : { -1, 0, 1 }) {
        SCOPED_TRACE(failing);
        if (failing < 0)
            CeFailNextAllocations(1);
        else
            ce::CommandBarControl::FailTooltipAllocation(failing);
        EXPECT_EQ(m_control->AddItem(0, nullptr), nullptr);
        // Both kinds of failure are switched off before the checks, which may need memory
        // themselves.
        CeFailNextAllocations(0);
        ce::CommandBarControl::FailTooltipAllocation(-1);
        EXPECT_EQ(m_control->ItemCount(), 10);
        EXPECT_EQ(m_control->TooltipCount(), 10);
        EXPECT_EQ(m_control->TooltipCapacity(), 10);
        EXPECT_EQ(m_control->Tooltips(), table);
        EXPECT_EQ(static_cast<int>(Buttons().size()), buttons);
    }
    ce::CommandBarControl::FailTooltipAllocation(0);
    EXPECT_EQ(m_control->SetTooltip(0, u"kept?"), E_OUTOFMEMORY);
    EXPECT_EQ(std::u16string(m_control->GetTooltip(0)), u"");
    // The number tells how many tooltip allocations succeed before one fails. GrowTooltips asks
    // for the table first, so 0 hits the table here, where AddItem needed 1.
    ce::CommandBarControl::FailTooltipAllocation(0);
    EXPECT_FALSE(m_control->GrowTooltips(5));
    EXPECT_EQ(m_control->TooltipCapacity(), 10);
    // The armed failure was used up by GrowTooltips, so this add succeeds and grows the table from
    // 10 to 15.
    EXPECT_NE(AddButton(), nullptr);
    EXPECT_EQ(m_control->TooltipCapacity(), 15);
}

} // namespace
