// Item records: defaults, accessors, command identifiers, widths, keys and
// the TBBUTTON a button turns into.
#include "items/ButtonItem.h"
#include "items/ComboBoxItem.h"
#include "items/CommandId.h"
#include "items/KeyCompare.h"
#include "items/MenuBarItem.h"
#include "items/Units.h"
#include "kernel/Kernel.h"
#include "oleaut/OleAuto.h"
#include "user/User.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

using uictltest::Bstr;

// Checks item records on their own, without a control: what a new record holds, how puts normalise
// their input, how keys and units behave, and how a button record fills a TBBUTTON. MakeItem takes
// a kind and an optional key and returns an owning pointer, or null on failure. Tests then use the
// common accessors or downcast to the concrete type; these casts are unchecked, so the type must
// match the kind passed in. A record's command identifier, its combo box window and the watches on
// it all end with the record, which is why several tests destroy it partway through.
ce::ButtonItem& AsButton(std::unique_ptr<ce::CommandBarItem>& item)
{
    return static_cast<ce::ButtonItem&>(*item);
}

// A new record of every kind holds the documented initial values.
TEST(ItemRecords, NewRecordsHoldTheirDefaults)
{
    for (LONG kind : { 0, 1, 2 }) {
        SCOPED_TRACE(kind);
        Bstr key(u"k1");
        auto item = ce::MakeItem(kind, key.s);
        ASSERT_TRUE(item);
        // Starts at a number that no kind uses, so a getter that returned S_OK without writing
        // would be caught.
        LONG gotKind = -5;
        EXPECT_EQ(item->GetKind(&gotKind), S_OK);
        EXPECT_EQ(gotKind, kind);
        ASSERT_NE(item->UserText(), nullptr);
        EXPECT_EQ(SysStringLen(item->UserText()), 0u);
        // The record keeps an absent note as null, yet GetNote below still hands out an allocated
        // empty string. User text differs: it is an empty string from the start.
        EXPECT_EQ(item->Note(), nullptr);
        Bstr note;
        EXPECT_EQ(item->GetNote(note.out()), S_OK);
        ASSERT_NE(note.s, nullptr);
        EXPECT_EQ(SysStringLen(note.s), 0u);
        VARIANT_BOOL b = 0;
        EXPECT_EQ(item->GetEnabled(&b), S_OK);
        EXPECT_EQ(b, VARIANT_TRUE);
        EXPECT_EQ(item->GetVisible(&b), S_OK);
        EXPECT_EQ(b, VARIANT_TRUE);
        float width = 0;
        EXPECT_EQ(item->GetWidth(&width), S_OK);
        EXPECT_EQ(width, -1.0f);
        // The record holds its own copy of the key, so the caller keeps ownership of the string it
        // passed in.
        ASSERT_NE(item->Key(), key.s);
        EXPECT_TRUE(ce::KeysEqual(item->Key(), key.s));
    }
    Bstr none;
    auto button = ce::MakeItem(ce::ItemKind::Button, nullptr);
    ce::ButtonItem& b = AsButton(button);
    EXPECT_EQ(b.Key(), nullptr);
    EXPECT_EQ(b.Image(), -1);
    EXPECT_EQ(b.Style(), 0);
    EXPECT_FALSE(b.IsMixed());
    EXPECT_EQ(b.Value(), 0);
    EXPECT_EQ(b.StringIndex(), -1);
    auto combo = ce::MakeItem(ce::ItemKind::ComboBox, nullptr);
    auto& c = static_cast<ce::ComboBoxItem&>(*combo);
    EXPECT_EQ(c.Style(), 2);
    EXPECT_EQ(c.CreationWidth(), 50);
    EXPECT_EQ(c.LastAddedPosition(), 0);
    EXPECT_FALSE(c.IsSorted());
    // The record is made without a window; one is attached later through SetWindow.
    EXPECT_EQ(c.Window(), nullptr);
    auto bar = ce::MakeItem(ce::ItemKind::MenuBar, nullptr);
    auto& m = static_cast<ce::MenuBarItem&>(*bar);
    EXPECT_EQ(m.Menu().Count(), 0);
    EXPECT_EQ(m.Menu().Depth(), 0);
    EXPECT_EQ(m.Menu().MenuHandle(), nullptr);
}

