// The item, collection and menu objects as C++ sees them: their interfaces,
// factories that cannot get memory, rectangles the bar does not report, a
// combo box made again without memory for its texts, and objects whose
// record or control is gone.
#include "ControlFixture.h"
#include "TestText.h"
#include "items/ButtonWrapper.h"
#include "items/CommandId.h"
#include "items/ComboBoxWrapper.h"
#include "items/ItemCollection.h"
#include "items/MenuBarWrapper.h"
#include "items/Units.h"
#include "kernel/Kernel.h"
#include "menus/MenuEntry.h"
#include "menus/MenuEntryCollection.h"
#include "menus/MenuEntryWrapper.h"
#include "oleaut/ErrorInfo.h"

#include <functional>
#include <string>

namespace {

using uictltest::Bstr;

// Puts items straight into a control embedded at 800 by 100 and checks the automation objects made
// for them, through their COM interfaces and the thread's error information. Typically a test gets
// a record from Add, has a factory wrap it, casts the returned IDispatch pointer to the interface
// under test and releases it at the end. The record belongs to the control and the object's
// reference to the test, so the two can be compared with each other and can end at different
// times. Memory failures come from switches outside the fixture: a test arms one, makes the call
// and disarms it before it goes on.
class AutomationObjects : public uictltest::EmbeddedControl {
protected:
    void SetUp() override
    {
        EmbeddedControl::SetUp();
        Embed(RECT { 0, 0, 800, 100 });
    }
    void TearDown() override
    {
        // The failure count is not part of the fixture, so a test that a failed ASSERT ends
        // between arming and disarming would leave it set. It is cleared before the base class
        // tears down, which may need memory itself.
        CeFailNextAllocations(0);
        EmbeddedControl::TearDown();
    }
    template <class Item>
    Item* Add(LONG kind)
    {
        // The cast is unchecked, so the caller must pair kind and type: 0 with ButtonItem, 1 with
        // ComboBoxItem, 2 with MenuBarItem.
        return static_cast<Item*>(m_control->AddItem(kind, nullptr));
    }
    // The description and interface of the thread's error information.
    std::pair<std::u16string, GUID> LastError() const
    {
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) != S_OK || !info)
            return { u"<none>", GUID_NULL };
        BSTR text = nullptr;
        info->GetDescription(&text);
        GUID guid = GUID_NULL;
        info->GetGUID(&guid);
        std::u16string description = text ? std::u16string(text, SysStringLen(text)) : u"";
        SysFreeString(text);
        info->Release();
        return { description, guid };
    }
};

