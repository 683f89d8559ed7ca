// VARIANT initialisation, clearing and copying.
#include "TestSupport.h"

#include <gtest/gtest.h>

using ce::test::CountedObject;
using ce::test::Text;

// VariantClear frees a BSTR, releases an interface and empties the variant.
TEST(Variant, ClearReleasesOwnedValues)
{
    CountedObject object(true);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = &object;
    // Gives the variant a reference of its own, which VariantClear then releases; the count goes
    // from 1 to 2 and back to 1.
    object.AddRef();
    ASSERT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(object.references(), 1u);

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"freed by clear");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

// By-reference variants own nothing: clearing leaves the referenced values alone.
TEST(Variant, ClearOfReferenceFreesNothing)
{
    CountedObject object(false);
    // VT_BYREF | VT_UNKNOWN needs the address of an interface pointer, so the pointer is kept in a
    // variable that outlives the variant's use of it.
    IUnknown* held = &object;
    BSTR text = SysAllocString(u"kept");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &text;
    EXPECT_EQ(VariantClear(&v), S_OK);
    v.vt = VT_BYREF | VT_UNKNOWN;
    v.ppunkVal = &held;
    EXPECT_EQ(VariantClear(&v), S_OK);
    // The object was never given an extra reference, so releasing through the by-reference variant
    // would have brought the count below 1.
    EXPECT_EQ(object.references(), 1u);
    EXPECT_EQ(Text(text), u"kept");
    SysFreeString(text);
}

// Invalid type codes and null pointers are refused without touching anything.
TEST(Variant, ClearRejectsBadInput)
{
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    VARIANT v;
    VariantInit(&v);
    // VT_VARIANT is valid only with a reference or array flag, VT_PTR belongs to type
    // descriptions, VT_EMPTY has no value to refer to, and VT_VECTOR is not allowed in a VARIANT.
    for (VARTYPE bad : { VARTYPE(VT_VARIANT), VARTYPE(VT_PTR), VARTYPE(0x7FF), VARTYPE(VT_EMPTY | VT_BYREF),
                         VARTYPE(VT_I4 | VT_VECTOR) }) {
        v.vt = bad;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << bad;
        EXPECT_EQ(v.vt, bad);
    }
}

// VariantCopy makes an independent copy of a BSTR, keeping its byte length.
TEST(Variant, CopyDuplicatesText)
{
    ce::test::ScopedVariant source, copy;
    source->vt = VT_BSTR;
    // Three bytes are one and a half UTF-16 units. A copy measured in characters would lose the
    // last byte, so this length shows whether bytes are counted.
    source->bstrVal = SysAllocStringByteLen("abc", 3);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy->vt, VT_BSTR);
    EXPECT_NE(copy->bstrVal, source->bstrVal);
    EXPECT_EQ(SysStringByteLen(copy->bstrVal), 3u);
    EXPECT_EQ(std::memcmp(copy->bstrVal, "abc", 3), 0);
}

// A null BSTR copies as a null BSTR.
TEST(Variant, CopyOfNullText)
{
    ce::test::ScopedVariant source, copy;
    source->vt = VT_BSTR;
    source->bstrVal = nullptr;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy->vt, VT_BSTR);
    EXPECT_EQ(copy->bstrVal, nullptr);
}

// VariantCopy adds a reference to interfaces and clears the old destination first.
TEST(Variant, CopyAddsReference)
{
    CountedObject first(true), second(true);
    VARIANT source, dest;
    VariantInit(&source);
    VariantInit(&dest);
    source.vt = VT_DISPATCH;
    source.pdispVal = &first;
    dest.vt = VT_UNKNOWN;
    dest.punkVal = &second;
    // dest owns this reference, and VariantCopy has to release it when it replaces the value.
    // source merely borrows first, which is why dest alone is cleared below.
    second.AddRef();
    ASSERT_EQ(VariantCopy(&dest, &source), S_OK);
    EXPECT_EQ(first.references(), 2u);
    EXPECT_EQ(second.references(), 1u);
    VariantClear(&dest);
    EXPECT_EQ(first.references(), 1u);
}

// Copying a variant onto itself changes nothing.
TEST(Variant, CopyOntoItself)
{
    ce::test::ScopedVariant v;
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(u"same");
    BSTR before = v->bstrVal;
    EXPECT_EQ(VariantCopy(&v, &v), S_OK);
    // The same pointer must survive. Clearing the destination first, as for an ordinary copy,
    // would free the text before it could be copied.
    EXPECT_EQ(v->bstrVal, before);
}