// Kinds other than 0 to 2 and a failed allocation make no record.
TEST(ItemRecords, UnknownKindsAndNoMemoryMakeNothing)
{
    // An unknown kind yields null rather than a fallback record, so callers have to test the
    // result before using it.
    EXPECT_EQ(ce::MakeItem(3, nullptr), nullptr);
    EXPECT_EQ(ce::MakeItem(-1, nullptr), nullptr);
    Bstr key(u"key");
    // The key is created before this line, or its own allocation would use up the failure. Setting
    // the count back to 0 afterwards keeps a failure that is still pending from hitting later
    // code.
    CeFailNextAllocations(1);
    auto item = ce::MakeItem(0, key.s);
    CeFailNextAllocations(0);
    EXPECT_EQ(item, nullptr);
}

// Texts are copied in and out with their whole length; absent stays absent.
TEST(ItemRecords, TextAccessorsCopyWholeTexts)
{
    auto item = ce::MakeItem(0, nullptr);
    const char16_t raw[] = { u'a', 0, u'b' };
    // The length is passed explicitly because a scan for the terminator would stop after the first
    // character.
    Bstr withNul(raw, 3);
    using Put = HRESULT (ce::CommandBarItem::*)(BSTR);
    using Get = HRESULT (ce::CommandBarItem::*)(BSTR*) const;
    // Pointers to member functions let one loop body put the same demands on user text, key and
    // note.
    struct Case { Put put; Get get; };
    for (Case c : { Case { &ce::CommandBarItem::PutUserText, &ce::CommandBarItem::GetUserText },
             Case { &ce::CommandBarItem::PutKey, &ce::CommandBarItem::GetKey },
             Case { &ce::CommandBarItem::PutNote, &ce::CommandBarItem::GetNote } }) {
        EXPECT_EQ(((*item).*c.put)(withNul.s), S_OK);
        Bstr got;
        EXPECT_EQ(((*item).*c.get)(got.out()), S_OK);
        ASSERT_EQ(SysStringLen(got.s), 3u);
        // A getter returns a fresh copy that the caller must free, never the string that was put.
        EXPECT_NE(got.s, withNul.s);
        EXPECT_EQ(got.s[2], u'b');
        EXPECT_EQ(((*item).*c.put)(nullptr), S_OK);
        EXPECT_EQ(((*item).*c.get)(got.out()), S_OK);
        // SysStringLen gives 0 for null as well as for an empty string, so this holds for either
        // form of an absent text.
        EXPECT_EQ(SysStringLen(got.s), 0u);
        EXPECT_EQ(((*item).*c.get)(nullptr), E_POINTER);
    }
    // Putting null clears the stored key and note back to null, not to an empty string.
    EXPECT_EQ(item->Key(), nullptr);
    EXPECT_EQ(item->Note(), nullptr);
}

// Boolean puts count any value with nonzero low 16 bits as true.
TEST(ItemRecords, BooleanPutsStoreOneOrZero)
{
    auto item = ce::MakeItem(0, nullptr);
    struct Case { VARIANT_BOOL in; VARIANT_BOOL out; };
    for (Case c : { Case { 0, VARIANT_FALSE }, Case { 2, VARIANT_TRUE }, Case { -1, VARIANT_TRUE },
             Case { static_cast<VARIANT_BOOL>(0x100), VARIANT_TRUE } }) {
        // Seeded with 7, which is neither Boolean value, so the first getter has to write its
        // result.
        VARIANT_BOOL got = 7;
        item->PutEnabled(c.in);
        item->GetEnabled(&got);
        EXPECT_EQ(got, c.out) << c.in;
        item->PutVisible(c.in);
        item->GetVisible(&got);
        EXPECT_EQ(got, c.out) << c.in;
    }
    EXPECT_EQ(item->GetEnabled(nullptr), E_POINTER);
}

// A width is stored as a whole number and read back as that number.
TEST(ItemRecords, WidthsAreWholeUnits)
{
    auto item = ce::MakeItem(0, nullptr);
    struct Case { float in; LONG stored; };
    // 37.6 rounds up to 38 and 0.4 down to 0. 1e12 is held at the largest LONG and a NaN becomes
    // -1; both need handling before the cast, since converting an unrepresentable float to an
    // integer is undefined.
    for (Case c : { Case { 37.6f, 38 }, Case { 300.0f, 300 }, Case { -1.0f, -1 }, Case { 0.4f, 0 },
             Case { 1e12f, 2147483647 }, Case { std::nanf(""), -1 } }) {
        item->PutWidth(c.in);
        EXPECT_EQ(item->Width(), c.stored) << c.in;
        float back = 0;
        item->GetWidth(&back);
        // The expected value takes the same cast because float cannot hold 2147483647: both sides
        // become 2147483648.
        EXPECT_EQ(back, static_cast<float>(c.stored));
    }
}

