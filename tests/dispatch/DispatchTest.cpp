// The table-driven IDispatch, exercised only through IDispatch.
#include "TestObjects.h"

#include "kernel/Kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using test::RecordingSink;
using test::TestObject;

namespace {

// Tests a table-driven IDispatch by calling it the way a script host would: names are turned into
// ids, arguments are packed into DISPPARAMS, and results, argument errors and exception details
// are read back. The small functions build VARIANTs, Args puts them in the reversed order
// DISPPARAMS wants, and the fixture's Invoke, Call, Get and Put send them to a fresh TestObject.
// What the object received is read from its public fields, the answer from m_result. The last
// tests go the other way and fire events at a sink that records each call.
VARIANT I4(LONG v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
VARIANT R8(double v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}
VARIANT R4(float v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_R4;
    r.fltVal = v;
    return r;
}
// VARIANT_TRUE is -1, not 1, and this shows when a boolean is coerced to a number.
VARIANT Bool(bool v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}
// The BSTR belongs to the VARIANT; Args frees it.
VARIANT Str(const char16_t* text)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocString(text);
    return r;
}
// Automation marks an argument left out with this error code in a VT_ERROR value. Another code in
// the same type is an ordinary, unsuitable value.
VARIANT Missing()
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_ERROR;
    r.scode = DISP_E_PARAMNOTFOUND;
    return r;
}
// Holds only the address, so the LONG has to outlive the call.
VARIANT ByRefI4(LONG* p)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BYREF | VT_I4;
    r.plVal = p;
    return r;
}
// Takes no reference: the caller's must last through the call.
VARIANT Disp(IDispatch* d)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_DISPATCH;
    r.pdispVal = d;
    return r;
}

// Uses the stored length, so a NUL inside the text is kept. A null BSTR reads as empty text.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// Arguments given first first, held in DISPPARAMS order (last first).
class Args {
public:
    Args(std::initializer_list<VARIANT> firstFirst)
        : m_args(firstFirst.begin(), firstFirst.end())
    {
        // DISPPARAMS wants the last argument first. Given index 2 and value 77 for a put, rgvarg
        // becomes { 77, 2 }, which brings the value to the front, where named arguments belong.
        std::reverse(m_args.begin(), m_args.end());
    }
    ~Args()
    {
        // Frees text only. An object in a VARIANT came without a reference of its own, so clearing
        // it would release one that was never taken.
        for (VARIANT& v : m_args) {
            if (v.vt == VT_BSTR)
                VariantClear(&v);
        }
    }
    // The result points into m_args, so this Args has to live until Invoke returns.
    DISPPARAMS Positional() { return { Data(), nullptr, Count(), 0 }; }
    // The value of a put: last of the given arguments, named DISPID_PROPERTYPUT.
    DISPPARAMS Put() { return { Data(), &m_putId, Count(), 1 }; }
    // Without arguments the array pointer is null and the count 0.
    VARIANT* Data() { return m_args.empty() ? nullptr : m_args.data(); }
    UINT Count() const { return static_cast<UINT>(m_args.size()); }

private:
    std::vector<VARIANT> m_args;
    // A member because Put hands out its address; a local would be gone before Invoke reads it.
    DISPID m_putId { DISPID_PROPERTYPUT };
};

// Gives each test its own object. m_result holds the answer of the latest Invoke and stays
// readable until the next one.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_object = TestObject::Create();
        // The same object through its interface. No reference is added, so TearDown releases just
        // once.
        m_disp = m_object;
    }
    void TearDown() override
    {
        VariantClear(&m_result);
        m_object->Release();
        // Error information belongs to the thread, not the object, so what a failing member left
        // must not reach the next test.
        SetErrorInfo(0, nullptr);
    }

    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS dp, UINT* argErr = nullptr, EXCEPINFO* excep = nullptr)
    {
        // Frees the text or releases the object from the call before, which would otherwise leak
        // when the result is overwritten.
        VariantClear(&m_result);
        return m_disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &m_result, excep, argErr);
    }
    // The braces at the call build args in place. It lives until the call is over, and then its
    // text is freed.
    HRESULT Call(DISPID id, Args args, UINT* argErr = nullptr)
    {
        return Invoke(id, DISPATCH_METHOD, args.Positional(), argErr);
    }
    HRESULT Get(DISPID id, Args args = {}) { return Invoke(id, DISPATCH_PROPERTYGET, args.Positional()); }
    HRESULT Put(DISPID id, Args args, UINT* argErr = nullptr)
    {
        return Invoke(id, DISPATCH_PROPERTYPUT, args.Put(), argErr);
    }

    TestObject* m_object { nullptr };
    IDispatch* m_disp { nullptr };
    // Zeroed, which is VT_EMPTY, so the first VariantClear has nothing to free.
    VARIANT m_result {};
};