// Each item object answers IUnknown, IDispatch and its own interface only; the collection also ISupportErrorInfo for its own.
TEST_F(AutomationObjects, InterfacesOfEachClass)
{
    auto* button = Add<ce::ButtonItem>(0);
    IDispatch* object = nullptr;
    ASSERT_EQ(ce::ButtonWrapper::MakeWrapper(m_control, &m_control->Bar(), button, &object), S_OK);
    void* p = nullptr;
    // A successful QueryInterface adds a reference, which is released at once; the refused one
    // below hands out nothing to release.
    EXPECT_EQ(object->QueryInterface(ce::IID_IButtonWrapper, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(object->QueryInterface(ce::IID_IComboBoxWrapper, &p), E_NOINTERFACE);
    object->Release();

    // Every object reports its failures with error information, and says so
    // for its own interface only, so a client reads the description.
    auto* combo = Add<ce::ComboBoxItem>(1);
    auto* menuBar = Add<ce::MenuBarItem>(2);
    ce::MenuTree tree = ce::MenuTree::Of(m_control, &m_control->Bar(), menuBar);
    Bstr caption(u"File");
    // The entry must exist before the table is used, because the "entry" case dereferences it
    // through Shared().
    ce::MenuEntry* entry = menuBar->Menu().AddEntry(0, nullptr, caption.s, 0);
    ASSERT_NE(entry, nullptr);
    // Each row pairs a factory with the interface its object must report errors for. The lambdas
    // capture the locals above by reference, so the table must not outlive them.
    const struct {
        const char* name;
        std::function<HRESULT(IDispatch**)> make;
        GUID own;
    } cases[] = {
        { "items", [&](IDispatch** out) { return m_control->get_Items(out); }, ce::IID_IItemCollection },
        { "button", [&](IDispatch** out) { return ce::ButtonWrapper::MakeWrapper(m_control, &m_control->Bar(), button, out); },
            ce::IID_IButtonWrapper },
        { "combo", [&](IDispatch** out) { return ce::ComboBoxWrapper::MakeWrapper(m_control, &m_control->Bar(), combo, out); },
            ce::IID_IComboBoxWrapper },
        { "menu bar", [&](IDispatch** out) { return ce::MenuBarWrapper::MakeWrapper(m_control, &m_control->Bar(), menuBar, out); },
            ce::IID_IMenuBarWrapper },
        { "entries", [&](IDispatch** out) { return ce::MenuEntryCollection::MakeWrapper(tree, nullptr, out); },
            ce::IID_IMenuEntryCollection },
        { "entry", [&](IDispatch** out) { return ce::MenuEntryWrapper::MakeWrapper(tree, entry->Shared(), out); },
            ce::IID_IMenuEntryWrapper },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        object = nullptr;
        ASSERT_EQ(c.make(&object), S_OK);
        ISupportErrorInfo* support = nullptr;
        ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.own), S_OK);
        // S_FALSE is a success code, so the answers are compared exactly; SUCCEEDED could not tell
        // yes from no.
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
        // The foreign interface has to differ from the object's own: the button is asked about the
        // item collection, the other five about the button.
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.own == ce::IID_IButtonWrapper ? ce::IID_IItemCollection
                                                                                       : ce::IID_IButtonWrapper),
            S_FALSE);
        support->Release();
        object->Release();
    }
}

// Without memory for the object an item object's factory reports 7 for its own interface and hands out nothing; entry objects answer E_OUTOFMEMORY.
TEST_F(AutomationObjects, FactoriesWithoutMemory)
{
    auto* button = Add<ce::ButtonItem>(0);
    auto* combo = Add<ce::ComboBoxItem>(1);
    auto* menuBar = Add<ce::MenuBarItem>(2);
    struct Case {
        const char* name;
        std::function<HRESULT(IDispatch**)> make;
        HRESULT expected;
        // Compared only where 0x800A0007 is expected; the two menu rows carry GUID_NULL as a
        // filler that no check reads.
        GUID iid;
    };
    ce::MenuTree tree = ce::MenuTree::Of(m_control, &m_control->Bar(), menuBar);
    Bstr caption(u"File");
    ce::MenuEntry* entry = menuBar->Menu().AddEntry(0, nullptr, caption.s, 0);
    ASSERT_NE(entry, nullptr);
    std::vector<Case> cases {
        { "button", [&](IDispatch** out) { return ce::ButtonWrapper::MakeWrapper(m_control, &m_control->Bar(), button, out); },
            static_cast<HRESULT>(0x800A0007), ce::IID_IButtonWrapper },
        { "combo", [&](IDispatch** out) { return ce::ComboBoxWrapper::MakeWrapper(m_control, &m_control->Bar(), combo, out); },
            static_cast<HRESULT>(0x800A0007), ce::IID_IComboBoxWrapper },
        { "menubar", [&](IDispatch** out) { return ce::MenuBarWrapper::MakeWrapper(m_control, &m_control->Bar(), menuBar, out); },
            static_cast<HRESULT>(0x800A0007), ce::IID_IMenuBarWrapper },
        { "items", [&](IDispatch** out) { return m_control->get_Items(out); }, static_cast<HRESULT>(0x800A0007),
            ce::IID_IItemCollection },
        { "entries", [&](IDispatch** out) { return ce::MenuEntryCollection::MakeWrapper(tree, nullptr, out); },
            E_OUTOFMEMORY, GUID_NULL },
        { "entry", [&](IDispatch** out) { return ce::MenuEntryWrapper::MakeWrapper(tree, entry->Shared(), out); },
            E_OUTOFMEMORY, GUID_NULL },
    };
    for (const Case& c : cases) {
        // Clears what an earlier case left on the thread, so a description found below can come
        // only from this call.
        SetErrorInfo(0, nullptr);
        // A non-null marker that is never dereferenced: the check for null below then proves that
        // the factory itself cleared the out pointer.
        IDispatch* out = reinterpret_cast<IDispatch*>(0x1);
        CeFailNextAllocations(1);
        EXPECT_EQ(c.make(&out), c.expected) << c.name;
        // Disarmed before the checks, so that a failure the factory did not use up cannot hit a
        // later allocation.
        CeFailNextAllocations(0);
        EXPECT_EQ(out, nullptr) << c.name;
        if (c.expected == static_cast<HRESULT>(0x800A0007)) {
            auto [description, guid] = LastError();
            EXPECT_EQ(description, u"Out of memory") << c.name;
            EXPECT_TRUE(IsEqualGUID(guid, c.iid)) << c.name;
        }
        // The same factory must succeed straight afterwards, which shows that the failed attempt
        // left the record and the control usable.
        ASSERT_EQ(c.make(&out), S_OK) << c.name;
        out->Release();
    }
}

