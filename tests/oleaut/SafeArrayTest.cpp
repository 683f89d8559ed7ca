// SAFEARRAY creation, bounds, element access, locking, copying and destruction.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using ce::test::CountedObject;
using ce::test::Text;

// Each element type gets its standard size and its type back from the flags.
TEST(SafeArray, ElementSizesAndTypes)
{
    struct Case {
        VARTYPE vt;
        UINT size;
    };
    // Pointer-sized elements take 8 bytes because pointers are 64 bits wide here, and a VARIANT
    // takes 24: an 8-byte header and a 16-byte value.
    const Case cases[] = {
        { VT_UI1, 1 }, { VT_I1, 1 },  { VT_I2, 2 },       { VT_BOOL, 2 },    { VT_I4, 4 },
        { VT_R4, 4 },  { VT_ERROR, 4 }, { VT_R8, 8 },     { VT_CY, 8 },      { VT_DATE, 8 },
        { VT_I8, 8 },  { VT_BSTR, 8 }, { VT_VARIANT, 24 }, { VT_UNKNOWN, 8 }, { VT_DISPATCH, 8 },
        { VT_DECIMAL, 16 },
    };
    for (const Case& c : cases) {
        SAFEARRAY* psa = SafeArrayCreateVector(c.vt, 0, 3);
        ASSERT_NE(psa, nullptr) << c.vt;
        EXPECT_EQ(SafeArrayGetElemsize(psa), c.size) << c.vt;
        EXPECT_EQ(SafeArrayGetDim(psa), 1u);
        // Starts as a type that is not in the table, so a call that left it untouched would fail
        // the comparison.
        VARTYPE vt = VT_EMPTY;
        ASSERT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }
}

// Types that cannot be array elements are refused.
TEST(SafeArray, InvalidElementTypes)
{
    // A bound gives the element count first and the lower bound second, so this is one element at
    // index 0. It is valid, which leaves the element type as the only reason to refuse.
    SAFEARRAYBOUND bound = { 1, 0 };
    // The casts give all list entries one type, which the loop needs to deduce its initializer
    // list.
    for (VARTYPE vt : { VARTYPE(VT_EMPTY), VARTYPE(VT_NULL), VARTYPE(VT_PTR), VARTYPE(VT_I4 | VT_BYREF),
                        VARTYPE(VT_RECORD), VARTYPE(0x7FF) })
        EXPECT_EQ(SafeArrayCreate(vt, 1, &bound), nullptr) << vt;
    // With a valid type, the dimension count and then the missing bounds are the only faults.
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
}

