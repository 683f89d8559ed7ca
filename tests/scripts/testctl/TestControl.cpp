// The test control of the host's script tests (ProgID ctltest.TestControl):
// a windowed control on the class library's control base with properties of
// every automation type, a parameterised property, a method with an
// optional argument, two events (one with arguments), error reports and
// persistence of some of its properties.
#include "com/Registry.h"
#include "comlib/ClassFactory.h"
#include "comlib/ClassInfo.h"
#include "comlib/ComObject.h"
#include "comlib/ConnectionPoint.h"
#include "comlib/Control.h"
#include "comlib/ErrorReport.h"
#include "comlib/ServerEntry.h"
#include "oleaut/Dispatch.h"
#include "oleaut/OleAuto.h"

#include <map>
#include <string>

CE_DEFINE_GUID(CLSID_TestControl, 0x3F7A2C10, 0x5B1E, 0x4D2A, 0x8C, 0x61, 0x2E, 0x9D, 0x4B, 0x70, 0xA1, 0x01);
CE_DEFINE_GUID(IID_ITestControl, 0x3F7A2C11, 0x5B1E, 0x4D2A, 0x8C, 0x61, 0x2E, 0x9D, 0x4B, 0x70, 0xA1, 0x01);
CE_DEFINE_GUID(DIID_ITestControlEvents, 0x3F7A2C12, 0x5B1E, 0x4D2A, 0x8C, 0x61, 0x2E, 0x9D, 0x4B, 0x70, 0xA1, 0x01);
CE_DEFINE_GUID(LIBID_CtlTestLib, 0x3F7A2C13, 0x5B1E, 0x4D2A, 0x8C, 0x61, 0x2E, 0x9D, 0x4B, 0x70, 0xA1, 0x01);