// Null out pointers are E_POINTER for the collections' Item and Add and for getters.
TEST_F(AutomationObjects, NullOutPointers)
{
    auto* menuBar = Add<ce::MenuBarItem>(2);
    IDispatch* items = nullptr;
    ASSERT_EQ(m_control->get_Items(&items), S_OK);
    auto* collection = static_cast<ce::IItemCollection*>(items);
    VARIANT one;
    VariantInit(&one);
    // Index 1 names the first item: the collection counts from one, and the menu bar is its sole
    // member here.
    one.vt = VT_I4;
    one.lVal = 1;
    VARIANT missing;
    // VariantInit leaves VT_EMPTY, which these tests pass for an optional argument that is left
    // out.
    VariantInit(&missing);
    EXPECT_EQ(collection->Item(one, nullptr), E_POINTER);
    EXPECT_EQ(collection->Add(0, missing, nullptr), E_POINTER);
    // Still just the menu bar: Add with a null out pointer must not leave behind an item the
    // caller never got an object for.
    EXPECT_EQ(m_control->ItemCount(), 1);
    EXPECT_EQ(collection->get_Count(nullptr), E_POINTER);

    IDispatch* entries = nullptr;
    ASSERT_EQ(ce::MenuEntryCollection::MakeWrapper(ce::MenuTree::Of(m_control, &m_control->Bar(), menuBar), nullptr,
                  &entries),
        S_OK);
    auto* level = static_cast<ce::IMenuEntryCollection*>(entries);
    EXPECT_EQ(level->Item(one, nullptr), E_POINTER);
    EXPECT_EQ(level->Add(missing, missing, missing, missing, nullptr), E_POINTER);
    // The same rule for menu entries: the refused Add has left the level empty.
    EXPECT_EQ(menuBar->Menu().Count(), 0);

    IDispatch* object = nullptr;
    ASSERT_EQ(collection->Item(one, &object), S_OK);
    // The cast to the menu bar's interface holds because item 1 is the menu bar added at the
    // start.
    EXPECT_EQ(static_cast<ce::IMenuBarWrapper*>(object)->get_Key(nullptr), E_POINTER);
    EXPECT_EQ(static_cast<ce::IMenuBarWrapper*>(object)->get_Entries(nullptr), E_POINTER);
    object->Release();
    entries->Release();
    items->Release();
}