// Bounds of every dimension read back in the order they were given.
TEST(SafeArray, MultiDimensionalBounds)
{
    // Each upper bound is lower + count - 1, so { 3, 10 } covers 10 to 10 + 3 - 1 = 12.
    SAFEARRAYBOUND bounds[3] = { { 2, -1 }, { 3, 10 }, { 4, 0 } };
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 3, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 3u);
    struct Expect {
        UINT dim;
        LONG lower;
        LONG upper;
    };
    for (Expect e : { Expect { 1, -1, 0 }, Expect { 2, 10, 12 }, Expect { 3, 0, 3 } }) {
        // 99 is none of the expected bounds, so a value that was never written shows up.
        LONG lower = 99, upper = 99;
        ASSERT_EQ(SafeArrayGetLBound(psa, e.dim, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(psa, e.dim, &upper), S_OK);
        EXPECT_EQ(lower, e.lower) << e.dim;
        EXPECT_EQ(upper, e.upper) << e.dim;
    }
    LONG value = 0;
    // Dimensions are numbered from 1, so 0 and 4 are the nearest invalid numbers on either side of
    // 1 to 3.
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 4, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// Every index of a three-dimensional array addresses its own element; the
// first dimension varies fastest in memory.
TEST(SafeArray, MultiDimensionalElements)
{
    SAFEARRAYBOUND bounds[3] = { { 2, -1 }, { 3, 10 }, { 4, 0 } };
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 3, bounds);
    ASSERT_NE(psa, nullptr);
    // The first dimension runs in the innermost loop, so the 2 * 3 * 4 = 24 elements are written
    // in memory order.
    for (LONG k = 0; k < 4; ++k)
        for (LONG j = 10; j < 13; ++j)
            for (LONG i = -1; i < 1; ++i) {
                LONG index[3] = { i, j, k };
                // Each index triple gives a different value: j * 100 + k stays within 1000 to
                // 1203, while a step in i moves it by 10000. The first element, { -1, 10, 0 },
                // holds -10000 + 1000 + 0 = -9000.
                LONG value = i * 10000 + j * 100 + k;
                ASSERT_EQ(SafeArrayPutElement(psa, index, &value), S_OK);
            }
    LONG* data = nullptr;
    // Access also locks the array, so it has to be paired with the unaccess call below before the
    // destroy can succeed.
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    size_t offset = 0;
    // Reads the raw memory with the same nesting as the writes. Offset 0 is { -1, 10, 0 } and
    // offset 1 is { 0, 10, 0 }, which shows that neighbours differ in the first index.
    for (LONG k = 0; k < 4; ++k)
        for (LONG j = 10; j < 13; ++j)
            for (LONG i = -1; i < 1; ++i)
                EXPECT_EQ(data[offset++], i * 10000 + j * 100 + k);
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // The last element, at offset 23: 0 * 10000 + 12 * 100 + 3 = 1203.
    LONG index[3] = { 0, 12, 3 };
    LONG value = 0;
    ASSERT_EQ(SafeArrayGetElement(psa, index, &value), S_OK);
    EXPECT_EQ(value, 1203);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// Any index outside its dimension's bounds is DISP_E_BADINDEX and touches nothing.
TEST(SafeArray, IndexChecks)
{
    // Valid indexes are 1 to 3 in the first dimension and -5 to -4 in the second.
    SAFEARRAYBOUND bounds[2] = { { 3, 1 }, { 2, -5 } };
    SAFEARRAY* psa = SafeArrayCreate(VT_R8, 2, bounds);
    ASSERT_NE(psa, nullptr);
    struct Case {
        LONG first;
        LONG second;
    };
    // Each case breaks one dimension only. Four miss by one; the last two are extremes where index
    // minus lower bound, such as INT32_MAX + 5, does not fit in a signed 32-bit value.
    const Case bad[] = { { 0, -5 }, { 4, -5 }, { 1, -6 }, { 1, -3 }, { INT32_MIN, -5 }, { 1, INT32_MAX } };
    double value = 1.0;
    for (const Case& c : bad) {
        LONG index[2] = { c.first, c.second };
        EXPECT_EQ(SafeArrayPutElement(psa, index, &value), DISP_E_BADINDEX) << c.first << "," << c.second;
        EXPECT_EQ(SafeArrayGetElement(psa, index, &value), DISP_E_BADINDEX);
        void* pointer = nullptr;
        EXPECT_EQ(SafeArrayPtrOfIndex(psa, index, &pointer), DISP_E_BADINDEX);
    }
    // Both indexes sit on their upper bounds, 1 + 3 - 1 = 3 and -5 + 2 - 1 = -4, so the last valid
    // element is accepted.
    LONG good[2] = { 3, -4 };
    EXPECT_EQ(SafeArrayPutElement(psa, good, &value), S_OK);
    EXPECT_EQ(SafeArrayGetElement(psa, good, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPutElement(psa, nullptr, &value), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// Locks nest; a locked array cannot be destroyed; unlocking too often fails.
TEST(SafeArray, Locking)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_NE(psa, nullptr);
    void* data = nullptr;
    // Access takes the first lock and the plain lock below takes the second, hence a count of 2.
    // Both kinds share one counter.
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(data, psa->pvData);
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(psa->cLocks, 2u);
    // None of the three ways to free the array may go ahead while a pointer to its data could be
    // in use.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyData(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyDescriptor(psa), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    // One lock from the access call is still held, so a single unlock is not enough.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // The count is already 0. The destroy that follows still succeeds, so the failed unlock did
    // not disturb the counter.
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// A variant holding a locked array cannot be cleared either.
TEST(SafeArray, LockedArrayInVariant)
{
    VARIANT v;
    VariantInit(&v);
    // The variant owns the array from here on, so clearing it is what destroys the array.
    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    // The refused clear leaves the type in place. Were it reset to VT_EMPTY, the second clear
    // would have nothing to free and the array would leak.
    EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
    ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
    EXPECT_EQ(VariantClear(&v), S_OK);
}

// BSTR elements are copied in and out, replaced, and freed with the array.
TEST(SafeArray, TextElements)
{
    // The lower bound is 5 with two elements, so index 5 is slot 0 of pvData and index 6 is slot
    // 1.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 5, 2);
    ASSERT_NE(psa, nullptr);
    LONG index = 5;
    BSTR text = SysAllocString(u"first");
    // A BSTR is passed as the pointer itself, not as the address of a variable, unlike numbers and
    // VARIANTs.
    ASSERT_EQ(SafeArrayPutElement(psa, &index, text), S_OK);
    SysFreeString(text); // The array holds its own copy.
    // The temporary owner lives until the end of the statement, so its text is valid during the
    // call and freed straight after it.
    ASSERT_EQ(SafeArrayPutElement(psa, &index, ce::test::ScopedBstr(u"second").get()), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(psa, &index, &out), S_OK);
    EXPECT_EQ(Text(out), u"second");
    // A different address from the stored one shows that the caller got its own copy, which it has
    // to free.
    EXPECT_NE(out, static_cast<BSTR*>(psa->pvData)[0]);
    SysFreeString(out);
    // A null text is stored as null; an unset element reads as null.
    LONG other = 6;
    // The variable still holds the old freed pointer, so the null checked next can only come from
    // this call.
    ASSERT_EQ(SafeArrayGetElement(psa, &other, &out), S_OK);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(SafeArrayPutElement(psa, &index, nullptr), S_OK);
    EXPECT_EQ(static_cast<BSTR*>(psa->pvData)[0], nullptr);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// VARIANT elements are deep-copied; interface elements are reference-counted.
TEST(SafeArray, VariantAndInterfaceElements)
{
    CountedObject object(true);
    {
        SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        ASSERT_NE(psa, nullptr);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        // The variant borrows the object without adding a reference, so it must not be cleared;
        // that would release a reference it never took.
        v.pdispVal = &object;
        LONG index = 1;
        ASSERT_EQ(SafeArrayPutElement(psa, &index, &v), S_OK);
        EXPECT_EQ(object.references(), 2u);
        VARIANT out;
        // The variant goes in uninitialised, because the call fills it without reading its old
        // content. It then owns a third reference, next to those of the test and the array.
        ASSERT_EQ(SafeArrayGetElement(psa, &index, &out), S_OK);
        EXPECT_EQ(out.vt, VT_DISPATCH);
        EXPECT_EQ(object.references(), 3u);
        VariantClear(&out);
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
        EXPECT_EQ(object.references(), 1u);
    }
    for (VARTYPE vt : { VARTYPE(VT_UNKNOWN), VARTYPE(VT_DISPATCH) }) {
        SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, 1);
        ASSERT_NE(psa, nullptr);
        LONG index = 0;
        // Interface elements are passed as the interface pointer itself, like a BSTR.
        ASSERT_EQ(SafeArrayPutElement(psa, &index, static_cast<IDispatch*>(&object)), S_OK);
        EXPECT_EQ(object.references(), 2u);
        IUnknown* out = nullptr;
        ASSERT_EQ(SafeArrayGetElement(psa, &index, &out), S_OK);
        EXPECT_EQ(object.references(), 3u);
        out->Release();
        // Storing null drops the reference held by the replaced element, so the count falls back
        // to the test's own.
        ASSERT_EQ(SafeArrayPutElement(psa, &index, nullptr), S_OK);
        EXPECT_EQ(object.references(), 1u);
        // The slot is filled again so that the destroy has a reference to release.
        ASSERT_EQ(SafeArrayPutElement(psa, &index, static_cast<IDispatch*>(&object)), S_OK);
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
        EXPECT_EQ(object.references(), 1u);
    }
}

// SafeArrayCopy makes an independent deep copy with the same shape and type.
TEST(SafeArray, Copy)
{
    CountedObject object(true);
    SAFEARRAYBOUND bounds[2] = { { 2, 0 }, { 2, 1 } };
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
    ASSERT_NE(psa, nullptr);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"cell");
    VARIANT dispatch;
    VariantInit(&dispatch);
    dispatch.vt = VT_DISPATCH;
    dispatch.pdispVal = &object;
    // Indexes run 0 to 1 and 1 to 2, so these are the first and last elements; the two between
    // them stay empty.
    LONG first[2] = { 0, 1 };
    LONG last[2] = { 1, 2 };
    ASSERT_EQ(SafeArrayPutElement(psa, first, &text), S_OK);
    ASSERT_EQ(SafeArrayPutElement(psa, last, &dispatch), S_OK);
    // The array has its own copy of the text by now. The other variant only borrows the object and
    // is left alone.
    VariantClear(&text);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    // One reference each for the test, the source array and the copy.
    EXPECT_EQ(object.references(), 3u);
    EXPECT_EQ(SafeArrayGetDim(copy), 2u);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(copy, 2, &upper), S_OK);
    EXPECT_EQ(upper, 2);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);
    // The source goes first, so the reads below would fail if the copy shared its memory.
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    VARIANT out;
    ASSERT_EQ(SafeArrayGetElement(copy, first, &out), S_OK);
    EXPECT_EQ(Text(out.bstrVal), u"cell");
    VariantClear(&out);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(object.references(), 1u);

    // A non-null start value proves that copying a null array writes null and does not merely
    // return S_OK.
    SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(SafeArrayCopy(nullptr, nullptr), E_INVALIDARG);
}

// Arrays with no elements are valid and copy and destroy cleanly.
TEST(SafeArray, EmptyArrays)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 0);
    ASSERT_NE(psa, nullptr);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
    // With no elements the upper bound falls one below the lower: 0 + 0 - 1 = -1. Even index 0 is
    // therefore out of range.
    EXPECT_EQ(upper, -1);
    LONG index = 0;
    BSTR out = nullptr;
    EXPECT_EQ(SafeArrayGetElement(psa, &index, &out), DISP_E_BADINDEX);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// Sizes beyond what the platform would ever hold fail instead of wrapping around.