// VariantCopy deep-copies arrays.
TEST(Variant, CopyDuplicatesArray)
{
    ce::test::ScopedVariant source, copy;
    source->vt = VT_ARRAY | VT_BSTR;
    source->parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 1;
    // SafeArrayPutElement stores its own copy of the string, so the temporary may free its BSTR at
    // the end of the statement. The other element, index 0, stays a null BSTR.
    ASSERT_EQ(SafeArrayPutElement(source->parray, &index, ce::test::ScopedBstr(u"two").get()), S_OK);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_NE(copy->parray, source->parray);
    BSTR copied = nullptr;
    // SafeArrayGetElement also returns a copy, which the caller has to free.
    ASSERT_EQ(SafeArrayGetElement(copy->parray, &index, &copied), S_OK);
    EXPECT_EQ(Text(copied), u"two");
    SysFreeString(copied);
}

// VariantCopyInd dereferences each by-reference form into an owned value.
TEST(Variant, CopyIndDereferences)
{
    LONG number = 42;
    double real = 2.5;
    VARIANT_BOOL flag = VARIANT_TRUE;
    BSTR text = SysAllocString(u"referenced");
    CountedObject object(true);
    IDispatch* dispatch = &object;

    VARIANT source;
    VariantInit(&source);
    // Reused for each form below. Every VariantCopyInd call replaces the previous result, while
    // source holds nothing but references and needs no clearing.
    ce::test::ScopedVariant out;

    source.vt = VT_BYREF | VT_I4;
    source.plVal = &number;
    ASSERT_EQ(VariantCopyInd(&out, &source), S_OK);
    EXPECT_EQ(out->vt, VT_I4);
    EXPECT_EQ(out->lVal, 42);

    source.vt = VT_BYREF | VT_R8;
    source.pdblVal = &real;
    ASSERT_EQ(VariantCopyInd(&out, &source), S_OK);
    EXPECT_EQ(out->vt, VT_R8);
    EXPECT_EQ(out->dblVal, 2.5);

    source.vt = VT_BYREF | VT_BOOL;
    source.pboolVal = &flag;
    ASSERT_EQ(VariantCopyInd(&out, &source), S_OK);
    EXPECT_EQ(out->vt, VT_BOOL);
    EXPECT_EQ(out->boolVal, VARIANT_TRUE);

    source.vt = VT_BYREF | VT_BSTR;
    source.pbstrVal = &text;
    ASSERT_EQ(VariantCopyInd(&out, &source), S_OK);
    EXPECT_EQ(out->vt, VT_BSTR);
    // The result must be a separate BSTR, because both out and the local variable free theirs.
    EXPECT_NE(out->bstrVal, text);
    EXPECT_EQ(Text(out->bstrVal), u"referenced");

    source.vt = VT_BYREF | VT_DISPATCH;
    source.ppdispVal = &dispatch;
    ASSERT_EQ(VariantCopyInd(&out, &source), S_OK);
    EXPECT_EQ(out->vt, VT_DISPATCH);
    // One reference belongs to the object itself and one to the copy; clearing out gives the
    // second one back.
    EXPECT_EQ(object.references(), 2u);
    VariantClear(&out);
    EXPECT_EQ(object.references(), 1u);

    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_I2;
    inner.iVal = -7;
    source.vt = VT_BYREF | VT_VARIANT;
    source.pvarVal = &inner;
    ASSERT_EQ(VariantCopyInd(&out, &source), S_OK);
    // The result takes the type of the inner variant, so no VT_VARIANT is left in it.
    EXPECT_EQ(out->vt, VT_I2);
    EXPECT_EQ(out->iVal, -7);

    SysFreeString(text);
}

// A variant reference to a variant reference, or a null reference, is refused.
TEST(Variant, CopyIndRejectsBadReferences)
{
    VARIANT inner, outer, source;
    VariantInit(&inner);
    VariantInit(&outer);
    VariantInit(&source);
    // source refers to outer, which in turn refers to inner. A single level of VT_VARIANT
    // reference is followed; the second is refused even though inner is valid.
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.pvarVal = &inner;
    source.vt = VT_BYREF | VT_VARIANT;
    source.pvarVal = &outer;
    ce::test::ScopedVariant out;
    EXPECT_EQ(VariantCopyInd(&out, &source), E_INVALIDARG);
    source.vt = VT_BYREF | VT_I4;
    source.plVal = nullptr;
    EXPECT_EQ(VariantCopyInd(&out, &source), E_INVALIDARG);
    // Neither refused call may have written to the destination.
    EXPECT_EQ(out->vt, VT_EMPTY);
    EXPECT_EQ(VariantCopyInd(nullptr, &source), E_INVALIDARG);
    EXPECT_EQ(VariantCopyInd(&out, nullptr), E_INVALIDARG);
}

// VariantCopyInd in place replaces a reference by the value it refers to.
TEST(Variant, CopyIndInPlace)
{
    BSTR text = SysAllocString(u"in place");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &text;
    // The pointer shares storage with the result, so it has to be read before v is overwritten.
    // Being a reference, the old value is not freed.
    ASSERT_EQ(VariantCopyInd(&v, &v), S_OK);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(Text(v.bstrVal), u"in place");
    // v now owns a copy, separate from the text it referred to, so both are freed.
    VariantClear(&v);
    SysFreeString(text);
}