// A hidden button has no rectangle: get Width gives the stored width and stores nothing.
TEST_F(AutomationObjects, ButtonWidthWithoutRectangle)
{
    auto* button = Add<ce::ButtonItem>(0);
    IDispatch* object = nullptr;
    ASSERT_EQ(ce::ButtonWrapper::MakeWrapper(m_control, &m_control->Bar(), button, &object), S_OK);
    auto* wrapper = static_cast<ce::IButtonWrapper*>(object);
    EXPECT_EQ(wrapper->put_Visible(VARIANT_FALSE), S_OK);
    RECT rect {};
    // The precondition of the test: if the bar still reported a rectangle, the width would come
    // from there and the stored value would go unused.
    ASSERT_FALSE(m_control->Bar().GetRect(button->CommandId(), rect));
    // 999 differs from the width the bar gives a visible button, so the result tells which of the
    // two sources was read.
    button->SetWidth(999);
    float width = 0;
    EXPECT_EQ(wrapper->get_Width(&width), S_OK);
    EXPECT_EQ(width, 999.0f);
    EXPECT_EQ(button->Width(), 999);
    EXPECT_EQ(wrapper->put_Visible(VARIANT_TRUE), S_OK);
    EXPECT_EQ(wrapper->get_Width(&width), S_OK);
    EXPECT_EQ(width, static_cast<float>(ce::pixelsToUnits(23)));
    // Once there is a rectangle, get Width also stores what it read: the 999 gives way to the 23
    // pixels converted to units.
    EXPECT_EQ(button->Width(), ce::pixelsToUnits(23));
    object->Release();
}

// A separator that cannot get memory for its tooltip slot stays a separator, and the later buttons keep their texts.
TEST_F(AutomationObjects, SeparatorWithoutMemoryForItsSlotStays)
{
    auto* separator = Add<ce::ButtonItem>(0);
    auto* after = Add<ce::ButtonItem>(0);
    IDispatch* object = nullptr;
    ASSERT_EQ(ce::ButtonWrapper::MakeWrapper(m_control, &m_control->Bar(), separator, &object), S_OK);
    auto* wrapper = static_cast<ce::IButtonWrapper*>(object);
    ASSERT_EQ(wrapper->put_Style(3), S_OK);
    ASSERT_EQ(m_control->SetTooltip(1, u"after"), S_OK);
    // Two items but one slot, because a separator has none. Making it a button needs a new slot
    // ahead of the one holding "after", and that is the allocation made to fail next.
    ASSERT_EQ(m_control->TooltipCount(), 1);
    ce::CommandBarControl::FailTooltipAllocation(0);
    EXPECT_EQ(wrapper->put_Style(0), E_OUTOFMEMORY);
    // This switch is static and TearDown does not reset it, so it is turned off right after the
    // call. The check in between is an EXPECT, which does not leave the test early.
    ce::CommandBarControl::FailTooltipAllocation(-1);
    EXPECT_EQ(separator->Style(), 3);
    EXPECT_EQ(m_control->TooltipCount(), 1);
    EXPECT_EQ(std::u16string(m_control->GetTooltip(m_control->IndexOf(after))), u"after");
    // With one slot in use, index 1 lies just past the last text. It must still be null, which
    // shows that the failed change did not shift the texts.
    EXPECT_EQ(m_control->Tooltips()[1], nullptr);
    LONG style = -1;
    EXPECT_EQ(wrapper->get_Style(&style), S_OK);
    // The getter must agree with the record, so a client does not see a style that was never
    // applied.
    EXPECT_EQ(style, 3);
    // With memory the change goes through and the later text stays its own.
    EXPECT_EQ(wrapper->put_Style(0), S_OK);
    EXPECT_EQ(m_control->TooltipCount(), 2);
    EXPECT_EQ(std::u16string(m_control->GetTooltip(m_control->IndexOf(after))), u"after");
    object->Release();
}

