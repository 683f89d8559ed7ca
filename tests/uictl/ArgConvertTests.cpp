// How the automation objects read VARIANT arguments: numbers from every
// numeric type and through references, texts only where allowed, objects
// and arrays never; key and caption texts with their default.
#include "TestText.h"
#include "items/ArgConvert.h"
#include "kernel/Kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using uictltest::Bstr;

// One row of the table. Despite its name, refused is what WholeNumber must return under
// NumberText::Refuse, and converted what it must return under NumberText::Convert. Each LONG
// counts only when the flag before it is true.
struct NumberCase {
    const char* name;
    VARIANT value;
    bool refused;
    LONG refusedValue;
    bool converted;
    LONG convertedValue;
};

VARIANT Make(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

// Every kind of argument gives the number it stands for, or none; a text
// counts only when asked for.
TEST(ArgConvert, WholeNumberTable)
{
    static LONG referenced = 7;
    static VARIANT inner = [] {
        VARIANT v = Make(VT_I2);
        v.iVal = -5;
        return v;
    }();
    static Bstr three(u"3");
    static Bstr word(u"three");
    // One element with lower bound 0. The array row holds only the pointer, so the array is
    // destroyed once, after the loop.
    SAFEARRAYBOUND bound { 1, 0 };
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 1, &bound);

    std::vector<NumberCase> cases;
    // ok and n go with Refuse, okText and nText with Convert. The VARIANT is copied into the row,
    // so v can be filled again for the next one.
    auto add = [&](const char* name, VARIANT v, bool ok, LONG n, bool okText, LONG nText) {
        cases.push_back({ name, v, ok, n, okText, nText });
    };
    VARIANT v = Make(VT_I4);
    v.lVal = 12;
    add("i4", v, true, 12, true, 12);
    v = Make(VT_I2);
    v.iVal = -3;
    add("i2", v, true, -3, true, -3);
    v = Make(VT_UI1);
    // 200 needs the unsigned reading; as a signed byte it would be -56.
    v.bVal = 200;
    add("ui1", v, true, 200, true, 200);
    v = Make(VT_R4);
    v.fltVal = 2.0f;
    add("r4", v, true, 2, true, 2);
    v = Make(VT_R8);
    // Cutting off the fraction would give 2.
    v.dblVal = 2.6;
    add("r8 rounds", v, true, 3, true, 3);
    v = Make(VT_R8);
    // A LONG ends at 2147483647, so the answer is no number, not a clamped or wrapped one.
    v.dblVal = 1e20;
    add("r8 out of range", v, false, 0, false, 0);
    v = Make(VT_BOOL);
    // VARIANT_TRUE is -1, and the number keeps that value instead of becoming 1.
    v.boolVal = VARIANT_TRUE;
    add("bool", v, true, -1, true, -1);
    v = Make(VT_BYREF | VT_I4);
    v.plVal = &referenced;
    add("reference to i4", v, true, 7, true, 7);
    v = Make(VT_BYREF | VT_VARIANT);
    v.pvarVal = &inner;
    add("reference to a variant", v, true, -5, true, -5);
    v = Make(VT_BSTR);
    v.bstrVal = three.s;
    add("text spelling a number", v, false, 0, true, 3);
    v = Make(VT_BSTR);
    v.bstrVal = word.s;
    add("text", v, false, 0, false, 0);
    add("empty", Make(VT_EMPTY), false, 0, false, 0);
    add("null", Make(VT_NULL), false, 0, false, 0);
    v = Make(VT_ERROR);
    v.scode = DISP_E_PARAMNOTFOUND;
    add("omitted", v, false, 0, false, 0);
    v = Make(VT_DISPATCH);
    v.pdispVal = nullptr;
    add("object", v, false, 0, false, 0);
    v = Make(VT_ARRAY | VT_I4);
    v.parray = array;
    add("array", v, false, 0, false, 0);
    v = Make(VT_BYREF | VT_I4);
    v.plVal = nullptr;
    add("null reference", v, false, 0, false, 0);

    for (const NumberCase& c : cases) {
        // No row expects 12345, so a call that returns true without storing a number fails the
        // comparison. It is set again before the second call, so that the first result cannot pass
        // for the second.
        LONG n = 12345;
        EXPECT_EQ(ce::WholeNumber(c.value, ce::NumberText::Refuse, &n), c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(n, c.refusedValue) << c.name;
        }
        n = 12345;
        EXPECT_EQ(ce::WholeNumber(c.value, ce::NumberText::Convert, &n), c.converted) << c.name;
        if (c.converted) {
            EXPECT_EQ(n, c.convertedValue) << c.name;
        }
    }
    SafeArrayDestroy(array);
}

