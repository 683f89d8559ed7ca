// The control's own automation surface through IDispatch: defaults, the
// flag properties, Enabled, ImageList with its error report, Height, error
// information support, TranslateAccelerator, persistence and unloading.
#include "ControlFixture.h"
#include "TestText.h"
#include "com/Com.h"
#include "comlib/PropertyMap.h"
#include "items/ComboBoxItem.h"
#include "items/MenuBarItem.h"
#include "items/Units.h"
#include "menus/MenuEntry.h"
#include "oleaut/ErrorInfo.h"

// Reads and writes a command bar control's properties by name and directly, then checks how the
// control reports errors, forwards keys, saves itself and goes away. The fixture's Get and Put
// look up the identifier and then Invoke it, the route a late-bound caller takes. Get also keeps
// the EXCEPINFO of its latest call, so a test examines and frees it before the next failing read.
// Tests that need a window call Embed first. The lifetime tests use no fixture: they hold the only
// reference to their control, because they compare counts for the whole module before and after
// its last release.
CE_EXTERN_C HRESULT DllCanUnloadNow(void);

namespace {

using uictltest::Bstr;

class ControlSurface : public uictltest::EmbeddedControl {
protected:
    // Goes through ICommandBarControl to select which IDispatch base is meant. No reference is
    // added, so users of this pointer must not release it.
    IDispatch* Dispatch() const { return static_cast<ce::ICommandBarControl*>(m_control); }
    // A read that should fail passes its HRESULT as expected. The VARIANT is returned without
    // being cleared, which suits the numbers and Booleans read here; a string or object result
    // would have to be cleared by the caller.
    VARIANT Get(const char16_t* name, HRESULT expected = S_OK)
    {
        DISPID id = DispIdOf(name);
        VARIANT v;
        VariantInit(&v);
        DISPPARAMS none { nullptr, nullptr, 0, 0 };
        EXCEPINFO excep {};
        HRESULT hr = Dispatch()->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, &excep, nullptr);
        // Stored before the check so that a test can look at scode after an expected failure. The
        // strings inside belong to the test from then on, since the next Get overwrites the
        // pointers without freeing them.
        m_lastExcep = excep;
        // The cast logs the address, because a narrow stream does not print char16_t text.
        EXPECT_EQ(hr, expected) << static_cast<const void*>(name);
        return v;
    }
    HRESULT Put(const char16_t* name, VARIANT value)
    {
        DISPID id = DispIdOf(name);
        // Automation wants the new value of a property put as a named argument with this
        // identifier; passed as a plain positional argument, it would not be recognised as the
        // value.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params { &value, &named, 1, 1 };
        return Dispatch()->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }
    DISPID DispIdOf(const char16_t* name)
    {
        // A failed lookup is only recorded, not fatal, so the caller goes on to Invoke with
        // whatever identifier is left here.
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
        EXPECT_EQ(Dispatch()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        return id;
    }
    // Takes the raw 16 bits rather than a bool, so that tests can send true values other than
    // VARIANT_TRUE, such as 2 or 0x100.
    static VARIANT Bool(SHORT raw)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BOOL;
        v.boolVal = raw;
        return v;
    }
    EXCEPINFO m_lastExcep {};
};

// A new control: the three adornment flags true, Enabled true (it takes input), ImageList without a value.
TEST_F(ControlSurface, NewControlDefaults)
{
    for (const char16_t* name : { u"CloseAdornment", u"ExtraAdornments", u"HelpOkAdornments" }) {
        VARIANT v = Get(name);
        EXPECT_EQ(v.vt, VT_BOOL);
        EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    }
    VARIANT enabled = Get(u"Enabled");
    EXPECT_EQ(enabled.vt, VT_BOOL);
    EXPECT_EQ(enabled.boolVal, VARIANT_TRUE);
    SIZEL extent {};
    m_control->GetExtent(DVASPECT_CONTENT, &extent);
    EXPECT_EQ(extent.cx, 5000);
    EXPECT_EQ(extent.cy, 5080);
    EXPECT_TRUE(m_control->m_bWindowOnly);
    EXPECT_FALSE(m_control->m_bAutoSize);
    // The ImageList read without a value: 0x800A017C with the error text.
    Get(u"ImageList", DISP_E_EXCEPTION);
    EXPECT_EQ(static_cast<uint32_t>(m_lastExcep.scode), 0x800A017Cu);
    ASSERT_NE(m_lastExcep.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(m_lastExcep.bstrDescription), u"Invalid property value");
    SysFreeString(m_lastExcep.bstrDescription);
    SysFreeString(m_lastExcep.bstrSource);
    SysFreeString(m_lastExcep.bstrHelpFile);
    LONG list = 0;
    EXPECT_EQ(m_control->get_ImageList(&list), static_cast<HRESULT>(0x800A017C));
    ce::ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    GUID iid {};
    info->GetGUID(&iid);
    EXPECT_TRUE(IsEqualIID(iid, ce::IID_ICommandBarControl));
    EXPECT_EQ(m_control->get_ImageList(nullptr), E_POINTER);
}