// Without a placeholder rectangle put Width still sizes the placeholder, lays out and stores, and leaves the window where it is.
TEST_F(AutomationObjects, ComboWidthWithoutRectangle)
{
    auto* combo = Add<ce::ComboBoxItem>(1);
    IDispatch* object = nullptr;
    ASSERT_EQ(ce::ComboBoxWrapper::MakeWrapper(m_control, &m_control->Bar(), combo, &object), S_OK);
    auto* wrapper = static_cast<ce::IComboBoxWrapper*>(object);
    // Hides the placeholder on the bar directly instead of through the wrapper, so that the bar
    // has no rectangle for it while the combo box window itself is left alone.
    m_control->Bar().HideButton(combo->CommandId(), TRUE);
    RECT before {};
    GetWindowRect(combo->Window(), &before);
    EXPECT_EQ(wrapper->put_Width(1200.0f), S_OK);
    EXPECT_EQ(combo->Width(), 1200);
    TBBUTTONINFO info {};
    info.cbSize = CE_TBBUTTONINFO_DEVICE_SIZE;
    // GetButtonInfo fills in the members the mask names; TBIF_SIZE asks for cx, the width in
    // pixels.
    info.dwMask = TBIF_SIZE;
    m_control->Bar().GetButtonInfo(combo->CommandId(), info);
    // The 1200 units put above arrive as 80 pixels, 15 units to the pixel.
    EXPECT_EQ(info.cx, 80);
    RECT after {};
    GetWindowRect(combo->Window(), &after);
    // Size and left edge are compared separately: without a rectangle to follow, the window must
    // be neither resized nor moved, although the stored width has changed.
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.left, before.left);
    object->Release();
}