// Twips: 15 per pixel, rounded to the nearest whole unit.
TEST(ItemRecords, UnitConversionsUseTwips)
{
    struct Case { LONG units; LONG pixels; };
    // The rounding point lies between 22 and 23: 22 / 15 is 1.47 and gives 1 pixel, 23 / 15 is
    // 1.53 and gives 2.
    for (Case c : { Case { 0, 0 }, Case { 15, 1 }, Case { 22, 1 }, Case { 23, 2 }, Case { 345, 23 },
             Case { 1500, 100 }, Case { -15, -1 } })
        EXPECT_EQ(ce::unitsToPixels(c.units), c.pixels) << c.units;
    // Pixels to units is a plain multiplication, 23 * 15 = 345, so whole pixels survive the trip
    // there and back.
    EXPECT_EQ(ce::pixelsToUnits(23), 345);
    EXPECT_EQ(ce::pixelsToUnits(0), 0);
    EXPECT_EQ(ce::pixelsToHeightUnits(26), 390);
}

// Keys compare without regard to case and by their whole length.
TEST(ItemRecords, KeysCompareWithoutCase)
{
    struct Case { const char16_t* a; const char16_t* b; bool equal; };
    // Case folding reaches beyond ASCII, as the Ä pair shows. The signs × (U+00D7) and ÷ (U+00F7)
    // differ by 0x20, just like many Latin-1 letter pairs, but are not a case pair, so flipping
    // that bit would wrongly make them equal.
    for (Case c : { Case { u"Open", u"oPEN", true }, Case { u"Ärger", u"äRGER", true },
             Case { u"open", u"open2", false }, Case { u"", u"", true }, Case { u"a×", u"a÷", false },
             Case { u"x", u"y", false } }) {
        Bstr a(c.a), b(c.b);
        EXPECT_EQ(ce::KeysEqual(a.s, b.s), c.equal);
    }
    // These two differ only after an embedded zero, so a comparison that stops at the terminator
    // would call them equal.
    const char16_t raw1[] = { u'a', 0, u'b' };
    const char16_t raw2[] = { u'A', 0, u'c' };
    Bstr x(raw1, 3), y(raw2, 3), z(u"a");
    EXPECT_FALSE(ce::KeysEqual(x.s, y.s));
    // Lengths 3 and 1 differ although the text up to the zero is the same.
    EXPECT_FALSE(ce::KeysEqual(x.s, z.s));
    // A null key counts as equal to an empty one.
    EXPECT_TRUE(ce::KeysEqual(static_cast<BSTR>(nullptr), Bstr(u"").s));
}

// Identifiers are unique among live records, never reserved, and freed with the record.
TEST(ItemRecords, CommandIdsAreUniqueAndReleased)
{
    std::vector<std::unique_ptr<ce::CommandBarItem>> items;
    std::set<WORD> ids;
    // 300 live records are more than one byte could number, and i % 3 mixes the kinds to show that
    // they share one set of identifiers.
    for (int i = 0; i < 300; ++i) {
        items.push_back(ce::MakeItem(i % 3, nullptr));
        WORD id = items.back()->CommandId();
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_NE(id, 0);
        EXPECT_NE(id, 1);
        EXPECT_NE(id, 16);
        EXPECT_NE(id, 83);
        EXPECT_TRUE(ce::IsCommandIdTaken(id));
    }
    // Copied before clear destroys the records that own the identifiers.
    WORD first = items.front()->CommandId();
    items.clear();
    EXPECT_FALSE(ce::IsCommandIdTaken(first));
    // Reserved numbers are reported as not taken, because the query covers live records only. A
    // false answer therefore does not mean that a number may be handed out.
    for (WORD reserved : { 0, 1, 16, 83 })
        EXPECT_FALSE(ce::IsCommandIdTaken(reserved));
}

// Style values map to their toolbar style bits; unknown ones give a push button.
TEST(ButtonBuild, StylesMapToToolbarBits)
{
    struct Case { LONG style; BYTE bits; };
    // In toolbar terms 0x02 is a check button and 0x04 a group, so style 2 becomes 0x06, a check
    // button in a group; 0x01 is a separator. Style 4 and the values outside the range give 0x00,
    // the plain push button.
    for (Case c : { Case { 0, 0x00 }, Case { 1, 0x02 }, Case { 2, 0x06 }, Case { 3, 0x01 }, Case { 4, 0x00 },
             Case { 5, 0x10 }, Case { 6, 0x00 }, Case { -1, 0x00 }, Case { 1000, 0x00 } })
        EXPECT_EQ(ce::MapButtonStyle(c.style), c.bits) << c.style;
}

