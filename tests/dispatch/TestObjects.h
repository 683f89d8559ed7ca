// A dual test interface with a member of every kind the table must carry, its
// implementation over ce::DispatchImpl, an event interface, a class and a
// library description, and a sink that records what it is invoked with.
#pragma once

#include "oleaut/Dispatch.h"
#include "oleaut/ErrorInfo.h"
#include "oleaut/OleAuto.h"
#include "oleaut/TypeDesc.h"
#include "oleaut/TypeInfo.h"

#include <atomic>
#include <string>
#include <vector>

// The four ids differ only in Data1, so replacing that one field is enough to derive further
// unique ids from them.
inline constexpr IID kIidTestObject = { 0x5A1D0001, 0x1234, 0x4321, { 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 } };
inline constexpr IID kIidTestEvents = { 0x5A1D0002, 0x1234, 0x4321, { 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 } };
inline constexpr CLSID kClsidTest = { 0x5A1D0003, 0x1234, 0x4321, { 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 } };
inline constexpr GUID kLibidTest = { 0x5A1D0004, 0x1234, 0x4321, { 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 } };

// The error a failing member reports, shaped like the controls' own.
inline constexpr HRESULT kTestFailure = CE_HR(0x800A017C);

// Deriving from IDispatch makes each member callable both through the vtable and by dispatch id.
// Results go out through the last pointer parameter, since the return value is the HRESULT.
struct ITestObject : IDispatch {
    virtual HRESULT get_Count(LONG* value) = 0;
    virtual HRESULT put_Count(LONG value) = 0;
    virtual HRESULT get_Text(BSTR* value) = 0;
    virtual HRESULT put_Text(BSTR value) = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Flag(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Width(float* value) = 0;
    virtual HRESULT put_Width(float value) = 0;
    virtual HRESULT get_Ratio(double* value) = 0;
    virtual HRESULT put_Ratio(double value) = 0;
    virtual HRESULT get_Value(VARIANT* value) = 0;
    virtual HRESULT put_Value(VARIANT value) = 0;
    virtual HRESULT get_Child(IDispatch** value) = 0;
    virtual HRESULT put_Child(IDispatch* value) = 0;
    virtual HRESULT get_Height(SHORT* value) = 0;
    virtual HRESULT get_Item(LONG index, LONG* value) = 0;
    virtual HRESULT put_Item(LONG index, LONG value) = 0;
    virtual HRESULT put_WriteOnly(LONG value) = 0;
    virtual HRESULT Add(VARIANT kind, VARIANT key, VARIANT position, LONG* added) = 0;
    virtual HRESULT Concat(BSTR text, LONG number, BSTR* joined) = 0;
    virtual HRESULT Scale(double factor, LONG times, double* scaled) = 0;
    virtual HRESULT Fail() = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT put_Data(VARIANT* value) = 0;
};

namespace test {

// The ids count up from 1 to 16, so a member inserted in the middle renumbers those after it. 0
// stays unused because it is DISPID_VALUE, the default member.
enum Dispid : DISPID {
    kCount = 1,
    kText,
    kFlag,
    kWidth,
    kRatio,
    kValue,
    kChild,
    kHeight,
    kItem,
    kWriteOnly,
    kAdd,
    kConcat,
    kScale,
    kFail,
    kReset,
    kData,
};

// A getter and its setter share one id and name, so a name resolves to one id and the invoke flags
// pick the row. Height has only a getter, WriteOnly and Data only a setter. SHORT and VARIANT_BOOL
// are the same C++ type, so Height states VT_I2 explicitly to stand apart from Flag.
inline constexpr ce::DispMember kTestMembers[] = {
    ce::PropGet<&ITestObject::get_Count>(kCount, u"Count"),
    ce::PropPut<&ITestObject::put_Count>(kCount, u"Count"),
    ce::PropGet<&ITestObject::get_Text>(kText, u"Text"),
    ce::PropPut<&ITestObject::put_Text>(kText, u"Text"),
    ce::PropGet<&ITestObject::get_Flag>(kFlag, u"Flag"),
    ce::PropPut<&ITestObject::put_Flag>(kFlag, u"Flag"),
    ce::PropGet<&ITestObject::get_Width>(kWidth, u"Width"),
    ce::PropPut<&ITestObject::put_Width>(kWidth, u"Width"),
    ce::PropGet<&ITestObject::get_Ratio>(kRatio, u"Ratio"),
    ce::PropPut<&ITestObject::put_Ratio>(kRatio, u"Ratio"),
    ce::PropGet<&ITestObject::get_Value>(kValue, u"Value"),
    ce::PropPut<&ITestObject::put_Value>(kValue, u"Value"),
    ce::PropGet<&ITestObject::get_Child>(kChild, u"Child"),
    ce::PropPut<&ITestObject::put_Child>(kChild, u"Child"),
    ce::PropGet<&ITestObject::get_Height>(kHeight, u"Height").As(VT_I2),
    ce::PropGet<&ITestObject::get_Item>(kItem, u"Item", { u"Index" }),
    ce::PropPut<&ITestObject::put_Item>(kItem, u"Item", { u"Index" }),
    ce::PropPut<&ITestObject::put_WriteOnly>(kWriteOnly, u"WriteOnly"),
    ce::Method<&ITestObject::Add>(kAdd, u"Add", { u"Kind", u"Key", u"Position" }, 1),
    ce::Method<&ITestObject::Concat>(kConcat, u"Concat", { u"Text", u"Number" }),
    ce::Method<&ITestObject::Scale>(kScale, u"Scale", { u"Factor", u"Times" }, 1),
    ce::Method<&ITestObject::Fail>(kFail, u"Fail"),
    ce::Method<&ITestObject::Reset>(kReset, u"Reset"),
    ce::PropPut<&ITestObject::put_Data>(kData, u"Data"),
};
// Being inline, the description has one address in the whole program; TestObject takes that
// address as a template argument.
inline constexpr ce::InterfaceDesc kTestObjectDesc { &kIidTestObject, u"ITestObject", ce::InterfaceKind::Dual, kTestMembers,
    u"A test object" };

// Events have no C++ method to take types from, so each parameter spells out its own. Cancel is by
// reference so that a handler can answer through it. Ids need not be contiguous; -605 is the
// standard MouseDown id.
inline constexpr ce::DispMember kTestEvents[] = {
    ce::Event(1, u"Pressed", { { u"Item", VT_DISPATCH } }),
    ce::Event(2, u"Changed", { { u"Text", VT_BSTR }, { u"Cancel", VT_BYREF | VT_BOOL } }),
    ce::Event(5, u"OkPressed"),
    ce::Event(-605, u"MouseDown", { { u"Button", VT_INT }, { u"Shift", VT_INT }, { u"X", VT_R4 }, { u"Y", VT_R4 } }),
};
// A dispatch-only interface: no C++ type declares its members, and a sink receives them through
// Invoke.
inline constexpr ce::InterfaceDesc kTestEventsDesc { &kIidTestEvents, u"ITestEvents", ce::InterfaceKind::Dispatch,
    kTestEvents };

inline constexpr ce::CoClassDesc kTestClass { &kClsidTest, u"TestControl", &kTestObjectDesc, &kTestEventsDesc };

inline constexpr const ce::InterfaceDesc* kLibInterfaces[] = { &kTestObjectDesc, &kTestEventsDesc };
inline constexpr const ce::CoClassDesc* kLibClasses[] = { &kTestClass };
// Version 1.0, holding both interfaces and the one class. Registration tests copy this and replace
// the ids and the interface list.
inline constexpr ce::TypeLibDesc kTestLib { &kLibidTest, 1, 0, u"TestLib", kLibInterfaces, kLibClasses };

// What Add saw of its three VARIANT arguments.
struct AddCall {
    // Index 0 is Kind, 1 is Key and 2 is Position. Check vt before reading value: only a VT_I4,
    // direct or by reference, writes it, so for another type it may hold a number from an earlier
    // call.
    VARTYPE vt[3] {};
    SCODE scode[3] {};
    LONG value[3] {};
};

// The IDispatch methods come from DispatchImpl, which works from the member table, while this
// class supplies identity, lifetime and the members themselves. The fields are public so that a
// test can set them and inspect what arrived. The destructor is private, so an object lives on the
// heap and ends through Release.
class TestObject final : public ce::DispatchImpl<ITestObject, &kTestObjectDesc> {
public:
    // The count starts at 1 and that reference belongs to the caller, who must release it.
    static TestObject* Create() { return new TestObject(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // All three ids yield the same pointer, which keeps the COM rule that an object has one
        // IUnknown identity. Any other id clears the output before failing.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, kIidTestObject)) {
            *ppv = static_cast<ITestObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is kept in a local because the member no longer exists after the delete.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    // Lets a test compare counts before and after a call to find a leaked or missing reference.
    ULONG Refs() const { return m_refs; }

    HRESULT get_Count(LONG* value) override { return Out(value, m_count); }
    HRESULT put_Count(LONG value) override
    {
        m_count = value;
        return S_OK;
    }
    HRESULT get_Text(BSTR* value) override
    {
        // The new string belongs to the caller. An empty text still allocates a zero-length
        // string, so null can only mean that memory ran out. Passing the length keeps embedded
        // nulls.
        if (!value)
            return E_POINTER;
        *value = SysAllocStringLen(m_text.data(), static_cast<UINT>(m_text.size()));
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Text(BSTR value) override
    {
        // A null BSTR means the empty string. The text is copied, so the caller still owns and
        // frees its own.
        m_text = value ? std::u16string(value, SysStringLen(value)) : std::u16string();
        return S_OK;
    }
    HRESULT get_Flag(VARIANT_BOOL* value) override { return Out(value, m_flag ? VARIANT_TRUE : VARIANT_FALSE); }
    HRESULT put_Flag(VARIANT_BOOL value) override
    {
        // Any non-zero value counts as true, so putting 1 reads back as VARIANT_TRUE, which is -1.
        m_flag = value != 0;
        return S_OK;
    }
    HRESULT get_Width(float* value) override { return Out(value, m_width); }
    HRESULT put_Width(float value) override
    {
        m_width = value;
        return S_OK;
    }
    HRESULT get_Ratio(double* value) override { return Out(value, m_ratio); }
    HRESULT put_Ratio(double value) override
    {
        m_ratio = value;
        return S_OK;
    }
    HRESULT get_Value(VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        // VariantCopy clears its destination first, so an uninitialised output must be made empty
        // beforehand or garbage would be freed.
        VariantInit(value);
        return VariantCopy(value, &m_value);
    }
    HRESULT put_Value(VARIANT value) override
    {
        // The type is noted as it arrived, before the copy follows a reference. A VT_BYREF | VT_I4
        // pointing at 7 is stored as a plain VT_I4 of 7, while m_valueSeenVt still shows the
        // reference.
        m_valueSeenVt = value.vt;
        return VariantCopyInd(&m_value, &value);
    }
    HRESULT get_Child(IDispatch** value) override
    {
        if (!value)
            return E_POINTER;
        *value = m_child;
        // The caller receives a reference of its own. Without a child the call still succeeds and
        // gives null.
        if (m_child)
            m_child->AddRef();
        return S_OK;
    }
    HRESULT put_Child(IDispatch* value) override
    {
        // The new child is referenced before the old one is released. If both are the same object
        // with a count of 1, it goes to 2 and back to 1; the other order would destroy it.
        if (value)
            value->AddRef();
        if (m_child)
            m_child->Release();
        m_child = value;
        return S_OK;
    }
    // A fixed negative number, so losing the sign on the way out would show. The cast is needed
    // because Out deduces one type from both arguments.
    HRESULT get_Height(SHORT* value) override { return Out(value, static_cast<SHORT>(-12)); }
    HRESULT get_Item(LONG index, LONG* value) override
    {
        // Valid indexes are 0 to 3. The range is checked before the output pointer, and a bad
        // index leaves the output untouched.
        if (index < 0 || index >= 4)
            return E_INVALIDARG;
        return Out(value, m_items[index]);
    }
    HRESULT put_Item(LONG index, LONG value) override
    {
        if (index < 0 || index >= 4)
            return E_INVALIDARG;
        m_items[index] = value;
        return S_OK;
    }
    HRESULT put_WriteOnly(LONG value) override
    {
        // Writes the same field as Count, so the effect can be read back through get_Count
        // although WriteOnly has no getter.
        m_count = value;
        return S_OK;
    }
    HRESULT Add(VARIANT kind, VARIANT key, VARIANT position, LONG* added) override
    {
        // Pointers to the arguments let one loop record them in declaration order.
        const VARIANT* seen[] = { &kind, &key, &position };
        for (int i = 0; i < 3; ++i) {
            m_lastAdd.vt[i] = seen[i]->vt;
            // Automation passes an omitted optional argument as VT_ERROR with
            // DISP_E_PARAMNOTFOUND, so the code tells an omission from another error. Other types
            // reset it to 0.
            m_lastAdd.scode[i] = seen[i]->vt == VT_ERROR ? seen[i]->scode : 0;
            if (seen[i]->vt == VT_I4)
                m_lastAdd.value[i] = seen[i]->lVal;
            else if (seen[i]->vt == (VT_BYREF | VT_I4))
                m_lastAdd.value[i] = *seen[i]->plVal;
        }
        // Counted before the output is checked, so a call with a null output counts too. The first
        // call returns 1.
        ++m_adds;
        return Out(added, m_adds);
    }
    HRESULT Concat(BSTR text, LONG number, BSTR* joined) override
    {
        if (!joined)
            return E_POINTER;
        // A null text counts as empty. The digits are plain ASCII and widen character by
        // character: "ab" and -5 give "ab-5".
        std::u16string s = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
        std::string digits = std::to_string(number);
        s.append(digits.begin(), digits.end());
        *joined = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return *joined ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Scale(double factor, LONG times, double* scaled) override
    {
        // Keeps the number as received, because the result treats 0 and 1 alike: a factor of 2.5
        // gives 2.5 for either and 7.5 for 3.
        m_lastTimes = times;
        return Out(scaled, factor * (times == 0 ? 1 : times));
    }
    // Leaves a description and a source in the calling thread's error object, then returns the
    // failure code. If the error object cannot be created, the same code is returned without them.
    HRESULT Fail() override
    {
        ICreateErrorInfo* create = nullptr;
        if (SUCCEEDED(CreateErrorInfo(&create))) {
            create->SetDescription(const_cast<LPOLESTR>(u"Invalid property value"));
            create->SetSource(const_cast<LPOLESTR>(u"Test.Control.1"));
            IErrorInfo* info = nullptr;
            if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
                // SetErrorInfo takes its own reference, so both local pointers are released
                // afterwards and the thread's slot keeps the object alive.
                SetErrorInfo(0, info);
                info->Release();
            }
            create->Release();
        }
        return kTestFailure;
    }
    HRESULT put_Data(VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        // Stores into the same fields as put_Value. The difference is the pointer parameter, which
        // can be null and is then refused.
        m_valueSeenVt = value->vt;
        return VariantCopyInd(&m_value, value);
    }
    // Changes no field despite its name. Unlike Fail it sets no error object, so a caller has only
    // the HRESULT to go by.
    HRESULT Reset() override
    {
        // Fails without error information of its own.
        return E_FAIL;
    }

    LONG m_count { 0 };
    std::u16string m_text;
    bool m_flag { false };
    float m_width { 0 };
    double m_ratio { 0 };
    // All zero is VT_EMPTY, so the first copy into it and the clear in the destructor are valid
    // even if no value was ever put.
    VARIANT m_value {};
    VARTYPE m_valueSeenVt { VT_EMPTY };
    IDispatch* m_child { nullptr };
    LONG m_items[4] {};
    AddCall m_lastAdd;
    LONG m_adds { 0 };
    // -1 until Scale is first called, so a received 0 can be told from no call at all.
    LONG m_lastTimes { -1 };

private:
    TestObject() = default;
    ~TestObject()
    {
        // Releases whatever the last put left behind: the stored value's string or object, and the
        // child.
        VariantClear(&m_value);
        if (m_child)
            m_child->Release();
    }
    // One type is deduced from both parameters, so the value must match the output exactly and no
    // silent narrowing can occur.
    template <class T>
    static HRESULT Out(T* out, T value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    std::atomic<ULONG> m_refs { 1 };
};

// One recorded Invoke on the sink.
struct SinkCall {
    // Null pointers are recorded as flags rather than kept, since the caller's structures are gone
    // once Invoke returns.
    DISPID id { 0 };
    bool nullIid { false };
    LCID lcid { 0 };
    WORD flags { 0 };
    UINT cArgs { 0 };
    UINT cNamedArgs { 0 };
    bool argsNull { false };
    bool resultNull { false };
    bool excepNull { false };
    bool argErrNull { false };
    // Last argument first, so for MouseDown index 0 is Y and index 3 is Button. VARIANT has no
    // destructor: dropping this vector releases nothing, and copying a SinkCall duplicates
    // pointers without adding references.
    std::vector<VARIANT> args; // copies, rgvarg order
};

// Stands in for an event handler: it accepts any id, stores what it was called with and reports
// success. It answers only to IUnknown and IDispatch, not to the event interface's own id.
class RecordingSink final : public IDispatch {
public:
    static RecordingSink* Create() { return new RecordingSink(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    // Reports no type information, in line with GetTypeInfo and GetIDsOfNames, so callers must
    // invoke by id.
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO* excep, UINT* argErr) override
    {
        SinkCall call;
        call.id = id;
        call.nullIid = IsEqualIID(riid, IID_NULL);
        call.lcid = lcid;
        call.flags = flags;
        // params must not be null; an event without arguments passes a structure whose count is 0.
        call.cArgs = params->cArgs;
        call.cNamedArgs = params->cNamedArgs;
        call.argsNull = params->rgvarg == nullptr;
        call.resultNull = result == nullptr;
        call.excepNull = excep == nullptr;
        call.argErrNull = argErr == nullptr;
        for (UINT i = 0; i < params->cArgs; ++i) {
            VARIANT copy;
            VariantInit(&copy);
            // Strings are duplicated and objects referenced, so the record outlives the call. For
            // a by-reference argument only the pointer is copied, so it must not be followed once
            // the caller's variable is gone.
            VariantCopy(&copy, &params->rgvarg[i]);
            call.args.push_back(copy);
            // A by-reference boolean is a Cancel flag the handler sets.
            if (params->rgvarg[i].vt == (VT_BYREF | VT_BOOL))
                *params->rgvarg[i].pboolVal = VARIANT_TRUE;
        }
        // Moving hands over the argument vector, so the references in it keep a single owner.
        m_calls.push_back(std::move(call));
        return S_OK;
    }

    // Drops the recorded calls and the references their copies hold.
    void Forget()
    {
        for (SinkCall& call : m_calls) {
            // Cleared in place, through a reference to the stored element. Clearing a by-reference
            // copy only empties it and does not touch the variable it pointed at.
            for (VARIANT& v : call.args)
                VariantClear(&v);
        }
        m_calls.clear();
    }

    // In order of arrival. Empty it through Forget, because clearing the vector directly would
    // leak the strings and objects in the copies.
    std::vector<SinkCall> m_calls;

private:
    RecordingSink() = default;
    // Calls that were never forgotten are released here, so a test may simply drop its last
    // reference.
    ~RecordingSink() { Forget(); }
    std::atomic<ULONG> m_refs { 1 };
};

} // namespace test
