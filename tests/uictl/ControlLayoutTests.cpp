// Layout of the embedded control: rows, wrap bits, the control's height,
// SetObjectRects and SetExtent, adornments and the container round trip.
#include "ControlFixture.h"
#include "items/ButtonItem.h"

namespace {

using ce::commctrl::ButtonKind;

class ControlLayout : public uictltest::EmbeddedControl { };

constexpr int kRowHeight = CE_TOOLBAR_BUTTON_HEIGHT + 1;

// A bar narrower than its buttons wraps them; BarHeight grows a row height + 1 per row.
TEST_F(ControlLayout, NarrowBarWrapsIntoRows)
{
    Embed(RECT { 0, 0, 120, 30 });
    AddButton();
    EXPECT_EQ(m_control->BarHeight(), kRowHeight);
    for (int i = 0; i < 9; ++i)
        AddButton();
    // Ten 23-pixel buttons in 120 pixels. With the adornments every row
    // keeps room for help, OK and close (73 pixels): rows end after buttons
    // 2, 5 and 8. Without them a row ends only where the next button would
    // not fit.
    struct Case { bool adornments; std::vector<int> wraps; int rows; };
    for (const Case& c : { Case { true, { 2, 5, 8 }, 4 }, Case { false, { 4 }, 2 } }) {
        SCOPED_TRACE(c.adornments);
        VARIANT_BOOL flag = c.adornments ? VARIANT_TRUE : VARIANT_FALSE;
        m_control->put_CloseAdornment(flag);
        m_control->put_HelpOkAdornments(flag);
        m_control->put_ExtraAdornments(flag);
        auto view = View();
        std::vector<int> wraps;
        int index = 0;
        for (const auto& b : view.buttons) {
            if (b.kind != ButtonKind::Button)
                continue;
            EXPECT_LE(b.x + b.w, 120) << b.id;
            if (b.state & TBSTATE_WRAP)
                wraps.push_back(index);
            ++index;
        }
        EXPECT_EQ(wraps, c.wraps);
        EXPECT_EQ(view.rows, c.rows);
        EXPECT_EQ(m_control->BarHeight(), c.rows * kRowHeight);
        EXPECT_EQ(view.height, m_control->BarHeight());
        RECT r = ControlRect();
        EXPECT_EQ(r.bottom - r.top, m_control->BarHeight());
        EXPECT_EQ(r.right - r.left, 120);
        if (c.adornments) {
            const auto& last = view.buttons.back();
            EXPECT_EQ(last.kind, ButtonKind::Adornment);
            EXPECT_LE(last.x + last.w, 120);
        }
    }

    // A wider control takes the wrap bits away again.
    EXPECT_EQ(m_site->SetRect(RECT { 0, 0, 2000, 30 }), S_OK);
    auto view = View();
    EXPECT_EQ(view.rows, 1);
    for (const auto& b : view.buttons)
        EXPECT_FALSE(b.state & TBSTATE_WRAP) << b.id;
    EXPECT_EQ(m_control->BarHeight(), kRowHeight);
}

// SetObjectRects with a 200-pixel-high proposal gives exactly the bar's height; SetExtent reports it.
TEST_F(ControlLayout, ContainerSizesFollowTheBar)
{
    Embed(RECT { 0, 0, 300, 50 });
    AddButton();
    EXPECT_EQ(m_site->SetRect(RECT { 10, 20, 310, 220 }), S_OK);
    RECT r = ControlRect();
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, m_control->BarHeight());
    RECT bar {};
    GetWindowRect(m_control->Bar().Window(), &bar);
    EXPECT_EQ(bar.right - bar.left, 300);
    EXPECT_EQ(bar.bottom - bar.top, m_control->BarHeight());

    SIZEL proposed { 9000, 9000 };
    EXPECT_EQ(m_control->SetExtent(DVASPECT_CONTENT, &proposed), S_OK);
    EXPECT_EQ(proposed.cx, ce::PixelsToHimetric(300));
    EXPECT_EQ(proposed.cy, ce::PixelsToHimetric(m_control->BarHeight()));
    SIZEL extent {};
    EXPECT_EQ(m_control->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent.cx, ce::PixelsToHimetric(300));
    EXPECT_EQ(extent.cy, ce::PixelsToHimetric(kRowHeight));
    EXPECT_EQ(m_control->SetExtent(DVASPECT_CONTENT, nullptr), E_POINTER);
}

// The round trip OnPosRectChange -> SetObjectRects -> WM_SIZE -> Relayout ends once sizes agree.
TEST_F(ControlLayout, RoundTripThroughTheContainerEnds)
{
    Embed(RECT { 0, 0, 200, 80 });
    int before = m_site->PosRectChanges();
    for (int i = 0; i < 12; ++i)
        AddButton();
    int perChange = (m_site->PosRectChanges() - before) / 12;
    EXPECT_LE(perChange, 4);
    EXPECT_EQ(m_site->Rect().bottom - m_site->Rect().top, m_control->BarHeight());
    EXPECT_EQ(m_control->m_rcPos.bottom - m_control->m_rcPos.top, m_control->BarHeight());
}

// WM_SIZE moves the bar to the new client size and lays it out again.
TEST_F(ControlLayout, SizeMessageFitsTheBar)
{
    Embed(RECT { 0, 0, 400, 30 });
    for (int i = 0; i < 6; ++i)
        AddButton();
    EXPECT_EQ(View().rows, 1);
    // The container narrowed the control: its position and then its window.
    m_control->m_rcPos.right = m_control->m_rcPos.left + 90;
    SendMessage(m_site->ControlWindow(), WM_SIZE, 0, MAKELPARAM(90, 40));
    RECT bar {};
    GetWindowRect(m_control->Bar().Window(), &bar);
    EXPECT_EQ(bar.right - bar.left, 90);
    EXPECT_GT(View().rows, 1);
    RECT r = ControlRect();
    EXPECT_EQ(r.right - r.left, 90);
    EXPECT_EQ(r.bottom - r.top, m_control->BarHeight());
}