// Without memory for the saved texts a style change still makes the box again, empty, and answers S_OK.
TEST_F(AutomationObjects, RecreationWithoutMemoryForTheTexts)
{
    auto* combo = Add<ce::ComboBoxItem>(1);
    IDispatch* object = nullptr;
    ASSERT_EQ(ce::ComboBoxWrapper::MakeWrapper(m_control, &m_control->Bar(), combo, &object), S_OK);
    // Goes down through the interface the pointer was made for to the class itself, so that the
    // test can call RecreateComboBox directly.
    auto* wrapper = static_cast<ce::ComboBoxWrapper*>(static_cast<ce::IComboBoxWrapper*>(object));
    Bstr a(u"alpha"), b(u"beta");
    VARIANT missing;
    VariantInit(&missing);
    ASSERT_EQ(wrapper->AddText(a.s, missing), S_OK);
    ASSERT_EQ(wrapper->AddText(b.s, missing), S_OK);
    HWND old = combo->Window();
    // One failure is enough to lose the saved texts; the new window, made after that, finds memory
    // again.
    CeFailNextAllocations(1);
    EXPECT_EQ(wrapper->put_Style(CBS_DROPDOWNLIST), S_OK);
    CeFailNextAllocations(0);
    EXPECT_FALSE(IsWindow(old));
    ASSERT_TRUE(IsWindow(combo->Window()));
    // Record and wrapper must both name the new window, since a handle kept from before the change
    // would refer to a destroyed one.
    EXPECT_EQ(wrapper->Window(), combo->Window());
    LONG count = -1;
    EXPECT_EQ(wrapper->get_TextCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // The low two bits hold the kind of combo box: 1 simple, 2 drop-down, 3 drop-down list. The
    // mask drops the other style bits before the comparison with 3.
    EXPECT_EQ(GetWindowLong(combo->Window(), GWL_STYLE) & 0x3, CBS_DROPDOWNLIST);
    // With memory the texts come along.
    ASSERT_EQ(wrapper->AddText(a.s, missing), S_OK);
    EXPECT_TRUE(wrapper->RecreateComboBox());
    EXPECT_EQ(wrapper->get_TextCount(&count), S_OK);
    // One text, not three: "alpha" and "beta" were lost in the first recreation, and the "alpha"
    // added since has survived the second.
    EXPECT_EQ(count, 1);
    object->Release();
}

// get TextAt and get Text without memory for their buffers answer E_OUTOFMEMORY and hand out nothing.
TEST_F(AutomationObjects, ComboTextsWithoutMemory)
{
    auto* combo = Add<ce::ComboBoxItem>(1);
    IDispatch* object = nullptr;
    ASSERT_EQ(ce::ComboBoxWrapper::MakeWrapper(m_control, &m_control->Bar(), combo, &object), S_OK);
    auto* wrapper = static_cast<ce::IComboBoxWrapper*>(object);
    Bstr a(u"alpha");
    VARIANT missing;
    VariantInit(&missing);
    ASSERT_EQ(wrapper->AddText(a.s, missing), S_OK);
    // A marker again, so that the null seen after the failure must have been written by get
    // TextAt.
    BSTR out = reinterpret_cast<BSTR>(0x1);
    CeFailNextAllocations(1);
    EXPECT_EQ(wrapper->get_TextAt(0, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    // Armed anew for the second getter, because the first call has used up its single failure.
    CeFailNextAllocations(1);
    EXPECT_EQ(wrapper->get_Text(&out), E_OUTOFMEMORY);
    CeFailNextAllocations(0);
    // Texts count from zero, unlike the items of the collection, which count from one.
    EXPECT_EQ(wrapper->get_TextAt(0, &out), S_OK);
    EXPECT_EQ(std::u16string(out), u"alpha");
    SysFreeString(out);
    object->Release();
}

// Objects whose records went with ClearItems, and every object once the control is released, answer RPC_E_DISCONNECTED.
TEST_F(AutomationObjects, DisconnectedObjects)
{
    auto* button = Add<ce::ButtonItem>(0);
    auto* menuBar = Add<ce::MenuBarItem>(2);
    IDispatch* buttonObject = nullptr;
    IDispatch* items = nullptr;
    IDispatch* entries = nullptr;
    ASSERT_EQ(ce::ButtonWrapper::MakeWrapper(m_control, &m_control->Bar(), button, &buttonObject), S_OK);
    ASSERT_EQ(m_control->get_Items(&items), S_OK);
    ASSERT_EQ(ce::MenuEntryCollection::MakeWrapper(ce::MenuTree::Of(m_control, &m_control->Bar(), menuBar), nullptr,
                  &entries),
        S_OK);
    auto* wrapper = static_cast<ce::ButtonWrapper*>(static_cast<ce::IButtonWrapper*>(buttonObject));
    // While the record is in the control, LiveItem returns that very record; after ClearItems it
    // must return null instead of the stale address.
    EXPECT_EQ(wrapper->LiveItem(), button);
    // Ends the records of both items, so button and menuBar must not be dereferenced from here on.
    // The three objects live on through the references the test holds.
    m_control->ClearItems();
    EXPECT_EQ(wrapper->LiveItem(), nullptr);
    BSTR key = nullptr;
    EXPECT_EQ(wrapper->get_Key(&key), RPC_E_DISCONNECTED);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(wrapper->put_Style(3), RPC_E_DISCONNECTED);
    LONG count = -1;
    // The entry collection depends on the menu bar's record and is cut off with it. The item
    // collection depends on the control, which is still there, so it answers a count of 0.
    EXPECT_EQ(static_cast<ce::IMenuEntryCollection*>(entries)->get_Count(&count), RPC_E_DISCONNECTED);
    EXPECT_EQ(static_cast<ce::IItemCollection*>(items)->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    // The control goes while the collection is held.
    m_site->Close();
    m_site.Reset();
    // Gives up the test's own reference after the site's. The item collection is still held, yet
    // it must not keep the control alive, as the disconnected answers below show.
    static_cast<ce::ICommandBarControl*>(m_control)->Release();
    // The pointer is dead after the release and must not be used again, by TearDown either.
    m_control = nullptr;
    EXPECT_EQ(static_cast<ce::IItemCollection*>(items)->get_Count(&count), RPC_E_DISCONNECTED);
    VARIANT missing;
    VariantInit(&missing);
    IDispatch* added = nullptr;
    EXPECT_EQ(static_cast<ce::IItemCollection*>(items)->Add(0, missing, &added), RPC_E_DISCONNECTED);
    EXPECT_EQ(added, nullptr);
    buttonObject->Release();
    entries->Release();
    items->Release();
}

} // namespace

// Command identifiers are the control's own: a control that has used them
// all answers error 7 with its text for items and menu entries, one freed is
// used again, and another control is not touched.
TEST_F(AutomationObjects, CommandIdentifiersRunOutPerControl)
{
    auto* menuBar = Add<ce::MenuBarItem>(2);
    IDispatch* items = nullptr;
    ASSERT_EQ(m_control->get_Items(&items), S_OK);
    auto* collection = static_cast<ce::IItemCollection*>(items);
    IDispatch* entries = nullptr;
    ASSERT_EQ(ce::MenuEntryCollection::MakeWrapper(ce::MenuTree::Of(m_control, &m_control->Bar(), menuBar), nullptr,
                  &entries),
        S_OK);
    auto* level = static_cast<ce::IMenuEntryCollection*>(entries);
    VARIANT missing;
    VariantInit(&missing);
    std::shared_ptr<ce::CommandIdPool> ids = m_control->CommandIds();
    ASSERT_TRUE(ids);
    EXPECT_NE(ids, ce::CommandIdPool::Unowned());
    // Leaves exactly two identifiers: the item takes one and the menu entry the other. The pool
    // being exhausted afterwards shows that both kinds draw from the same one.
    ids->LeaveFree(2);
    IDispatch* object = nullptr;
    ASSERT_EQ(collection->Add(0, missing, &object), S_OK);
    object->Release();
    ASSERT_EQ(level->Add(missing, missing, missing, missing, &object), S_OK);
    object->Release();
    EXPECT_TRUE(ids->Exhausted());
    // Two at this point, the menu bar and the item just added; the refused calls below must not
    // change it.
    const int count = m_control->ItemCount();
    const struct {
        const char* name;
        std::function<HRESULT()> add;
    } cases[] = {
        { "item", [&] { return collection->Add(0, missing, &object); } },
        { "menu entry", [&] { return level->Add(missing, missing, missing, missing, &object); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable still holds the address of an object released earlier, so without this
        // reset the null check below would fail even when nothing was handed out.
        object = nullptr;
        EXPECT_EQ(c.add(), static_cast<HRESULT>(0x800A0007));
        EXPECT_EQ(object, nullptr);
        auto [description, guid] = LastError();
        EXPECT_NE(description, u"<none>");
        EXPECT_FALSE(description.empty());
    }
    // The kind is checked before the pool, so a kind outside 0 to 2 is
    // E_INVALIDARG even with no identifier left.
    for (LONG kind : { -1, 3 }) {
        object = nullptr;
        EXPECT_EQ(collection->Add(kind, missing, &object), E_INVALIDARG) << kind;
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(m_control->ItemCount(), count);
    EXPECT_EQ(menuBar->Menu().Count(), 1);
    // A removed entry gives its identifier back once nothing holds it.
    VARIANT one;
    VariantInit(&one);
    one.vt = VT_I4;
    one.lVal = 1;
    // The entry's object was released right after Add, so removing the entry drops the last hold
    // on it and the identifier returns to the pool.
    ASSERT_EQ(level->Remove(one), S_OK);
    EXPECT_FALSE(ids->Exhausted());
    // An item takes the identifier the menu entry gave back, so a freed one is not tied to the
    // kind that used it. This control has now run out again.
    ASSERT_EQ(collection->Add(0, missing, &object), S_OK);
    object->Release();
    // Another control's pool is its own.
    ce::CommandBarControl* other = uictltest::MakeControl();
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->CommandIds(), ids);
    // The first control has none left at this moment, so a pool shared between the two would show
    // as exhausted here.
    EXPECT_FALSE(other->CommandIds()->Exhausted());
    ce::CommandBarItem* first = other->AddItem(0, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->CommandId(), 0);
    // This control was never embedded in the fixture's site, so the test itself gives up the
    // reference it got from MakeControl.
    static_cast<ce::ICommandBarControl*>(other)->Release();
    entries->Release();
    items->Release();
}