// Booleans: any nonzero 16-bit value is true; Enabled enables the window; ImageList keeps any value.
TEST_F(ControlSurface, PutsStoreWhatTheyAreGiven)
{
    Embed(RECT { 0, 0, 300, 30 });
    EXPECT_EQ(Put(u"Enabled", Bool(2)), S_OK);
    EXPECT_EQ(Get(u"Enabled").boolVal, VARIANT_TRUE);
    EXPECT_TRUE(IsWindowEnabled(m_site->ControlWindow()));
    EXPECT_EQ(Put(u"Enabled", Bool(0)), S_OK);
    EXPECT_FALSE(IsWindowEnabled(m_site->ControlWindow()));
    // The low byte of 0x100 is zero, so a put that narrowed the value to eight bits would read
    // back as false.
    EXPECT_EQ(Put(u"CloseAdornment", Bool(0x100)), S_OK);
    EXPECT_EQ(Get(u"CloseAdornment").boolVal, VARIANT_TRUE);
    VARIANT list;
    VariantInit(&list);
    list.vt = VT_I4;
    // An arbitrary number, not the handle of an image list made here, so the put has to store it
    // without checking it.
    list.lVal = 12345;
    EXPECT_EQ(Put(u"ImageList", list), S_OK);
    VARIANT back = Get(u"ImageList");
    EXPECT_EQ(back.vt, VT_I4);
    EXPECT_EQ(back.lVal, 12345);
    // Zero is accepted by the put but counts as having no value: the next read fails just as on a
    // new control.
    list.lVal = 0;
    EXPECT_EQ(Put(u"ImageList", list), S_OK);
    Get(u"ImageList", DISP_E_EXCEPTION);
    EXPECT_EQ(static_cast<uint32_t>(m_lastExcep.scode), 0x800A017Cu);
    SysFreeString(m_lastExcep.bstrDescription);
    SysFreeString(m_lastExcep.bstrSource);
    SysFreeString(m_lastExcep.bstrHelpFile);
    // Items hands out a new collection each time; both see the same items.
    IDispatch* first = nullptr;
    IDispatch* second = nullptr;
    ASSERT_EQ(m_control->get_Items(&first), S_OK);
    ASSERT_EQ(m_control->get_Items(&second), S_OK);
    EXPECT_NE(first, second);
    // Added after both collections were fetched, so a count of 1 from each shows that they read
    // the live list and not a snapshot.
    AddButton();
    LONG a = 0;
    LONG b = 0;
    EXPECT_EQ(static_cast<ce::IItemCollection*>(first)->get_Count(&a), S_OK);
    EXPECT_EQ(static_cast<ce::IItemCollection*>(second)->get_Count(&b), S_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    // Each get_Items call handed over a reference of its own, so both are released.
    first->Release();
    second->Release();
    EXPECT_EQ(m_control->get_Items(nullptr), E_POINTER);
}

// Height is the bar's pixel height in twips, as a 16-bit integer.
TEST_F(ControlSurface, HeightIsInTwips)
{
    VARIANT before = Get(u"Height");
    EXPECT_EQ(before.vt, VT_I2);
    EXPECT_EQ(before.iVal, 0);
    // Eight buttons do not fit in 100 pixels, so the bar wraps and the height read below covers
    // more than one row.
    Embed(RECT { 0, 0, 100, 30 });
    for (int i = 0; i < 8; ++i)
        AddButton();
    VARIANT h = Get(u"Height");
    EXPECT_EQ(h.vt, VT_I2);
    // At 15 twips per pixel, a signed 16-bit result has room for bars up to 2184 pixels high
    // (32767 / 15).
    EXPECT_EQ(h.iVal, ce::pixelsToHeightUnits(m_control->BarHeight()));
    EXPECT_GT(m_control->BarHeight(), CE_TOOLBAR_BUTTON_HEIGHT + 1);
}

// Error information is supported for ICommandBarControl only.
TEST_F(ControlSurface, ErrorInfoSupportNamesTheInterface)
{
    ce::ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(Dispatch()->QueryInterface(IID_ISupportErrorInfo, support.PutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(ce::IID_ICommandBarControl), S_OK);
    // S_FALSE is a success code, so callers have to compare with S_OK; SUCCEEDED would accept the
    // unsupported interfaces too.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);
}

// Tab, Escape and Return key messages go to the site with the modifiers; others stay S_FALSE.
TEST_F(ControlSurface, AcceleratorsGoToTheSite)
{
    Embed(RECT { 0, 0, 300, 30 });
    ce::ComPtr<IOleInPlaceActiveObject> active;
    ASSERT_EQ(Dispatch()->QueryInterface(IID_IOleInPlaceActiveObject, active.PutVoid()), S_OK);
    // The simulated key state outlives a test, so it is reset before and after; otherwise keys
    // left down would change the modifiers seen elsewhere.
    CeResetKeyState();
    CeSetKeyState(VK_SHIFT, TRUE);
    CeSetKeyState(VK_MENU, TRUE);
    struct Case { UINT message; WPARAM key; bool reaches; };
    // Both the key and the message matter: WM_KEYUP is forwarded like WM_KEYDOWN, while WM_CHAR is
    // not, even when its wParam equals VK_TAB.
    for (Case c : { Case { WM_KEYDOWN, VK_TAB, true }, Case { WM_KEYUP, VK_ESCAPE, true },
             Case { WM_KEYDOWN, VK_RETURN, true }, Case { WM_KEYDOWN, 'A', false }, Case { WM_CHAR, VK_TAB, false } }) {
        size_t before = m_site->Accelerators().size();
        MSG msg {};
        msg.hwnd = m_site->ControlWindow();
        msg.message = c.message;
        msg.wParam = c.key;
        // The result is S_FALSE for forwarded and ignored keys alike, so only the site's record of
        // calls tells them apart.
        EXPECT_EQ(active->TranslateAccelerator(&msg), S_FALSE);
        EXPECT_EQ(m_site->Accelerators().size(), before + (c.reaches ? 1 : 0));
        if (c.reaches) {
            EXPECT_EQ(m_site->Accelerators().back().wParam, c.key);
            // OLE's modifier bits are 1 for Shift, 2 for Control and 4 for Alt; Shift with Alt
            // gives 1 + 4 = 5.
            EXPECT_EQ(m_site->Accelerators().back().modifiers, 5u);
        }
    }
    CeResetKeyState();
    EXPECT_EQ(active->TranslateAccelerator(nullptr), E_POINTER);
}

// The four persisted properties survive a stream round trip into a new control.
TEST_F(ControlSurface, PersistedPropertiesRoundTrip)
{
    // These three values are the opposite of the defaults, so a load that changed nothing would be
    // noticed. ExtraAdornments stays true to show that the default is carried over as well.
    Put(u"CloseAdornment", Bool(0));
    Put(u"HelpOkAdornments", Bool(0));
    Put(u"Enabled", Bool(-1));
    std::vector<BYTE> bytes;
    ASSERT_EQ(ce::SavePropertiesToBytes(Dispatch(), ce::CommandBarControl::kProperties, bytes), S_OK);
    ce::CommandBarControl* other = uictltest::MakeControl();
    ASSERT_NE(other, nullptr);
    IDispatch* otherDispatch = static_cast<ce::ICommandBarControl*>(other);
    ASSERT_EQ(ce::LoadPropertiesFromBytes(otherDispatch, ce::CommandBarControl::kProperties, bytes.data(),
                  bytes.size()),
        S_OK);
    VARIANT_BOOL v = 0;
    other->get_CloseAdornment(&v);
    EXPECT_EQ(v, VARIANT_FALSE);
    other->get_ExtraAdornments(&v);
    EXPECT_EQ(v, VARIANT_TRUE);
    other->get_HelpOkAdornments(&v);
    EXPECT_EQ(v, VARIANT_FALSE);
    other->get_Enabled(&v);
    EXPECT_EQ(v, VARIANT_TRUE);
    // Gives up the reference that came with MakeControl; otherDispatch is only another view of the
    // same object.
    otherDispatch->Release();
}

// Enabled reads what the window does: set through the control, or by anyone
// who enables or disables the window itself; a control disabled before it
// has a window gets a disabled one.
TEST_F(ControlSurface, EnabledReadsTheWindow)
{
    EXPECT_EQ(Put(u"Enabled", Bool(0)), S_OK);
    EXPECT_EQ(Get(u"Enabled").boolVal, VARIANT_FALSE);
    Embed(RECT { 0, 0, 300, 30 });
    HWND window = m_site->ControlWindow();
    EXPECT_FALSE(IsWindowEnabled(window)) << "made disabled, as the control was";
    EXPECT_FALSE(CeTakesInput(m_control->Bar().Window()));
    EnableWindow(window, TRUE);
    EXPECT_EQ(Get(u"Enabled").boolVal, VARIANT_TRUE);
    EXPECT_TRUE(m_control->GetDirty()) << "the state to save changed";
    EnableWindow(window, FALSE);
    EXPECT_EQ(Get(u"Enabled").boolVal, VARIANT_FALSE);
    // The value outlives the window: a window made again follows it.
    m_site->Deactivate();
    EXPECT_EQ(Get(u"Enabled").boolVal, VARIANT_FALSE);
}

// A saved state keeps what the user had: a control that took input takes it
// after loading (a new one as much as one set to true), a disabled one stays
// disabled, loaded into a new control before it is activated or into an
// active one. A state of an earlier build names the property "Enabled" and
// says false for a new control; it loads taking input.
TEST_F(ControlSurface, EnabledSurvivesSaveAndLoad)
{
    Embed(RECT { 0, 0, 300, 30 });
    struct Case {
        const char* name;
        SHORT set; // 1: put true, 0: put false, -1: left as made
        bool takesInput;
    };
    const Case cases[] = {
        { "new control", -1, true },
        { "set true", 1, true },
        { "set false", 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ce::CommandBarControl* source = uictltest::MakeControl();
        ASSERT_NE(source, nullptr);
        IDispatch* sourceDispatch = static_cast<ce::ICommandBarControl*>(source);
        if (c.set >= 0)
            source->put_Enabled(c.set ? VARIANT_TRUE : VARIANT_FALSE);
        std::vector<BYTE> bytes;
        ASSERT_EQ(ce::SavePropertiesToBytes(sourceDispatch, ce::CommandBarControl::kProperties, bytes), S_OK);
        sourceDispatch->Release();

        // Into the active control of the fixture.
        ASSERT_EQ(ce::LoadPropertiesFromBytes(Dispatch(), ce::CommandBarControl::kProperties, bytes.data(),
                      bytes.size()),
            S_OK);
        EXPECT_EQ(CeTakesInput(m_control->Bar().Window()) != FALSE, c.takesInput);
        EXPECT_EQ(Get(u"Enabled").boolVal, c.takesInput ? VARIANT_TRUE : VARIANT_FALSE);

        // Into a new control that is activated afterwards.
        ce::ComPtr<ce::ControlSite> site;
        ASSERT_EQ(ce::ControlSite::Create(m_form.m_hWnd.load(), site.Put()), S_OK);
        ce::CommandBarControl* loaded = uictltest::MakeControl();
        ASSERT_NE(loaded, nullptr);
        IDispatch* loadedDispatch = static_cast<ce::ICommandBarControl*>(loaded);
        ASSERT_EQ(site->Attach(loadedDispatch), S_OK);
        ASSERT_EQ(ce::LoadPropertiesFromBytes(loadedDispatch, ce::CommandBarControl::kProperties, bytes.data(),
                      bytes.size()),
            S_OK);
        ASSERT_EQ(site->Activate(OLEIVERB_INPLACEACTIVATE, RECT { 0, 100, 300, 130 }), S_OK);
        EXPECT_EQ(CeTakesInput(loaded->Bar().Window()) != FALSE, c.takesInput);
        VARIANT_BOOL v = 0;
        loaded->get_Enabled(&v);
        EXPECT_EQ(v, c.takesInput ? VARIANT_TRUE : VARIANT_FALSE);
        site->Close();
        site.Reset();
        loadedDispatch->Release();
    }

    // The stream form of an earlier build: the four properties under their
    // member names, Enabled false as a new control said.
    static constexpr ce::PropertyEntry kEarlier[] = {
        { u"CloseAdornment", ce::DISPID_CB_CLOSEADORNMENT, VT_BOOL },
        { u"ExtraAdornments", ce::DISPID_CB_EXTRAADORNMENTS, VT_BOOL },
        { u"HelpOkAdornments", ce::DISPID_CB_HELPOKADORNMENTS, VT_BOOL },
        { u"Enabled", ce::DISPID_CB_ENABLED, VT_BOOL },
    };
    Put(u"Enabled", Bool(0));
    Put(u"HelpOkAdornments", Bool(0));
    std::vector<BYTE> earlier;
    ASSERT_EQ(ce::SavePropertiesToBytes(Dispatch(), kEarlier, earlier), S_OK);
    ce::CommandBarControl* fresh = uictltest::MakeControl();
    ASSERT_NE(fresh, nullptr);
    IDispatch* freshDispatch = static_cast<ce::ICommandBarControl*>(fresh);
    ASSERT_EQ(ce::LoadPropertiesFromBytes(freshDispatch, ce::CommandBarControl::kProperties, earlier.data(),
                  earlier.size()),
        S_OK);
    VARIANT_BOOL v = 0;
    fresh->get_HelpOkAdornments(&v);
    EXPECT_EQ(v, VARIANT_FALSE) << "the other properties load";
    fresh->get_Enabled(&v);
    EXPECT_EQ(v, VARIANT_TRUE) << "an earlier build's Enabled is not taken";
    freshDispatch->Release();
}

// Every control released, the module can unload; the control's watch expires with it.
TEST(ControlLifetime, ReleaseFreesTheModule)
{
    ce::CommandBarControl* control = uictltest::MakeControl();
    ASSERT_NE(control, nullptr);
    // The answer covers the whole module, so an object leaked by an earlier test would keep the
    // S_OK at the end from coming.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    // Taken while the control is alive, because the control pointer may not be used after the
    // release; the watch can still be asked.
    ce::LifeToken::Watch watch = control->Life().MakeWatch();
    control->AddItem(2, nullptr);
    control->AddItem(1, nullptr);
    static_cast<ce::ICommandBarControl*>(control)->Release();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// The last release with the window still alive destroys the bar, its combo boxes and menus.
TEST(ControlLifetime, ReleaseWithALiveWindowLeavesNothing)
{
    WNDCLASS wc {};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"UictlLifetimeParent";
    RegisterClass(&wc);
    HWND parent = CreateWindowEx(0, u"UictlLifetimeParent", u"", WS_VISIBLE, 0, 0, 400, 100, nullptr, nullptr,
        nullptr, nullptr);
    // Both baselines are taken after the parent exists and compared before it is destroyed, so the
    // parent cancels out.
    LONG windows = CeWindowCount();
    LONG menus = CeMenuCount();
    ce::CommandBarControl* control = uictltest::MakeControl();
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->Create(parent, RECT { 0, 0, 300, 30 }, nullptr, WS_CHILD | WS_VISIBLE), nullptr);
    ASSERT_TRUE(control->Bar().Exists());
    control->AddItem(0, nullptr);
    // The downcast is unchecked and relies on the kind passed: 1 makes a ComboBoxItem and 2 a
    // MenuBarItem.
    auto* combo = static_cast<ce::ComboBoxItem*>(control->AddItem(1, nullptr));
    auto* bar = static_cast<ce::MenuBarItem*>(control->AddItem(2, nullptr));
    Bstr caption(u"File");
    // The nested entry gives the bar a submenu, so the release has to free menus at more than one
    // level.
    bar->Menu().AddEntry(0, nullptr, caption.s, 0)->SubMenu().AddEntry(0, nullptr, caption.s, 0);
    bar->Menu().RequestRebuild();
    // Handles are copied out now, since the item and the bar that hold them are gone after the
    // release.
    HWND comboWindow = combo->Window();
    HWND barWindow = control->Bar().Window();
    ASSERT_TRUE(IsWindow(comboWindow));
    // Without this rise in the count, the equality after the release would prove nothing about
    // menus.
    EXPECT_GT(CeMenuCount(), menus);
    static_cast<ce::ICommandBarControl*>(control)->Release();
    EXPECT_FALSE(IsWindow(comboWindow));
    EXPECT_FALSE(IsWindow(barWindow));
    EXPECT_EQ(CeWindowCount(), windows);
    EXPECT_EQ(CeMenuCount(), menus);
    DestroyWindow(parent);
}

} // namespace
