// Every allocator of the automation run time fails cleanly when the failure
// injector says so, and leaves what it was given untouched.
#include "TestSupport.h"

#include "kernel/Kernel.h"
#include "oleaut/ErrorInfo.h"

#include <gtest/gtest.h>

using ce::test::Text;

namespace {

class AutomationAllocation : public ::testing::Test {
protected:
    void TearDown() override { CeFailNextAllocations(0); }

    // Arms the injector for the next allocation only.
    static void FailNext() { CeFailNextAllocations(1); }
    // True when the injected failure was consumed by an allocation.
    static bool Consumed() { return CeAllocationFailuresPending() == 0; }
};

} // namespace

// Each BSTR allocator returns null when its allocation fails.
TEST_F(AutomationAllocation, BstrAllocators)
{
    FailNext();
    EXPECT_EQ(SysAllocString(u"x"), nullptr);
    EXPECT_TRUE(Consumed());
    FailNext();
    EXPECT_EQ(SysAllocStringLen(u"xy", 2), nullptr);
    EXPECT_TRUE(Consumed());
    FailNext();
    EXPECT_EQ(SysAllocStringByteLen("xyz", 3), nullptr);
    EXPECT_TRUE(Consumed());
    FailNext();
    EXPECT_EQ(SysAllocString(u""), nullptr);
    EXPECT_TRUE(Consumed());
}

// A failed reallocation keeps the old text.
TEST_F(AutomationAllocation, ReallocationKeepsOldText)
{
    BSTR text = SysAllocString(u"old");
    FailNext();
    EXPECT_FALSE(SysReAllocString(&text, u"new"));
    EXPECT_EQ(Text(text), u"old");
    FailNext();
    EXPECT_FALSE(SysReAllocStringLen(&text, u"newer", 5));
    EXPECT_EQ(Text(text), u"old");
    SysFreeString(text);
}

// Array creation fails with null or E_OUTOFMEMORY at each of its allocations.
TEST_F(AutomationAllocation, SafeArrayAllocators)
{
    FailNext();
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 4), nullptr);
    EXPECT_TRUE(Consumed());
    SAFEARRAYBOUND bounds[2] = { { 2, 0 }, { 3, 0 } };
    CeFailNextAllocations(2);
    EXPECT_EQ(SafeArrayCreate(VT_BSTR, 2, bounds), nullptr);

    SAFEARRAY* psa = nullptr;
    FailNext();
    EXPECT_EQ(SafeArrayAllocDescriptor(1, &psa), E_OUTOFMEMORY);
    EXPECT_EQ(psa, nullptr);
    FailNext();
    EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_VARIANT, 1, &psa), E_OUTOFMEMORY);
    EXPECT_EQ(psa, nullptr);

    ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_I4, 1, &psa), S_OK);
    psa->rgsabound[0] = { 4, 0 };
    FailNext();
    EXPECT_EQ(SafeArrayAllocData(psa), E_OUTOFMEMORY);
    EXPECT_EQ(psa->pvData, nullptr);
    ASSERT_EQ(SafeArrayAllocData(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// Copying and reading BSTR elements fails cleanly; the source array stays intact.
TEST_F(AutomationAllocation, SafeArrayElementCopies)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(psa, nullptr);
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(psa, &index, ce::test::ScopedBstr(u"kept").get()), S_OK);

    SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
    FailNext();
    EXPECT_EQ(SafeArrayCopy(psa, &copy), E_OUTOFMEMORY);
    EXPECT_EQ(copy, nullptr);

    BSTR out = reinterpret_cast<BSTR>(2);
    FailNext();
    EXPECT_EQ(SafeArrayGetElement(psa, &index, &out), E_OUTOFMEMORY);
    EXPECT_EQ(psa->cLocks, 0u);

    ce::test::ScopedBstr lost(u"lost");
    FailNext();
    EXPECT_EQ(SafeArrayPutElement(psa, &index, lost.get()), E_OUTOFMEMORY);
    EXPECT_EQ(Text(static_cast<BSTR*>(psa->pvData)[0]), u"kept");
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// VariantCopy and VariantChangeType report E_OUTOFMEMORY and keep the destination.
TEST_F(AutomationAllocation, VariantCopiesAndConversions)
{
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(u"source");
    VARIANT dest;
    VariantInit(&dest);
    dest.vt = VT_I4;
    dest.lVal = 9;

    FailNext();
    EXPECT_EQ(VariantCopy(&dest, &source), E_OUTOFMEMORY);
    EXPECT_EQ(dest.vt, VT_I4);
    EXPECT_EQ(dest.lVal, 9);

    VARIANT number;
    VariantInit(&number);
    number.vt = VT_R8;
    number.dblVal = 1.25;
    FailNext();
    EXPECT_EQ(VariantChangeType(&dest, &number, 0, VT_BSTR), E_OUTOFMEMORY);
    EXPECT_EQ(dest.vt, VT_I4);
    FailNext();
    EXPECT_EQ(VariantChangeType(&number, &number, 0, VT_BSTR), E_OUTOFMEMORY);
    EXPECT_EQ(number.vt, VT_R8);
    EXPECT_EQ(number.dblVal, 1.25);

    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    FailNext();
    EXPECT_EQ(VariantCopy(&dest, &array), E_OUTOFMEMORY);
    EXPECT_EQ(dest.vt, VT_I4);

    VariantClear(&array);
    VariantClear(&source);
}

// CreateErrorInfo reports E_OUTOFMEMORY with a null object.
TEST_F(AutomationAllocation, CreateErrorInfo)
{
    ICreateErrorInfo* create = reinterpret_cast<ICreateErrorInfo*>(1);
    FailNext();
    EXPECT_EQ(CreateErrorInfo(&create), E_OUTOFMEMORY);
    EXPECT_EQ(create, nullptr);
    EXPECT_TRUE(Consumed());
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->Release();
}