// Missing means VT_EMPTY or VT_ERROR, also behind a reference.
TEST(ArgConvert, MissingArguments)
{
    VARIANT omitted = Make(VT_ERROR);
    omitted.scode = DISP_E_PARAMNOTFOUND;
    VARIANT ref = Make(VT_BYREF | VT_VARIANT);
    ref.pvarVal = &omitted;
    EXPECT_TRUE(ce::IsMissingArg(Make(VT_EMPTY)));
    EXPECT_TRUE(ce::IsMissingArg(omitted));
    EXPECT_TRUE(ce::IsMissingArg(ref));
    EXPECT_FALSE(ce::IsMissingArg(Make(VT_NULL)));
    EXPECT_FALSE(ce::IsMissingArg(Make(VT_I4)));
}

std::u16string TextOf(BSTR b)
{
    // The length comes from SysStringLen, so characters after an embedded null are kept, and a
    // null BSTR gives a text that differs from the empty one.
    return b ? std::u16string(b, SysStringLen(b)) : std::u16string(u"<null>");
}

// Key and caption texts: the default is an empty text, numbers give their
// text, objects and arrays are a type mismatch.
TEST(ArgConvert, TextWithDefault)
{
    // Five characters with a null as the fourth; a copy that stopped there would be only "Key".
    Bstr key(u"Key\0x", 5);
    BSTR out = nullptr;
    EXPECT_EQ(ce::TextWithDefault(Make(VT_EMPTY), &out), S_OK);
    EXPECT_EQ(TextOf(out), u"");
    SysFreeString(out);
    VARIANT omitted = Make(VT_ERROR);
    omitted.scode = DISP_E_PARAMNOTFOUND;
    EXPECT_EQ(ce::TextWithDefault(omitted, &out), S_OK);
    EXPECT_EQ(TextOf(out), u"");
    SysFreeString(out);
    VARIANT text = Make(VT_BSTR);
    text.bstrVal = key.s;
    EXPECT_EQ(ce::TextWithDefault(text, &out), S_OK);
    EXPECT_EQ(TextOf(out), std::u16string(u"Key\0x", 5));
    // The result must be a string of its own: it is freed next, and key.s is read again by the
    // by-reference case.
    EXPECT_NE(out, key.s);
    SysFreeString(out);
    VARIANT byref = Make(VT_BYREF | VT_BSTR);
    byref.pbstrVal = &key.s;
    EXPECT_EQ(ce::TextWithDefault(byref, &out), S_OK);
    EXPECT_EQ(TextOf(out), std::u16string(u"Key\0x", 5));
    SysFreeString(out);
    VARIANT number = Make(VT_I4);
    number.lVal = 42;
    EXPECT_EQ(ce::TextWithDefault(number, &out), S_OK);
    EXPECT_EQ(TextOf(out), u"42");
    SysFreeString(out);
    // out still holds the pointer just freed, which would spoil the null checks below.
    out = nullptr;
    EXPECT_EQ(ce::TextWithDefault(Make(VT_DISPATCH), &out), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ce::TextWithDefault(Make(VT_ARRAY | VT_BSTR), &out), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(ce::TextWithDefault(Make(VT_UNKNOWN), &out), DISP_E_TYPEMISMATCH);
    // Even the empty default is an allocated string, so a missing argument can fail too.
    CeFailNextAllocations(1);
    EXPECT_EQ(ce::TextWithDefault(Make(VT_EMPTY), &out), E_OUTOFMEMORY);
    CeFailNextAllocations(0);
    EXPECT_EQ(out, nullptr);
}

} // namespace