// BuildButton states: hidden and disabled 0x08, mixed 0x14, CHECKED only for check style.
TEST(ButtonBuild, StatesFollowTheRecord)
{
    // The state adds up from enabled 0x04, hidden 0x08, mixed 0x10 and checked 0x01. A hidden but
    // enabled check button with value 1 gives 0x08 + 0x04 + 0x01 = 0x0D. With style 2 the same
    // value adds no checked bit, so the state stays 0x04.
    struct Case { bool visible; bool enabled; bool mixed; LONG style; LONG value; BYTE state; };
    for (Case c : { Case { false, false, false, 0, 0, 0x08 }, Case { true, true, true, 0, 0, 0x14 },
             Case { true, true, false, 1, 1, 0x05 }, Case { true, true, false, 2, 1, 0x04 },
             Case { false, true, false, 1, 1, 0x0D }, Case { true, false, false, 1, 0, 0x00 },
             Case { true, true, false, 5, 1, 0x04 } }) {
        auto item = ce::MakeItem(0, nullptr);
        ce::ButtonItem& b = AsButton(item);
        b.SetVisible(c.visible);
        b.SetEnabled(c.enabled);
        b.SetMixed(c.mixed);
        b.SetStyle(c.style);
        b.SetValue(c.value);
        b.SetImage(7);
        b.SetStringIndex(3);
        TBBUTTON button {};
        button.iBitmap = -1;
        // Starts as enabled so that the first case, which expects 0x08 alone, shows that the state
        // is replaced and not merged with the old bits.
        button.fsState = TBSTATE_ENABLED;
        // This marker and the one in bReserved must come through unchanged: BuildButton leaves
        // fields it does not own as the caller set them.
        button.dwData = 0xABCD;
        button.bReserved[0] = 0x5A;
        ce::BuildButton(b, button);
        EXPECT_EQ(button.fsState, c.state) << c.style << " " << c.value;
        EXPECT_EQ(button.fsStyle, ce::MapButtonStyle(c.style));
        EXPECT_EQ(button.iBitmap, 7);
        // idCommand is wider than the record's 16-bit identifier, so only its low word is
        // compared.
        EXPECT_EQ(static_cast<WORD>(button.idCommand), b.CommandId());
        EXPECT_EQ(button.iString, 3);
        EXPECT_EQ(button.dwData, 0xABCDu);
        EXPECT_EQ(button.bReserved[0], 0x5A);
    }
    // Two 4-byte integers, two single bytes, two reserved bytes and two more 4-byte fields make
    // 20, which holds only while dwData and iString are four bytes wide.
    static_assert(sizeof(TBBUTTON) == 20);
}

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// A combo box record destroys its window when it goes, and a replaced one at once.
TEST(ItemRecords, ComboBoxRecordOwnsItsWindow)
{
    WNDCLASS wc {};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"UictlPlainWindow";
    RegisterClass(&wc);
    // Created without a parent, so no parent's destruction can account for these windows
    // disappearing.
    HWND first = CreateWindowEx(0, u"UictlPlainWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND second = CreateWindowEx(0, u"UictlPlainWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(IsWindow(first) && IsWindow(second));
    {
        auto item = ce::MakeItem(1, nullptr);
        auto& combo = static_cast<ce::ComboBoxItem&>(*item);
        // SetWindow passes ownership to the record. The second call must destroy the first window
        // at once, since the record keeps just one handle.
        combo.SetWindow(first);
        combo.SetWindow(second);
        EXPECT_FALSE(IsWindow(first));
        EXPECT_TRUE(IsWindow(second));
    }
    EXPECT_FALSE(IsWindow(second));
    // A window that is already gone is left alone.
    auto item = ce::MakeItem(1, nullptr);
    static_cast<ce::ComboBoxItem&>(*item).SetWindow(first);
    // No expectation follows, as the handle was already dead when it was attached; the test passes
    // if destroying the record runs to its end.
    item.reset();
}

// A borrower's watch expires when the record is destroyed.
TEST(ItemRecords, WatchesExpireWithTheRecord)
{
    auto item = ce::MakeItem(2, nullptr);
    // The watch does not keep the record alive, and it stays usable after the record is gone, so a
    // borrower can ask it before touching its pointer.
    ce::LifeToken::Watch watch = item->Life().MakeWatch();
    EXPECT_FALSE(watch.expired());
    item.reset();
    EXPECT_TRUE(watch.expired());
}

} // namespace