TEST(SafeArray, HugeSizesFail)
{
    SAFEARRAYBOUND bounds[3] = { { 0xFFFFFFFFu, 0 }, { 0xFFFFFFFFu, 0 }, { 16, 0 } };
    // The full byte count, about 2^64 elements times 16 times 24, does not fit in 64 bits.
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, bounds), nullptr);
    // 4294967295 * 8 is about 32 GiB, which fits in 64 bits but would wrap in 32.
    EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0xFFFFFFFFu), nullptr);
}

// The descriptor and data can be made in two steps and freed in two steps.
TEST(SafeArray, DescriptorAndDataSeparately)
{
    SAFEARRAY* psa = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_BSTR, 2, &psa), S_OK);
    // The descriptor stores its bounds in reverse, last dimension first. Index { 2, 1 } below is
    // valid because the first dimension has the 3 elements from entry 1. The bounds must be set
    // before the data is allocated, since they determine its size.
    psa->rgsabound[0] = { 2, 0 };
    psa->rgsabound[1] = { 3, 0 };
    ASSERT_EQ(SafeArrayAllocData(psa), S_OK);
    LONG index[2] = { 2, 1 };
    ASSERT_EQ(SafeArrayPutElement(psa, index, ce::test::ScopedBstr(u"x").get()), S_OK);
    ASSERT_EQ(SafeArrayDestroyData(psa), S_OK);
    // The descriptor outlives its data and has to be freed by its own call.
    EXPECT_EQ(psa->pvData, nullptr);
    ASSERT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);

    SAFEARRAY* bare = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptor(1, &bare), S_OK);
    VARTYPE vt = VT_EMPTY;
    // This descriptor was made without an element type, so there is none to report.
    EXPECT_EQ(SafeArrayGetVartype(bare, &vt), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroyDescriptor(bare), S_OK);
    EXPECT_EQ(SafeArrayAllocDescriptor(0, &bare), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAllocDescriptor(1, nullptr), E_INVALIDARG);
}

// Null arrays are refused (or ignored where the standard functions ignore them).
TEST(SafeArray, NullArrays)
{
    // Valid arguments for the calls below, so the null array is the only thing wrong with them.
    void* data = nullptr;
    LONG value = 0;
    LONG index = 0;
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayUnlock(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
    // These two return plain numbers with no room for an error code, so a null array reads as 0.
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &value), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(nullptr, &index, &value), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPutElement(nullptr, &index, &value), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
}
