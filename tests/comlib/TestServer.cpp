// A small in-process COM server built on the class library: one creatable
// widget with a dual interface, an event interface with two events, a
// registry script, a string table and its type library description.
#include "TestServerIds.h"

#include "com/Registry.h"
#include "comlib/ClassFactory.h"
#include "comlib/ClassInfo.h"
#include "comlib/ComObject.h"
#include "comlib/ConnectionPoint.h"
#include "comlib/ErrorReport.h"
#include "comlib/ObjectRoot.h"
#include "comlib/ServerEntry.h"
#include "oleaut/Dispatch.h"
#include "oleaut/OleAuto.h"

#include <string>

using namespace testserver;

namespace {

// Member order is the vtable order that follows the IDispatch slots, so callers bound to the
// interface directly depend on it. Reordering or inserting members changes their calls without
// changing any DISPID in kWidgetMembers.
struct ITestWidget : IDispatch {
    virtual HRESULT get_Name(BSTR* value) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_Count(LONG* value) = 0;
    virtual HRESULT put_Count(LONG value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Ratio(double* value) = 0;
    virtual HRESULT put_Ratio(double value) = 0;
    virtual HRESULT Greet(BSTR who, VARIANT punctuation, BSTR* greeting) = 0;
    virtual HRESULT Raise() = 0;
};

// A property's getter and setter share one DISPID, and the invoke flags choose between them: id 2
// with a property-get flag reaches get_Count, with a property-put flag put_Count. Late-bound
// clients may store these ids, so they have to stay stable.
constexpr ce::DispMember kWidgetMembers[] = {
    ce::PropGet<&ITestWidget::get_Name>(1, u"Name"),
    ce::PropPut<&ITestWidget::put_Name>(1, u"Name"),
    ce::PropGet<&ITestWidget::get_Count>(2, u"Count"),
    ce::PropPut<&ITestWidget::put_Count>(2, u"Count"),
    ce::PropGet<&ITestWidget::get_Enabled>(3, u"Enabled"),
    ce::PropPut<&ITestWidget::put_Enabled>(3, u"Enabled"),
    ce::PropGet<&ITestWidget::get_Ratio>(4, u"Ratio"),
    ce::PropPut<&ITestWidget::put_Ratio>(4, u"Ratio"),
    ce::Method<&ITestWidget::Greet>(5, u"Greet", { u"Who", u"Punctuation" }, 1),
    ce::Method<&ITestWidget::Raise>(6, u"Raise"),
};
constexpr ce::InterfaceDesc kITestWidget { &IID_ITestWidget, u"ITestWidget", ce::InterfaceKind::Dual,
    kWidgetMembers };

// The ids here are the ones Raise passes to Fire. The parameter types of Changed must match the
// arguments given there in order: a BSTR name, then a LONG count as VT_I4.
constexpr ce::DispMember kEventMembers[] = {
    ce::Event(1, u"Ticked"),
    ce::Event(2, u"Changed", { { u"Name", VT_BSTR }, { u"Count", VT_I4 } }),
};
constexpr ce::InterfaceDesc kITestWidgetEvents { &DIID_ITestWidgetEvents, u"ITestWidgetEvents",
    ce::InterfaceKind::Dispatch, kEventMembers };

constexpr ce::CoClassDesc kTestWidgetClass { &CLSID_TestWidget, u"TestWidget", &kITestWidget, &kITestWidgetEvents };

constexpr const ce::InterfaceDesc* kLibInterfaces[] = { &kITestWidget, &kITestWidgetEvents };
constexpr const ce::CoClassDesc* kLibClasses[] = { &kTestWidgetClass };
constexpr ce::TypeLibDesc kTestServerLib { &LIBID_TestServerLib, 1, 0, u"TestServerLib", kLibInterfaces,
    kLibClasses };

// Declared ahead because the TestWidget setters report errors through the module, while g_module
// can only be defined after kObjects, which itself needs the complete TestWidget class.
ce::ComModule& Module();

class TestWidget : public ce::ComObjectRoot,
                   public ce::DispatchImpl<ITestWidget, &kITestWidget>,
                   public ce::SupportErrorInfoImpl<&IID_ITestWidget>,
                   public ce::ConnectionPointContainer,
                   public ce::ProvideClassInfo2Impl<&kTestWidgetClass> {
public:
    // Where an entry names a third type, the pointer is reached through that derived interface.
    // IDispatch goes through ITestWidget, so both IIDs lead to the same dual vtable, and
    // IProvideClassInfo goes through IProvideClassInfo2.
    static constexpr ce::InterfaceEntry kInterfaces[] = {
        ce::InterfaceEntryFor<TestWidget, ITestWidget>(IID_ITestWidget),
        ce::InterfaceEntryFor<TestWidget, IDispatch, ITestWidget>(IID_IDispatch),
        ce::InterfaceEntryFor<TestWidget, ISupportErrorInfo>(IID_ISupportErrorInfo),
        ce::InterfaceEntryFor<TestWidget, IConnectionPointContainer>(IID_IConnectionPointContainer),
        ce::InterfaceEntryFor<TestWidget, IProvideClassInfo, IProvideClassInfo2>(IID_IProvideClassInfo),
        ce::InterfaceEntryFor<TestWidget, IProvideClassInfo2>(IID_IProvideClassInfo2),
    };

    HRESULT FinalConstruct()
    {
        // The container can only offer connection points that were added to it, so this has to
        // happen before a client asks for the event interface.
        AddConnectionPoint(m_events);
        return S_OK;
    }
    // Drops the sinks while the object is still whole, since m_events keeps a reference to it.
    void FinalRelease() { m_events.DisconnectAll(); }

    HRESULT get_Name(BSTR* value) override
    {
        // The explicit length keeps embedded nulls. An empty name gives an allocated empty BSTR,
        // so a null result means that the allocation failed. The caller frees the string.
        if (!value)
            return E_POINTER;
        *value = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Name(BSTR value) override
    {
        // A null BSTR is a valid empty string in Automation, so it clears the name. SysStringLen
        // reads the stored length rather than searching for a terminator.
        m_name.assign(value ? value : u"", value ? SysStringLen(value) : 0);
        return S_OK;
    }
    HRESULT get_Count(LONG* value) override
    {
        if (!value)
            return E_POINTER;
        *value = m_count;
        return S_OK;
    }
    HRESULT put_Count(LONG value) override
    {
        // Refused before the assignment, so a put of -1 leaves the old count in place. Zero is
        // accepted. The error text is the string resource whose id is kErrInvalidValue.
        if (value < 0)
            return ce::ReportError(Module(), kErrInvalidValue, IID_ITestWidget, CLSID_TestWidget);
        m_count = value;
        return S_OK;
    }
    HRESULT get_Enabled(VARIANT_BOOL* value) override
    {
        if (!value)
            return E_POINTER;
        *value = m_enabled ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Any nonzero value counts as true and is stored as a plain bool. A caller that puts 1
    // therefore reads back VARIANT_TRUE, which is -1.
    HRESULT put_Enabled(VARIANT_BOOL value) override
    {
        m_enabled = value != 0;
        return S_OK;
    }
    HRESULT get_Ratio(double* value) override
    {
        if (!value)
            return E_POINTER;
        *value = m_ratio;
        return S_OK;
    }
    HRESULT put_Ratio(double value) override
    {
        // Unlike put_Count, this passes a result code of its own, kRatioResult, along with the
        // message. A put of -0.5 keeps the previous ratio, while 0 is stored.
        if (value < 0)
            return ce::ReportErrorAs(kRatioResult, Module(), kErrRatio, IID_ITestWidget, CLSID_TestWidget);
        m_ratio = value;
        return S_OK;
    }
    // Builds the text from the fixed start, the name and a closing mark: "Bob" with no second
    // argument gives "Hello, Bob!", and with "?" it gives "Hello, Bob?". The output is nulled
    // first, so a failed conversion leaves no stale pointer with the caller.
    HRESULT Greet(BSTR who, VARIANT punctuation, BSTR* greeting) override
    {
        if (!greeting)
            return E_POINTER;
        *greeting = nullptr;
        std::u16string text = u"Hello, ";
        text.append(who ? who : u"", who ? SysStringLen(who) : 0);
        // Automation passes an omitted optional argument as VT_ERROR holding DISP_E_PARAMNOTFOUND.
        // Both fields are tested, because another error value is an argument that was really
        // passed.
        if (punctuation.vt == VT_ERROR && punctuation.scode == DISP_E_PARAMNOTFOUND) {
            text += u"!";
        } else {
            // Converting into a separate variant leaves the caller's argument untouched, and a
            // number such as 5 becomes "5". The destination must be initialized, since
            // VariantChangeType clears what it held before.
            VARIANT mark;
            VariantInit(&mark);
            HRESULT hr = VariantChangeType(&mark, &punctuation, 0, VT_BSTR);
            if (FAILED(hr))
                return hr;
            text.append(mark.bstrVal ? mark.bstrVal : u"", SysStringLen(mark.bstrVal));
            // The characters are already copied into text, so the converted string can be freed
            // here.
            VariantClear(&mark);
        }
        *greeting = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *greeting ? S_OK : E_OUTOFMEMORY;
    }
    // Fires Ticked, then Changed with the current name and count.
    HRESULT Raise() override
    {
        m_events.Fire(kITestWidgetEvents, 1);
        // Allocated after Ticked was fired, so a name set during that first event is the one
        // Changed carries. It is a copy separate from m_name and stays owned here, to be freed
        // once Fire returns.
        BSTR name = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
        m_events.Fire(kITestWidgetEvents, 2, name, m_count);
        SysFreeString(name);
        return S_OK;
    }

private:
    // The IID must be the one in kITestWidgetEvents, which Raise passes when it fires.
    ce::ConnectionPoint m_events { *this, DIID_ITestWidgetEvents };
    std::u16string m_name;
    LONG m_count { 0 };
    bool m_enabled { false };
    double m_ratio { 1.0 };
};

// The class id repeats CLSID_TestWidget and the TypeLib value repeats LIBID_TestServerLib as text,
// so a change to either constant must be made here too. NoRemove protects the shared CLSID key on
// unregistration, while ForceRemove replaces the widget's own key as a whole.
const char kRegistryScript[] = R"(HKCR
{
    CeTest.Widget.1 = s 'Test widget'
    {
        CLSID = s '{6C1B2E40-3A5D-4F7E-9B21-0D4C8A7E5F11}'
    }
    CeTest.Widget = s 'Test widget'
    {
        CLSID = s '{6C1B2E40-3A5D-4F7E-9B21-0D4C8A7E5F11}'
        CurVer = s 'CeTest.Widget.1'
    }
    NoRemove CLSID
    {
        ForceRemove {6C1B2E40-3A5D-4F7E-9B21-0D4C8A7E5F11} = s 'Test widget'
        {
            ProgID = s 'CeTest.Widget.1'
            VersionIndependentProgID = s 'CeTest.Widget'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            TypeLib = s '{6C1B2E43-3A5D-4F7E-9B21-0D4C8A7E5F11}'
        }
    }
}
)";

constexpr char16_t kInvalidValueText[] = u"Invalid property value";
constexpr char16_t kRatioText[] = u"The ratio cannot be negative";

// Sizes are in bytes and leave out the terminator. "Invalid property value" has 22 characters, so
// its array takes 46 bytes and the entry records 44.
const CeResource kResources[] = {
    { RT_REGISTRY_ID, 101, kRegistryScript, sizeof kRegistryScript - 1 },
    { RT_STRING_ID, kErrInvalidValue, kInvalidValueText, sizeof kInvalidValueText - sizeof(char16_t) },
    { RT_STRING_ID, kErrRatio, kRatioText, sizeof kRatioText - sizeof(char16_t) },
};

const ce::ObjectMapEntry kObjects[] = {
    ce::ObjectEntry<TestWidget>(CLSID_TestWidget, kProgId, &kTestServerLib),
};

// Defined after both tables, so they are initialized before the module that takes them.
ce::ComModule g_module(kObjects, kResources);

ce::ComModule& Module()
{
    return g_module;
}

// Counts attaches and detaches in the registry, where the tests can see
// them after the library is gone.
void Count(const char16_t* name)
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kCounterKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return;
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    // A missing value or one of another type restarts the count at 0, so the first call writes 1;
    // a stored 2 becomes 3.
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS
        || type != REG_DWORD)
        value = 0;
    ++value;
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

BOOL TestServerMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // The module handles the notification first. An attach is counted only when that succeeded, a
    // detach whatever it returned, and the module's own answer goes back to the loader.
    BOOL ok = g_module.DllMain(instance, reason, reserved);
    if (reason == DLL_PROCESS_ATTACH && ok)
        Count(u"Attached");
    if (reason == DLL_PROCESS_DETACH)
        Count(u"Detached");
    return ok;
}

} // namespace

CE_COM_SERVER_ENTRY_POINTS_WITH_DLLMAIN(g_module, TestServerMain)
