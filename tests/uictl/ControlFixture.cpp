/*
 * Attaches the linked-in control module once for the test program and gives each test a fresh
 * control inside a container. SetUp builds from the outside in: form window, site, control from
 * the class factory, then attach and InitNew; Embed later activates it, which creates the bar.
 * TearDown undoes this in reverse and also resets the refusal and allocation failure switches,
 * which outlive a single test. The view helpers read the live bar window, so they need Embed
 * first.
 */
#include "ControlFixture.h"

#include "com/Module.h"
#include "items/ButtonItem.h"
#include "oleaut/OleAuto.h"

CE_EXTERN_C BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);
CE_EXTERN_C HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);

namespace uictltest {
namespace {

// Attaches the linked-in module once, as the loader would, so its error
// texts and instance handle are there.
class ModuleEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_instance = CeCreateModuleHandle(u"test_uictl_module");
        ASSERT_TRUE(DllMain(m_instance, DLL_PROCESS_ATTACH, nullptr));
    }
    void TearDown() override
    {
        // Detach comes before the handle is destroyed, since DllMain is still given that handle.
        DllMain(m_instance, DLL_PROCESS_DETACH, nullptr);
        CeDestroyModuleHandle(m_instance);
    }

private:
    HINSTANCE m_instance { nullptr };
};

// Registered during static initialization, before the tests run. Googletest owns the environment
// and deletes it.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

} // namespace

HRESULT GetControlFactory(IClassFactory** factory)
{
    return DllGetClassObject(ce::CLSID_CommandBarControl, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

ce::CommandBarControl* MakeControl()
{
    ce::ComPtr<IClassFactory> factory;
    if (FAILED(GetControlFactory(factory.Put())))
        return nullptr;
    ce::ICommandBarControl* control = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, ce::IID_ICommandBarControl, reinterpret_cast<void**>(&control))))
        return nullptr;
    // The reference from CreateInstance passes to the caller, while the factory is released on
    // return.
    return static_cast<ce::CommandBarControl*>(control);
}

void EmbeddedControl::SetUp()
{
    ce::commctrl::ClearRefusals();
    ASSERT_TRUE(m_form.Create(nullptr, RECT { 0, 0, 640, 480 }, u"Form", WS_VISIBLE));
    ASSERT_EQ(ce::ControlSite::Create(m_form.m_hWnd.load(), m_site.Put()), S_OK);
    m_control = MakeControl();
    ASSERT_NE(m_control, nullptr);
    ASSERT_EQ(m_site->Attach(static_cast<ce::ICommandBarControl*>(m_control)), S_OK);
    ASSERT_EQ(m_site->InitNew(), S_OK);
}

void EmbeddedControl::Embed(const RECT& rect)
{
    ASSERT_EQ(m_site->Activate(OLEIVERB_INPLACEACTIVATE, rect), S_OK);
    ASSERT_TRUE(m_control->Bar().Exists());
}

void EmbeddedControl::TearDown()
{
    ce::commctrl::ClearRefusals();
    ce::CommandBarControl::FailTooltipAllocation(-1);
    // The checks for null matter because a failed assertion in SetUp leaves later members unset.
    // The site lets go of the control before the fixture drops its own reference, and the form
    // that hosts both goes last.
    if (m_site)
        m_site->Close();
    m_site.Reset();
    if (m_control)
        static_cast<ce::ICommandBarControl*>(m_control)->Release();
    m_control = nullptr;
    m_form.DestroyWindow();
}

ce::commctrl::BarView EmbeddedControl::View() const
{
    auto view = ce::commctrl::DescribeBar(m_control->Bar().Window());
    EXPECT_TRUE(view.has_value());
    // An ASSERT can't be used in a function that returns a value, so a missing bar is reported and
    // an empty view lets the caller carry on.
    return view.value_or(ce::commctrl::BarView {});
}

std::vector<ce::commctrl::ButtonView> EmbeddedControl::Buttons() const
{
    return View().buttons;
}

int EmbeddedControl::AdornmentCount() const
{
    int n = 0;
    for (const auto& b : Buttons())
        n += b.kind == ce::commctrl::ButtonKind::Adornment ? 1 : 0;
    return n;
}

RECT EmbeddedControl::ControlRect() const
{
    RECT r {};
    GetWindowRect(m_site->ControlWindow(), &r);
    return r;
}

ce::ButtonItem* EmbeddedControl::AddButton(const char16_t* key)
{
    // The string is freed right after AddItem, so the item can't rely on it afterwards. A null key
    // stays null, which SysFreeString accepts, and a failed AddItem comes back as null.
    BSTR k = key ? SysAllocString(key) : nullptr;
    ce::CommandBarItem* item = m_control->AddItem(0, k);
    SysFreeString(k);
    return static_cast<ce::ButtonItem*>(item);
}

} // namespace uictltest