// ---------------------------------------------------------------------------
// GetIDsOfNames

TEST_F(DispatchTest, MemberNamesMatchWithoutRegardToCase)
{
    for (const char16_t* name : { u"Count", u"count", u"COUNT", u"cOuNt" }) {
        LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
        DISPID id = 0;
        EXPECT_EQ(m_disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, test::kCount);
    }
}

TEST_F(DispatchTest, ParameterNamesGiveTheirPositions)
{
    LPOLESTR names[] = { const_cast<LPOLESTR>(u"add"), const_cast<LPOLESTR>(u"POSITION"),
        const_cast<LPOLESTR>(u"kind") };
    DISPID ids[3] = {};
    ASSERT_EQ(m_disp->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), S_OK);
    // The first name is the member, and the ones after it are its parameters. Their ids are
    // positions in the declaration, so the order of asking does not matter.
    EXPECT_EQ(ids[0], test::kAdd);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0);
}

TEST_F(DispatchTest, UnknownNamesGiveUnknownInTheirSlots)
{
    LPOLESTR names[] = { const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"Nope"),
        const_cast<LPOLESTR>(u"Key") };
    DISPID ids[3] = {};
    // One unknown name fails the whole call, yet the other slots are still filled in.
    EXPECT_EQ(m_disp->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], test::kAdd);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(ids[2], 1);

    // Begins with the known name Count, so a match on the beginning alone would be noticed.
    LPOLESTR member[] = { const_cast<LPOLESTR>(u"Counter") };
    DISPID id = 0;
    EXPECT_EQ(m_disp->GetIDsOfNames(IID_NULL, member, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(DispatchTest, GetIDsOfNamesRejectsANonNullIidAndNullPointers)
{
    LPOLESTR names[] = { const_cast<LPOLESTR>(u"Count") };
    DISPID id = 0;
    EXPECT_EQ(m_disp->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(m_disp->GetIDsOfNames(IID_NULL, nullptr, 1, LOCALE_USER_DEFAULT, &id), E_POINTER);
    EXPECT_EQ(m_disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// GetTypeInfoCount, GetTypeInfo

TEST_F(DispatchTest, OneTypeInfoAtIndexZero)
{
    UINT count = 0;
    EXPECT_EQ(m_disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m_disp->GetTypeInfoCount(nullptr), E_POINTER);

    // Starts as a value that is not null, so the check shows that the failing call cleared it.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(m_disp->GetTypeInfo(1, LOCALE_USER_DEFAULT, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(m_disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
    ASSERT_EQ(m_disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
    BSTR name = nullptr;
    // MEMBERID_NIL asks about the type itself rather than a member. The null pointers stand for
    // texts not wanted.
    EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"ITestObject");
    SysFreeString(name);
    info->Release();
}

// ---------------------------------------------------------------------------
// Properties of every type

bool SameValue(const VARIANT& a, const VARIANT& b)
{
    // The types must match as well: an I4 of 2 and an R8 of 2.0 are different here.
    if (a.vt != b.vt)
        return false;
    switch (a.vt) {
    case VT_I4:
        return a.lVal == b.lVal;
    case VT_BOOL:
        return a.boolVal == b.boolVal;
    case VT_R4:
        return a.fltVal == b.fltVal;
    case VT_R8:
        return a.dblVal == b.dblVal;
    case VT_DISPATCH:
        return a.pdispVal == b.pdispVal;
    // Types not listed, text among them, never compare equal, so a case that uses one fails
    // instead of passing unchecked.
    default:
        return false;
    }
}

struct RoundTrip {
    DISPID id;
    VARIANT value;
    // The type the get must answer with, checked before the values are compared.
    VARTYPE expectedVt;
};

TEST_F(DispatchTest, EveryPropertyTypeRoundTripsThroughPutAndGet)
{
    RecordingSink* child = RecordingSink::Create();
    // The fractions are exact in binary, so comparing with == is sound, and -70000 does not fit
    // into 16 bits. Text is tested apart from the table, because SameValue does not compare it.
    const RoundTrip cases[] = {
        { test::kCount, I4(-70000), VT_I4 },
        { test::kFlag, Bool(true), VT_BOOL },
        { test::kWidth, R4(12.5f), VT_R4 },
        { test::kRatio, R8(-0.125), VT_R8 },
        { test::kValue, R8(3.75), VT_R8 },
        { test::kChild, Disp(child), VT_DISPATCH },
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(Put(c.id, { c.value }), S_OK);
        ASSERT_EQ(Get(c.id), S_OK);
        ASSERT_EQ(m_result.vt, c.expectedVt);
        EXPECT_TRUE(SameValue(m_result, c.value));
    }
    // The last get left a reference to child in m_result. It has to go before the count is checked
    // below.
    VariantClear(&m_result);
    ASSERT_EQ(Put(test::kText, { Str(u"9600,n,8,1") }), S_OK);
    ASSERT_EQ(Get(test::kText), S_OK);
    ASSERT_EQ(m_result.vt, VT_BSTR);
    EXPECT_EQ(Text(m_result.bstrVal), u"9600,n,8,1");
    VariantClear(&m_result);
    // The property holds one reference, the caller's variant held none.
    ASSERT_EQ(Put(test::kChild, { Disp(nullptr) }), S_OK);
    // The count went from 1 at creation to 2 with the put and 3 with the get, then back by one for
    // the cleared result and one for the null put. This release takes the last.
    EXPECT_EQ(child->Release(), 0u);
}

TEST_F(DispatchTest, SixteenBitIntegerResultsCarryTheTypeTheTableNames)
{
    ASSERT_EQ(Get(test::kHeight), S_OK);
    // The result keeps the 16-bit type and is not widened to VT_I4.
    EXPECT_EQ(m_result.vt, VT_I2);
    EXPECT_EQ(m_result.iVal, -12);
}

TEST_F(DispatchTest, VariantPropertiesReceiveByReferenceValuesAsGiven)
{
    LONG target = 41;
    ASSERT_EQ(Put(test::kValue, { ByRefI4(&target) }), S_OK);
    // A parameter of type VARIANT gets the argument untouched, still by reference. Reading the
    // property back gives the plain number.
    EXPECT_EQ(m_object->m_valueSeenVt, VT_BYREF | VT_I4);
    ASSERT_EQ(Get(test::kValue), S_OK);
    EXPECT_EQ(m_result.vt, VT_I4);
    EXPECT_EQ(m_result.lVal, 41);
}

TEST_F(DispatchTest, AVariantTakenByPointerIsTheCallersVariant)
{
    LONG target = 5;
    ASSERT_EQ(Put(test::kData, { ByRefI4(&target) }), S_OK);
    EXPECT_EQ(m_object->m_valueSeenVt, VT_BYREF | VT_I4);
    // Read through the other property, which returns what the put to kData stored.
    ASSERT_EQ(Get(test::kValue), S_OK);
    EXPECT_EQ(m_result.lVal, 5);
}

TEST_F(DispatchTest, PutRefReachesAnObjectProperty)
{
    RecordingSink* child = RecordingSink::Create();
    // Invoke gets only pointers into args, so it is a named local that outlives the call.
    Args args { Disp(child) };
    ASSERT_EQ(Invoke(test::kChild, DISPATCH_PROPERTYPUTREF, args.Put()), S_OK);
    EXPECT_EQ(m_object->m_child, child);
    child->Release();
}

TEST_F(DispatchTest, ParameterisedPropertiesTakeTheIndexBeforeTheValue)
{
    ASSERT_EQ(Put(test::kItem, { I4(2), I4(77) }), S_OK);
    // A second index with another value shows that the two items do not overwrite each other.
    ASSERT_EQ(Put(test::kItem, { I4(1), I4(5) }), S_OK);
    EXPECT_EQ(m_object->m_items[2], 77);
    EXPECT_EQ(m_object->m_items[1], 5);
    ASSERT_EQ(Get(test::kItem, { I4(2) }), S_OK);
    EXPECT_EQ(m_result.lVal, 77);
    // The index is required.
    EXPECT_EQ(Get(test::kItem), DISP_E_BADPARAMCOUNT);
    // A put takes one index and the value, so three arguments are one too many.
    EXPECT_EQ(Put(test::kItem, { I4(1), I4(2), I4(3) }), DISP_E_BADPARAMCOUNT);
}

// ---------------------------------------------------------------------------
// Flags and DISPID_PROPERTYPUT

TEST_F(DispatchTest, GetsAndMethodsAnswerEitherFlag)
{
    m_object->m_count = 8;
    EXPECT_EQ(Invoke(test::kCount, DISPATCH_METHOD, Args {}.Positional()), S_OK);
    EXPECT_EQ(m_result.lVal, 8);
    EXPECT_EQ(Invoke(test::kCount, DISPATCH_METHOD | DISPATCH_PROPERTYGET, Args {}.Positional()), S_OK);
    EXPECT_EQ(m_result.lVal, 8);
    // The temporary Args lasts to the end of the full expression, so its pointers stay good during
    // the call. The number 3 is turned into text, giving x3.
    EXPECT_EQ(Invoke(test::kConcat, DISPATCH_PROPERTYGET, Args { Str(u"x"), I4(3) }.Positional()), S_OK);
    EXPECT_EQ(Text(m_result.bstrVal), u"x3");
}

TEST_F(DispatchTest, PutsNeedExactlyTheOneNamedArgumentPropertyPut)
{
    VARIANT value = I4(5);
    DISPID wrong = 0;
    DISPID two[] = { DISPID_PROPERTYPUT, 0 };
    // Belongs to the third case: the first name is right, but a second one is not allowed beside
    // it.
    VARIANT pair[] = { I4(5), I4(6) };
    const struct {
        DISPPARAMS dp;
        const char* what;
    } cases[] = {
        { { &value, nullptr, 1, 0 }, "no named argument" },
        { { &value, &wrong, 1, 1 }, "another named argument" },
        { { pair, two, 2, 2 }, "two named arguments" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Invoke(test::kCount, DISPATCH_PROPERTYPUT, c.dp), DISP_E_PARAMNOTFOUND);
    }
    // None of the refused puts reached the member.
    EXPECT_EQ(m_object->m_count, 0);
}

TEST_F(DispatchTest, MissingMembersAndKindsGiveMemberNotFound)
{
    // The id exists but has no getter. The next lines try a property without a setter, a put to a
    // method, an unknown id, and flags that ask for no kind of call.
    EXPECT_EQ(Get(test::kWriteOnly), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Put(test::kHeight, { I4(1) }), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Put(test::kAdd, { I4(1) }), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Get(999), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(test::kCount, 0, Args {}.Positional()), DISP_E_MEMBERNOTFOUND);
    ASSERT_EQ(Put(test::kWriteOnly, { I4(31) }), S_OK);
    EXPECT_EQ(m_object->m_count, 31);
}

TEST_F(DispatchTest, InvokeRejectsANonNullIidAndNullParameters)
{
    DISPPARAMS none { nullptr, nullptr, 0, 0 };
    EXPECT_EQ(m_disp->Invoke(test::kCount, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &m_result, nullptr,
                  nullptr),
        DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(m_disp->Invoke(test::kCount, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &m_result, nullptr, nullptr),
        E_POINTER);
    // A count of two with no array to read from has to be refused before any argument is touched.
    DISPPARAMS noArray { nullptr, nullptr, 2, 0 };
    EXPECT_EQ(Invoke(test::kAdd, DISPATCH_METHOD, noArray), E_POINTER);
    // Called directly, since a null object cannot be reached through the interface.
    EXPECT_EQ(ce::InvokeFromTable(test::kTestObjectDesc, nullptr, test::kCount, IID_NULL, 0, DISPATCH_PROPERTYGET,
                  &none, &m_result, nullptr, nullptr),
        E_POINTER);
    // A description without thunks has nothing to call.
    EXPECT_EQ(ce::InvokeFromTable(test::kTestEventsDesc, m_object, 5, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr,
                  nullptr, nullptr),
        DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, ANullResultDiscardsWhatTheMemberReturned)
{
    Args args { Str(u"abc"), I4(12) };
    DISPPARAMS dp = args.Positional();
    // ASan reports the BSTR if it is not freed.
    EXPECT_EQ(m_disp->Invoke(test::kConcat, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
    // dp still carries the two arguments, and this property takes none. The count is checked even
    // though no result is wanted.
    EXPECT_EQ(m_disp->Invoke(test::kValue, IID_NULL, 0, DISPATCH_PROPERTYGET, &dp, nullptr, nullptr, nullptr),
        DISP_E_BADPARAMCOUNT);
}

// ---------------------------------------------------------------------------
// Coercion

struct Coercion {
    const char* what;
    VARIANT given;
    // What the put returns. With S_OK the argument index must stay untouched.
    HRESULT expected;
    // The count after the put. It is 0 for refused values, because each case starts by resetting
    // it.
    LONG stored;
};

TEST_F(DispatchTest, ArgumentsAreCoercedToTheParameterType)
{
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. True becomes -1, the value
    // of VARIANT_TRUE. 3e10 is beyond the LONG maximum of 2147483647 and is an overflow, not a
    // type mismatch.
    const Coercion cases[] = {
        { "text 12", Str(u"12"), S_OK, 12 },
        { "2.5 rounds to even", R8(2.5), S_OK, 2 },
        { "3.5 rounds to even", R8(3.5), S_OK, 4 },
        { "true", Bool(true), S_OK, -1 },
        { "text abc", Str(u"abc"), DISP_E_TYPEMISMATCH, 0 },
        { "3e10", R8(3e10), DISP_E_OVERFLOW, 0 },
    };
    for (const Coercion& c : cases) {
        SCOPED_TRACE(c.what);
        m_object->m_count = 0;
        UINT argErr = 99;
        // Put's Args frees the text in c.given, so a case can be sent only once.
        EXPECT_EQ(Put(test::kCount, { c.given }, &argErr), c.expected);
        EXPECT_EQ(m_object->m_count, c.stored);
        // 99 means the call did not write the index. On failure it is 0, since the value of a put
        // is rgvarg[0].
        EXPECT_EQ(argErr, c.expected == S_OK ? 99u : 0u);
    }
}

TEST_F(DispatchTest, ByReferenceArgumentsAreDereferencedForTypedParameters)
{
    LONG number = 7;
    ASSERT_EQ(Call(test::kConcat, { Str(u"n"), ByRefI4(&number) }), S_OK);
    EXPECT_EQ(Text(m_result.bstrVal), u"n7");
}

TEST_F(DispatchTest, ACoercionFailureNamesTheArgumentByItsIndexInRgvarg)
{
    UINT argErr = 99;
    // Number is the second argument, so rgvarg[0].
    EXPECT_EQ(Call(test::kConcat, { Str(u"x"), Str(u"seven") }, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    // Text accepts a number: 5 becomes "5".
    EXPECT_EQ(Call(test::kConcat, { I4(5), Str(u"6") }, &argErr), S_OK);
    EXPECT_EQ(Text(m_result.bstrVal), u"56");
    VARIANT error {};
    // An error value whose code is not the missing-argument marker, so it counts as a real
    // argument that cannot become text. It is given first and therefore sits at rgvarg[1].
    error.vt = VT_ERROR;
    error.scode = E_FAIL;
    EXPECT_EQ(Call(test::kConcat, { error, I4(1) }, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
}

// ---------------------------------------------------------------------------
// Optional and missing arguments, counts

TEST_F(DispatchTest, MissingTrailingOptionalVariantsArriveAsParamNotFound)
{
    ASSERT_EQ(Call(test::kAdd, { I4(3) }), S_OK);
    EXPECT_EQ(m_result.vt, VT_I4);
    EXPECT_EQ(m_result.lVal, 1);
    const test::AddCall& seen = m_object->m_lastAdd;
    EXPECT_EQ(seen.vt[0], VT_I4);
    EXPECT_EQ(seen.value[0], 3);
    // Only the first argument was given. The member still gets all three, with the missing marker
    // in the other two.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(seen.vt[i], VT_ERROR);
        EXPECT_EQ(seen.scode[i], DISP_E_PARAMNOTFOUND);
    }
}

TEST_F(DispatchTest, ExplicitlyMissingArgumentsPassForOptionalParametersOnly)
{
    // The gap in the middle must not shift the third argument: 9 still arrives at position 2.
    ASSERT_EQ(Call(test::kAdd, { I4(1), Missing(), I4(9) }), S_OK);
    EXPECT_EQ(m_object->m_lastAdd.vt[1], VT_ERROR);
    EXPECT_EQ(m_object->m_lastAdd.value[2], 9);

    UINT argErr = 99;
    EXPECT_EQ(Call(test::kAdd, { Missing(), I4(2) }, &argErr), DISP_E_PARAMNOTOPTIONAL);
    // The first of two arguments lies at rgvarg[1], because the order is reversed.
    EXPECT_EQ(argErr, 1u);
    // Counts the first call only, so the refused one did not run the member.
    EXPECT_EQ(m_object->m_adds, 1);
}

TEST_F(DispatchTest, OptionalTypedParametersReceiveZeroWhenMissing)
{
    // Set to -1 so that the 0 below must come from the call and not from before it.
    m_object->m_lastTimes = -1;
    ASSERT_EQ(Call(test::kScale, { R8(1.5) }), S_OK);
    EXPECT_EQ(m_object->m_lastTimes, 0);
    EXPECT_EQ(m_result.vt, VT_R8);
    EXPECT_EQ(m_result.dblVal, 1.5);
    ASSERT_EQ(Call(test::kScale, { R8(1.5), Missing() }), S_OK);
    EXPECT_EQ(m_object->m_lastTimes, 0);
    // The text 4 is converted for the optional number, and 1.5 * 4 gives 6.
    ASSERT_EQ(Call(test::kScale, { R8(1.5), Str(u"4") }), S_OK);
    EXPECT_EQ(m_result.dblVal, 6.0);
}

TEST_F(DispatchTest, WrongArgumentCountsGiveBadParamCount)
{
    // Add takes one to three arguments, so none and four are both refused. Concat needs both of
    // its arguments, and Fail takes none.
    EXPECT_EQ(Call(test::kAdd, {}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(test::kAdd, { I4(1), I4(2), I4(3), I4(4) }), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(test::kConcat, { Str(u"a") }), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(test::kFail, { I4(1) }), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(m_object->m_adds, 0);
}

TEST_F(DispatchTest, NamedArgumentsBindByParameterPosition)
{
    // Add(Kind := 4, Position := 6): rgvarg holds the named ones first.
    VARIANT values[] = { I4(6), I4(4) };
    // names[i] belongs to values[i]: 6 goes to position 2 and 4 to position 0. Position 1 is left
    // out and arrives as missing.
    DISPID names[] = { 2, 0 };
    ASSERT_EQ(Invoke(test::kAdd, DISPATCH_METHOD, { values, names, 2, 2 }), S_OK);
    EXPECT_EQ(m_object->m_lastAdd.value[0], 4);
    EXPECT_EQ(m_object->m_lastAdd.vt[1], VT_ERROR);
    EXPECT_EQ(m_object->m_lastAdd.value[2], 6);

    // There is no parameter 7. It is paired with values[0], so the reported index is 0.
    DISPID unknown[] = { 7, 0 };
    UINT argErr = 99;
    EXPECT_EQ(Invoke(test::kAdd, DISPATCH_METHOD, { values, unknown, 2, 2 }, &argErr), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(argErr, 0u);
    // A required parameter left out among named ones is not optional.
    DISPID keyOnly[] = { 1 };
    // Passes only the first value, bound to position 1. Position 0 is required and has no value.
    EXPECT_EQ(Invoke(test::kAdd, DISPATCH_METHOD, { values, keyOnly, 1, 1 }), DISP_E_PARAMNOTOPTIONAL);
}

// ---------------------------------------------------------------------------
// Failing members

TEST_F(DispatchTest, AFailingMemberBecomesAnExceptionWithItsErrorInformation)
{
    // Not initialised here, so Invoke has to fill the whole structure, with null for a text that
    // does not exist. All three strings are freed below.
    EXCEPINFO excep;
    DISPPARAMS none { nullptr, nullptr, 0, 0 };
    ASSERT_EQ(Invoke(test::kFail, DISPATCH_METHOD, none, nullptr, &excep), DISP_E_EXCEPTION);
    // The member's own result moves into scode, while Invoke itself answers DISP_E_EXCEPTION. Only
    // one of scode and wCode is used, so wCode is 0.
    EXPECT_EQ(excep.scode, kTestFailure);
    EXPECT_EQ(excep.wCode, 0);
    EXPECT_EQ(Text(excep.bstrDescription), u"Invalid property value");
    EXPECT_EQ(Text(excep.bstrSource), u"Test.Control.1");
    // The strings belong to the caller once Invoke has returned.
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    // The error information was handed over, not left behind.
    IErrorInfo* left = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
}

TEST_F(DispatchTest, WithoutExceptionInfoTheMembersResultIsReturned)
{
    DISPPARAMS none { nullptr, nullptr, 0, 0 };
    // With no structure to fill, the failure code comes back directly and the error information
    // stays on the thread for the caller to fetch.
    EXPECT_EQ(Invoke(test::kFail, DISPATCH_METHOD, none), kTestFailure);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    info->GetDescription(&description);
    EXPECT_EQ(Text(description), u"Invalid property value");
    SysFreeString(description);
    // GetErrorInfo handed over a reference along with the object.
    info->Release();
}

TEST_F(DispatchTest, EarlierErrorInformationIsNotReportedForALaterFailure)
{
    DISPPARAMS none { nullptr, nullptr, 0, 0 };
    // Leaves its error information on the thread on purpose for the next call to find.
    EXPECT_EQ(Invoke(test::kFail, DISPATCH_METHOD, none), kTestFailure);
    EXCEPINFO excep;
    ASSERT_EQ(Invoke(test::kReset, DISPATCH_METHOD, none, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_FAIL);
    // Reset fails without describing why. The texts must be null, not those of the failure before
    // it.
    EXPECT_EQ(excep.bstrDescription, nullptr);
    EXPECT_EQ(excep.bstrSource, nullptr);
}

TEST_F(DispatchTest, AFailingIndexedGetLeavesTheResultEmpty)
{
    // The member refuses index 9 itself. No exception structure is passed, so its code comes back
    // as it is.
    EXPECT_EQ(Get(test::kItem, { I4(9) }), E_INVALIDARG);
    EXPECT_EQ(m_result.vt, VT_EMPTY);
}

// ---------------------------------------------------------------------------
// Events

TEST(FireEventTest, ArgumentsReachTheSinkLastFirstAsAMethodCall)
{
    RecordingSink* sink = RecordingSink::Create();
    RecordingSink* item = RecordingSink::Create();
    BSTR text = SysAllocString(u"hello");
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // Given as text, then cancel, the arguments are recorded the other way round: args[0] is the
    // reference to cancel and args[1] the text.
    ASSERT_EQ(ce::FireEvent(sink, 2, text, &cancel), S_OK);
    // The cast gives the argument the interface type, which is sent as VT_DISPATCH.
    ASSERT_EQ(ce::FireEvent(sink, 1, static_cast<IDispatch*>(item)), S_OK);
    ASSERT_EQ(sink->m_calls.size(), 2u);
    // Taken after both events were fired, because a growing vector could move its elements and
    // leave the reference dangling.
    const test::SinkCall& changed = sink->m_calls[0];
    EXPECT_EQ(changed.id, 2);
    EXPECT_TRUE(changed.nullIid);
    EXPECT_EQ(changed.lcid, static_cast<LCID>(LOCALE_USER_DEFAULT));
    EXPECT_EQ(changed.flags, DISPATCH_METHOD);
    EXPECT_EQ(changed.cArgs, 2u);
    EXPECT_EQ(changed.cNamedArgs, 0u);
    EXPECT_TRUE(changed.resultNull);
    EXPECT_TRUE(changed.excepNull);
    EXPECT_TRUE(changed.argErrNull);
    EXPECT_EQ(changed.args[0].vt, VT_BYREF | VT_BOOL);
    EXPECT_EQ(changed.args[1].vt, VT_BSTR);
    EXPECT_EQ(Text(changed.args[1].bstrVal), u"hello");
    // The sink's write through the reference reaches the caller.
    EXPECT_EQ(cancel, VARIANT_TRUE);
    EXPECT_EQ(sink->m_calls[1].args[0].vt, VT_DISPATCH);
    EXPECT_EQ(sink->m_calls[1].args[0].pdispVal, item);
    // The firing borrowed the text and the object.
    SysFreeString(text);
    // Has to come before the item's release, which must find no other reference left.
    sink->Forget();
    EXPECT_EQ(item->Release(), 0u);
    sink->Release();
}

TEST(FireEventTest, EventsWithoutArgumentsPassNoArray)
{
    RecordingSink* sink = RecordingSink::Create();
    ASSERT_EQ(ce::FireEvent(sink, 5), S_OK);
    ASSERT_EQ(sink->m_calls.size(), 1u);
    EXPECT_EQ(sink->m_calls[0].cArgs, 0u);
    // With no arguments the array pointer itself is null, not merely the count 0.
    EXPECT_TRUE(sink->m_calls[0].argsNull);
    EXPECT_EQ(ce::FireEvent(nullptr, 5), E_POINTER);
    sink->Release();
}

TEST(FireEventTest, DescribedEventsCarryTheTypesOfTheirDescription)
{
    RecordingSink* sink = RecordingSink::Create();
    LONG shift = 3;
    // The event description decides the types: the int 1 and the LONG 3 both go out as VT_INT, and
    // the double 4.0 as VT_R4.
    ASSERT_EQ(ce::FireEvent(sink, test::kTestEventsDesc, -605, 1, shift, 10.0f, 4.0), S_OK);
    ASSERT_EQ(sink->m_calls.size(), 1u);
    const std::vector<VARIANT>& a = sink->m_calls[0].args;
    ASSERT_EQ(a.size(), 4u);
    // The last element is the first argument given, so the checks run from a[3] down to a[0].
    EXPECT_EQ(a[3].vt, VT_INT);
    EXPECT_EQ(a[3].intVal, 1);
    EXPECT_EQ(a[2].vt, VT_INT);
    EXPECT_EQ(a[2].intVal, 3);
    EXPECT_EQ(a[1].vt, VT_R4);
    EXPECT_EQ(a[1].fltVal, 10.0f);
    // A double given for a single is converted.
    EXPECT_EQ(a[0].vt, VT_R4);
    EXPECT_EQ(a[0].fltVal, 4.0f);

    // The described event has four arguments and only two are given. The next call names an event
    // that is not described.
    EXPECT_EQ(ce::FireEvent(sink, test::kTestEventsDesc, -605, 1, 2), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(ce::FireEvent(sink, test::kTestEventsDesc, 77), DISP_E_MEMBERNOTFOUND);
    // Still one call, so both refusals happened before the sink was reached.
    EXPECT_EQ(sink->m_calls.size(), 1u);
    sink->Release();
}

} // namespace