// All three flags off: no adornment; only the close flag: flags 0 and the close button alone.
TEST_F(ControlLayout, AdornmentFlagsChooseTheButtons)
{
    Embed(RECT { 0, 0, 400, 30 });
    AddButton();
    EXPECT_EQ(m_control->AdornmentFlags(), 0xF00Bu);
    EXPECT_EQ(AdornmentCount(), 3);
    EXPECT_GT(m_control->AdornmentsWidth(), 0);
    m_control->put_CloseAdornment(VARIANT_FALSE);
    m_control->put_ExtraAdornments(VARIANT_FALSE);
    m_control->put_HelpOkAdornments(VARIANT_FALSE);
    EXPECT_EQ(m_control->AdornmentFlags(), 0u);
    EXPECT_EQ(AdornmentCount(), 0);
    EXPECT_EQ(m_control->AdornmentsWidth(), 0);
    EXPECT_EQ(static_cast<int>(Buttons().size()), 1);
    m_control->put_CloseAdornment(VARIANT_TRUE);
    EXPECT_EQ(m_control->AdornmentFlags(), 0u);
    auto buttons = Buttons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[1].kind, ButtonKind::Separator);
    EXPECT_EQ(buttons[2].id, CE_ADORNMENT_ID_CLOSE);
    // The first button after the items is the bar's spacer, not counted in
    // the width; every adornment is.
    EXPECT_EQ(m_control->AdornmentsWidth(), CE_ADORNMENT_CLOSE_WIDTH);
    m_control->put_HelpOkAdornments(VARIANT_TRUE);
    EXPECT_EQ(m_control->AdornmentFlags(), 0x000Bu);
    EXPECT_EQ(AdornmentCount(), 3);
    EXPECT_EQ(m_control->AdornmentsWidth(),
        CE_ADORNMENT_HELP_WIDTH + CE_ADORNMENT_OK_WIDTH + CE_ADORNMENT_CLOSE_WIDTH);
    // The bar draws the adornments from its own image list.
    EXPECT_EQ(View().imageList, m_control->BarImageList());
}

// A bar whose full adornment request was refused learns its own pictures
// from the first full request it grants; no request and no drawing ever
// selects a list it does not know, so the adornments always show the bar's
// own pictures.
TEST_F(ControlLayout, RefusedFullRequestsNeverSelectANullList)
{
    Embed(RECT { 0, 0, 400, 30 });
    AddButton();
    struct Case {
        int refused;
        HRESULT clear;
        int adornmentsAfterClear;
    };
    // One refusal: the layout's own request after it gets a full one
    // granted. Two or more: the bar is left without adornments until the
    // next change asks again.
    const Case cases[] = { { 1, S_OK, 3 }, { 2, E_OUTOFMEMORY, 0 }, { 3, E_OUTOFMEMORY, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        ce::commctrl::RefuseRequests(ce::commctrl::Refusal::AddAdornments, c.refused);
        EXPECT_EQ(m_control->ClearItems(), c.clear);
        EXPECT_EQ(AdornmentCount(), c.adornmentsAfterClear);
        ce::commctrl::ClearRefusals();
        AddButton();
        EXPECT_EQ(AdornmentCount(), 3);
        ASSERT_NE(m_control->BarImageList(), nullptr);
        EXPECT_EQ(m_control->BarImageList(), View().ownImageList);
        UpdateWindow(m_control->Bar().Window());
        for (const ce::commctrl::ButtonView& button : Buttons()) {
            if (button.kind == ButtonKind::Adornment) {
                EXPECT_EQ(button.drawnWith, View().ownImageList) << button.id;
            }
        }
    }
}

// Flags set before the window exists are honoured by the bar the window builds.
TEST_F(ControlLayout, FlagsBeforeTheWindowAreKept)
{
    m_control->put_ExtraAdornments(VARIANT_FALSE);
    m_control->put_HelpOkAdornments(VARIANT_FALSE);
    EXPECT_FALSE(m_control->Bar().Exists());
    Embed(RECT { 0, 0, 400, 30 });
    auto buttons = Buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1].id, CE_ADORNMENT_ID_CLOSE);
    EXPECT_NE(m_control->BarImageList(), nullptr);
}

// Items made before the window are put on the bar it builds; a new window gets them again.
TEST_F(ControlLayout, ItemsBeforeTheWindowReachTheBar)
{
    AddButton();
    m_control->AddItem(1, nullptr);
    Embed(RECT { 0, 0, 400, 30 });
    auto buttons = Buttons();
    ASSERT_EQ(buttons.size(), 6u);
    EXPECT_EQ(buttons[0].id, m_control->ItemAt(0)->CommandId());
    EXPECT_EQ(buttons[1].kind, ButtonKind::Combo);
    EXPECT_EQ(m_site->Deactivate(), S_OK);
    EXPECT_FALSE(m_control->Bar().Exists());
    m_control->Relayout();
    Embed(RECT { 0, 0, 400, 30 });
    buttons = Buttons();
    ASSERT_EQ(buttons.size(), 6u);
    EXPECT_EQ(buttons[1].kind, ButtonKind::Combo);
}

} // namespace