namespace {

// The message Post() sends itself; its handler fires Ping.
constexpr UINT kPostedPing = WM_USER + 1;

struct ITestControl : IDispatch {
    virtual HRESULT get_Number(LONG* value) = 0;
    virtual HRESULT put_Number(LONG value) = 0;
    virtual HRESULT get_Short(SHORT* value) = 0;
    virtual HRESULT put_Short(SHORT value) = 0;
    virtual HRESULT get_Byte(BYTE* value) = 0;
    virtual HRESULT put_Byte(BYTE value) = 0;
    virtual HRESULT get_Single(float* value) = 0;
    virtual HRESULT put_Single(float value) = 0;
    virtual HRESULT get_Double(double* value) = 0;
    virtual HRESULT put_Double(double value) = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Flag(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Text(BSTR* value) = 0;
    virtual HRESULT put_Text(BSTR value) = 0;
    virtual HRESULT get_Value(VARIANT* value) = 0;
    virtual HRESULT put_Value(VARIANT value) = 0;
    virtual HRESULT get_Object(IDispatch** value) = 0;
    virtual HRESULT put_Object(IDispatch* value) = 0;
    virtual HRESULT get_Item(LONG index, BSTR* value) = 0;
    virtual HRESULT put_Item(LONG index, BSTR value) = 0;
    virtual HRESULT Add(LONG a, VARIANT b, LONG* sum) = 0;
    virtual HRESULT TypeOf(VARIANT v, LONG* vt) = 0;
    virtual HRESULT Fail(ULONG hr, VARIANT description) = 0;
    virtual HRESULT Fire(LONG count) = 0;
    virtual HRESULT Post() = 0;
    virtual HRESULT get_Window(LONG* value) = 0;
};

constexpr ce::DispMember kMembers[] = {
    ce::PropGet<&ITestControl::get_Number>(1, u"Number"),
    ce::PropPut<&ITestControl::put_Number>(1, u"Number"),
    ce::PropGet<&ITestControl::get_Short>(2, u"Short").As(VT_I2),
    ce::PropPut<&ITestControl::put_Short>(2, u"Short").As(VT_I2),
    ce::PropGet<&ITestControl::get_Byte>(3, u"Byte"),
    ce::PropPut<&ITestControl::put_Byte>(3, u"Byte"),
    ce::PropGet<&ITestControl::get_Single>(4, u"Single"),
    ce::PropPut<&ITestControl::put_Single>(4, u"Single"),
    ce::PropGet<&ITestControl::get_Double>(5, u"Double"),
    ce::PropPut<&ITestControl::put_Double>(5, u"Double"),
    ce::PropGet<&ITestControl::get_Flag>(6, u"Flag"),
    ce::PropPut<&ITestControl::put_Flag>(6, u"Flag"),
    ce::PropGet<&ITestControl::get_Text>(7, u"Text"),
    ce::PropPut<&ITestControl::put_Text>(7, u"Text"),
    ce::PropGet<&ITestControl::get_Value>(8, u"Value"),
    ce::PropPut<&ITestControl::put_Value>(8, u"Value"),
    ce::PropGet<&ITestControl::get_Object>(9, u"Object"),
    ce::PropPut<&ITestControl::put_Object>(9, u"Object"),
    ce::PropGet<&ITestControl::get_Item>(10, u"Item", { u"Index" }),
    ce::PropPut<&ITestControl::put_Item>(10, u"Item", { u"Index" }),
    ce::Method<&ITestControl::Add>(11, u"Add", { u"A", u"B" }, 1),
    ce::Method<&ITestControl::TypeOf>(12, u"TypeOf", { u"Value" }),
    ce::Method<&ITestControl::Fail>(13, u"Fail", { u"Result", u"Description" }, 1),
    ce::Method<&ITestControl::Fire>(14, u"Fire", { u"Count" }),
    ce::Method<&ITestControl::Post>(15, u"Post"),
    ce::PropGet<&ITestControl::get_Window>(16, u"Window"),
};
constexpr ce::InterfaceDesc kITestControl { &IID_ITestControl, u"ITestControl", ce::InterfaceKind::Dual, kMembers };

constexpr ce::DispMember kEventMembers[] = {
    ce::Event(1, u"Ping"),
    ce::Event(2, u"Changed", { { u"Name", VT_BSTR }, { u"Value", VT_I4 }, { u"Sender", VT_DISPATCH } }),
};
constexpr ce::InterfaceDesc kITestControlEvents { &DIID_ITestControlEvents, u"ITestControlEvents",
    ce::InterfaceKind::Dispatch, kEventMembers };

constexpr ce::CoClassDesc kTestControlClass { &CLSID_TestControl, u"TestControl", &kITestControl,
    &kITestControlEvents };
constexpr const ce::InterfaceDesc* kLibInterfaces[] = { &kITestControl, &kITestControlEvents };
constexpr const ce::CoClassDesc* kLibClasses[] = { &kTestControlClass };
constexpr ce::TypeLibDesc kCtlTestLib { &LIBID_CtlTestLib, 1, 0, u"CtlTestLib", kLibInterfaces, kLibClasses };

BSTR Copy(const std::u16string& text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

std::u16string Text(BSTR b)
{
    return std::u16string(b ? b : u"", b ? SysStringLen(b) : 0);
}

class TestControl : public ce::Control<TestControl>,
                    public ce::DispatchImpl<ITestControl, &kITestControl>,
                    public ce::SupportErrorInfoImpl<&IID_ITestControl>,
                    public ce::ConnectionPointContainer,
                    public ce::ProvideClassInfo2Impl<&kTestControlClass> {
public:
    static constexpr ce::InterfaceEntry kInterfaces[] = {
        ce::InterfaceEntryFor<TestControl, ITestControl>(IID_ITestControl),
        ce::InterfaceEntryFor<TestControl, IDispatch, ITestControl>(IID_IDispatch),
        CE_CONTROL_INTERFACE_ENTRIES(TestControl),
        ce::InterfaceEntryFor<TestControl, ISupportErrorInfo>(IID_ISupportErrorInfo),
        ce::InterfaceEntryFor<TestControl, IConnectionPointContainer>(IID_IConnectionPointContainer),
        ce::InterfaceEntryFor<TestControl, IProvideClassInfo, IProvideClassInfo2>(IID_IProvideClassInfo),
        ce::InterfaceEntryFor<TestControl, IProvideClassInfo2>(IID_IProvideClassInfo2),
    };
    static constexpr ce::PropertyEntry kProperties[] = {
        { u"Number", 1, VT_I4 },
        { u"Short", 2, VT_I2 },
        { u"Double", 5, VT_R8 },
        { u"Flag", 6, VT_BOOL },
        { u"Text", 7, VT_BSTR },
    };
    static const CLSID& ClassId() { return CLSID_TestControl; }

    CE_BEGIN_MSG_MAP(TestControl)
        CE_MESSAGE_HANDLER(kPostedPing, OnPostedPing)
        CE_CHAIN_MSG_MAP(ce::Control<TestControl>)
    CE_END_MSG_MAP()

    HRESULT FinalConstruct()
    {
        AddConnectionPoint(m_events);
        VariantInit(&m_value);
        m_sizeExtent = SIZEL { 2000, 1000 };
        return S_OK;
    }
    void FinalRelease()
    {
        ce::Control<TestControl>::FinalRelease();
        m_events.DisconnectAll();
        VariantClear(&m_value);
        if (m_object)
            m_object->Release();
        m_object = nullptr;
    }

    HRESULT get_Number(LONG* value) override { return Get(value, m_number); }
    HRESULT put_Number(LONG value) override { return Set(m_number, value); }
    HRESULT get_Short(SHORT* value) override { return Get(value, m_short); }
    HRESULT put_Short(SHORT value) override { return Set(m_short, value); }
    HRESULT get_Byte(BYTE* value) override { return Get(value, m_byte); }
    HRESULT put_Byte(BYTE value) override { return Set(m_byte, value); }
    HRESULT get_Single(float* value) override { return Get(value, m_single); }
    HRESULT put_Single(float value) override { return Set(m_single, value); }
    HRESULT get_Double(double* value) override { return Get(value, m_double); }
    HRESULT put_Double(double value) override { return Set(m_double, value); }
    HRESULT get_Flag(VARIANT_BOOL* value) override
    {
        return Get(value, static_cast<VARIANT_BOOL>(m_flag ? VARIANT_TRUE : VARIANT_FALSE));
    }
    HRESULT put_Flag(VARIANT_BOOL value) override { return Set(m_flag, value != 0); }
    HRESULT get_Text(BSTR* value) override
    {
        if (!value)
            return E_POINTER;
        *value = Copy(m_text);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Text(BSTR value) override { return Set(m_text, Text(value)); }
    HRESULT get_Value(VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        VariantInit(value);
        return VariantCopy(value, &m_value);
    }
    HRESULT put_Value(VARIANT value) override
    {
        VARIANT copy;
        VariantInit(&copy);
        HRESULT hr = VariantCopyInd(&copy, &value);
        if (FAILED(hr))
            return hr;
        VariantClear(&m_value);
        m_value = copy;
        return S_OK;
    }
    HRESULT get_Object(IDispatch** value) override
    {
        if (!value)
            return E_POINTER;
        *value = m_object;
        if (m_object)
            m_object->AddRef();
        return S_OK;
    }
    HRESULT put_Object(IDispatch* value) override
    {
        if (value)
            value->AddRef();
        if (m_object)
            m_object->Release();
        m_object = value;
        return S_OK;
    }
    HRESULT get_Item(LONG index, BSTR* value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        auto found = m_items.find(index);
        if (found == m_items.end())
            return ce::SetErrorInfoFor(u"No item at that index", u"ctltest.TestControl", IID_ITestControl) == S_OK
                ? DISP_E_BADINDEX
                : E_OUTOFMEMORY;
        *value = Copy(found->second);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Item(LONG index, BSTR value) override
    {
        m_items[index] = Text(value);
        return S_OK;
    }
    // A + B, with B 100 when it is left out.
    HRESULT Add(LONG a, VARIANT b, LONG* sum) override
    {
        if (!sum)
            return E_POINTER;
        if (b.vt == VT_ERROR && b.scode == DISP_E_PARAMNOTFOUND) {
            *sum = a + 100;
            return S_OK;
        }
        VARIANT number;
        VariantInit(&number);
        HRESULT hr = VariantChangeType(&number, &b, 0, VT_I4);
        if (FAILED(hr))
            return hr;
        *sum = a + number.lVal;
        return S_OK;
    }
    HRESULT TypeOf(VARIANT v, LONG* vt) override
    {
        if (!vt)
            return E_POINTER;
        *vt = v.vt;
        return S_OK;
    }
    // Fails with the given result; with a description it sets error
    // information first.
    HRESULT Fail(ULONG hr, VARIANT description) override
    {
        if (description.vt == VT_BSTR)
            ce::SetErrorInfoFor(description.bstrVal, u"ctltest.TestControl", IID_ITestControl);
        return static_cast<HRESULT>(hr);
    }
    // Fires Ping count times, then Changed("Fire", count, this).
    HRESULT Fire(LONG count) override
    {
        for (LONG i = 0; i < count; ++i)
            m_events.Fire(kITestControlEvents, 1);
        BSTR name = SysAllocString(u"Fire");
        m_events.Fire(kITestControlEvents, 2, name, count, static_cast<IDispatch*>(static_cast<ITestControl*>(this)));
        SysFreeString(name);
        return S_OK;
    }
    HRESULT Post() override
    {
        HWND window = m_hWnd.load();
        if (!window)
            return OLE_E_NOT_INPLACEACTIVE;
        return PostMessage(window, kPostedPing, 0, 0) ? S_OK : E_FAIL;
    }
    HRESULT get_Window(LONG* value) override
    {
        if (!value)
            return E_POINTER;
        *value = static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_hWnd.load()));
        return S_OK;
    }

private:
    template <class T>
    static HRESULT Get(T* out, T value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    template <class T, class V>
    HRESULT Set(T& field, V&& value)
    {
        field = std::forward<V>(value);
        SetDirty(true);
        return S_OK;
    }
    LRESULT OnPostedPing(UINT, WPARAM, LPARAM, BOOL&)
    {
        m_events.Fire(kITestControlEvents, 1);
        return 0;
    }

    ce::ConnectionPoint m_events { *this, DIID_ITestControlEvents };
    LONG m_number { 0 };
    SHORT m_short { 0 };
    BYTE m_byte { 0 };
    float m_single { 0 };
    double m_double { 0 };
    bool m_flag { false };
    std::u16string m_text;
    VARIANT m_value {};
    IDispatch* m_object { nullptr };
    std::map<LONG, std::u16string> m_items;
};

const char kRegistryScript[] = R"(HKCR
{
    ctltest.TestControl.1 = s 'Host test control'
    {
        CLSID = s '{3F7A2C10-5B1E-4D2A-8C61-2E9D4B70A101}'
    }
    ctltest.TestControl = s 'Host test control'
    {
        CLSID = s '{3F7A2C10-5B1E-4D2A-8C61-2E9D4B70A101}'
        CurVer = s 'ctltest.TestControl.1'
    }
    NoRemove CLSID
    {
        ForceRemove {3F7A2C10-5B1E-4D2A-8C61-2E9D4B70A101} = s 'Host test control'
        {
            ProgID = s 'ctltest.TestControl.1'
            VersionIndependentProgID = s 'ctltest.TestControl'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            TypeLib = s '{3F7A2C13-5B1E-4D2A-8C61-2E9D4B70A101}'
        }
    }
}
)";

const CeResource kResources[] = {
    { RT_REGISTRY_ID, 101, kRegistryScript, sizeof kRegistryScript - 1 },
};

const ce::ObjectMapEntry kObjects[] = {
    ce::ObjectEntry<TestControl>(CLSID_TestControl, u"ctltest.TestControl", &kCtlTestLib),
};

ce::ComModule g_module(kObjects, kResources);

} // namespace

CE_COM_SERVER_ENTRY_POINTS(g_module)
