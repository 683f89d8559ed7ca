// VariantChangeType: the coercion rules between automation types.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using ce::test::CountedObject;
using ce::test::ScopedVariant;
using ce::test::Text;

namespace {

// Allocates a new BSTR that the returned variant owns, so whoever receives it has to clear it.
// Convert does that for the sources passed to it; tests that call VariantChangeType directly clear
// theirs themselves.
VARIANT MakeText(const char16_t* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

VARIANT MakeI4(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT MakeR8(double value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

// Keeps the value in single precision. Widened to a double first, 0.1f would carry extra digits
// and could not be expected to print as 0.1.
VARIANT MakeR4(float value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = value;
    return v;
}

// Takes the raw VARIANT_BOOL and not a C++ bool, so that a test can also build a nonstandard true
// value such as 1 beside VARIANT_TRUE, which is -1.
VARIANT MakeBool(VARIANT_BOOL value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value;
    return v;
}

VARIANT MakeCy(LONGLONG scaled)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_CY;
    v.cyVal.int64 = scaled;
    return v;
}

// Sets the type code alone. VT_EMPTY and VT_NULL need nothing more; for a type whose value matters
// to the test, the caller assigns the union member afterwards.
VARIANT MakeOfType(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

// The integer held by a variant of any integer type.
long long IntegerOf(const VARIANT& v)
{
    // The type code picks the union member to read, and the member's own signedness governs the
    // widening: a VT_UI1 with all bits set gives 255, while a VT_BOOL holding VARIANT_TRUE gives
    // -1.
    switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return v.llVal;
    // Values above the signed 64-bit maximum come out negative here, so a test of the top of the
    // unsigned range has to compare ullVal itself.
    case VT_UI8: return (long long)v.ullVal;
    case VT_BOOL: return v.boolVal;
    case VT_ERROR: return v.scode;
    // Records a failure without ending the test, then returns 0 so that the caller can go on.
    default: ADD_FAILURE() << "not an integer type: " << v.vt; return 0;
    }
}

// Converts and frees the source; returns the result code.
HRESULT Convert(VARIANT source, VARTYPE vt, VARIANT& out, USHORT flags = 0)
{
    // Callers pass uninitialised variants, and VariantChangeType needs a valid destination.
    // Starting from VT_EMPTY also lets a test see that a failed conversion stored nothing.
    // Whatever out held before is overwritten without being freed, so an owned result must be
    // cleared before out is used again.
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &source, flags, vt);
    // The parameter is a bitwise copy that shares its BSTR or array with the caller's variant.
    // After this call the caller's variant must not be used or cleared again if it owned
    // something.
    VariantClear(&source);
    return hr;
}

// Keeps the low byte of each UTF-16 unit, which is good enough for failure messages in ASCII.
// Other characters change: U+0661 has the low byte 0x61 and shows as "a".
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

} // namespace

// Text becomes integers of every width, with spaces, signs, exponents and hex.
TEST(VariantChangeType, TextToInteger)
{
    struct Case {
        const char16_t* text;
        VARTYPE vt;
        long long expected;
    };
    // Fractions are rounded with halves going to the even neighbour, so "1.5" and "2.5" both give
    // 2, and "12345E-2" is 123.45 and gives 123. &H introduces hexadecimal and &O octal, so "&O17"
    // is 8 + 7 = 15. The 64-bit limits need exact integer parsing: 9223372036854775807 has no
    // exact double and would round up to 2^63, which is out of range.
    const Case cases[] = {
        { u"42", VT_I4, 42 },
        { u"  -17  ", VT_I4, -17 },
        { u"+8", VT_I2, 8 },
        { u"\t12\t", VT_UI1, 12 },
        { u"1.5", VT_I4, 2 },
        { u"2.5", VT_I4, 2 },
        { u"-2.5", VT_I4, -2 },
        { u"1e3", VT_I4, 1000 },
        { u"2.5E+2", VT_I2, 250 },
        { u"12345E-2", VT_I4, 123 },
        { u".5", VT_I4, 0 },
        { u"3.", VT_I4, 3 },
        { u"&HFF", VT_I4, 255 },
        { u"&h7fff", VT_I2, 32767 },
        { u"&O17", VT_I4, 15 },
        { u"-128", VT_I1, -128 },
        { u"65535", VT_UI2, 65535 },
        { u"4294967295", VT_UI4, 4294967295LL },
        { u"-9223372036854775808", VT_I8, std::numeric_limits<long long>::min() },
        { u"9223372036854775807", VT_I8, std::numeric_limits<long long>::max() },
        { u"-2147483648", VT_INT, -2147483648LL },
    };
    for (const Case& c : cases) {
        VARIANT out;
        // The result is asserted before the value is read, because after a failure out is VT_EMPTY
        // and IntegerOf would only add a second, misleading failure.
        ASSERT_EQ(Convert(MakeText(c.text), c.vt, out), S_OK) << Narrow(c.text);
        EXPECT_EQ(out.vt, c.vt) << Narrow(c.text);
        EXPECT_EQ(IntegerOf(out), c.expected) << Narrow(c.text);
    }
}

// Text of the full unsigned 64-bit range stays exact.
TEST(VariantChangeType, TextToUnsigned64IsExact)
{
    VARIANT out;
    // The text is 2^64 - 1. Going through a double would round it to 2^64 and make the conversion
    // overflow.
    ASSERT_EQ(Convert(MakeText(u"18446744073709551615"), VT_UI8, out), S_OK);
    // Read directly from ullVal, since IntegerOf would turn this value into -1.
    EXPECT_EQ(out.ullVal, std::numeric_limits<ULONGLONG>::max());
}

// Text becomes floating point with '.' as the decimal point, whatever the locale.
TEST(VariantChangeType, TextToReal)
{
    struct Case {
        const char16_t* text;
        double expected;
    };
    // "1e-400" is smaller than any double and is accepted as 0, whereas "1e400" is too large and
    // is an overflow in the Overflow test. A hexadecimal integer is accepted for a real target as
    // well.
    const Case cases[] = {
        { u"3.25", 3.25 }, { u" -0.5 ", -0.5 }, { u"1e-3", 1e-3 }, { u"6.02E23", 6.02e23 },
        { u"10", 10.0 },   { u"1e-400", 0.0 },  { u"&H10", 16.0 },
    };
    for (const Case& c : cases) {
        VARIANT out;
        ASSERT_EQ(Convert(MakeText(c.text), VT_R8, out), S_OK) << Narrow(c.text);
        EXPECT_EQ(out.vt, VT_R8);
        EXPECT_DOUBLE_EQ(out.dblVal, c.expected) << Narrow(c.text);
    }
    VARIANT single;
    ASSERT_EQ(Convert(MakeText(u"0.1"), VT_R4, single), S_OK);
    // The comparison is exact and in single precision: the text has to yield the same float as the
    // literal 0.1f, which differs from the double 0.1.
    EXPECT_EQ(single.fltVal, 0.1f);
}

// Text that is not a number is a type mismatch for every numeric type.
TEST(VariantChangeType, BadTextIsMismatch)
{
    // The cases cover letters after or in place of digits, blanks alone or between digits, a
    // doubled sign, an exponent lacking its digits or its mantissa, a lone point and a prefix
    // without valid digits. The comma is not taken as a decimal point, and the last entry, a digit
    // outside ASCII, does not count as a digit.
    const char16_t* texts[] = { u"abc", u"", u"   ", u"12abc", u"1 2", u"--1", u"1e", u"e5", u".", u"&H",
                                u"&HZZ", u"1,5", u"\u0661" };
    for (const char16_t* text : texts) {
        for (VARTYPE vt : { VARTYPE(VT_I4), VARTYPE(VT_UI1), VARTYPE(VT_R8), VARTYPE(VT_CY), VARTYPE(VT_BOOL) }) {
            VARIANT out;
            EXPECT_EQ(Convert(MakeText(text), vt, out), DISP_E_TYPEMISMATCH) << Narrow(text) << " vt " << vt;
            EXPECT_EQ(out.vt, VT_EMPTY);
        }
    }
}

// A VT_BSTR holding a null pointer behaves as the empty text.
TEST(VariantChangeType, NullBstrIsEmptyText)
{
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = nullptr;
    ScopedVariant out;
    // Empty text contains no number, so this matches the result for u"" in BadTextIsMismatch.
    EXPECT_EQ(VariantChangeType(&out, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(VariantChangeType(&out, &source, 0, VT_BSTR), S_OK);
    // SysStringLen gives 0 for a null pointer too, so this accepts either a null or a zero-length
    // BSTR as the result.
    EXPECT_EQ(SysStringLen(out->bstrVal), 0u);
    ASSERT_EQ(VariantChangeType(&out, &source, 0, VT_EMPTY), S_OK);
    EXPECT_EQ(out->vt, VT_EMPTY);
}

// Numbers become locale-neutral text as the automation run time prints them.
TEST(VariantChangeType, NumberToText)
{
    struct Case {
        VARIANT source;
        const char16_t* expected;
    };
    // These four types have no maker of their own, so their union members are filled in before the
    // table copies the variants.
    VARIANT i8 = MakeOfType(VT_I8);
    i8.llVal = std::numeric_limits<long long>::min();
    VARIANT ui8 = MakeOfType(VT_UI8);
    ui8.ullVal = std::numeric_limits<ULONGLONG>::max();
    VARIANT ui1 = MakeOfType(VT_UI1);
    ui1.bVal = 200;
    VARIANT i1 = MakeOfType(VT_I1);
    i1.cVal = -5;
    // Doubles are printed with fewer than 17 significant digits: 0.1 + 0.2 is stored as about
    // 0.30000000000000004 and must still print as 0.3. Singles get seven digits, so 1234567 fits
    // while 16777216 needs eight and turns into 1.677722E+07. Exponents have a sign and at least
    // two digits, negative zero loses its sign, and currency drops trailing zeros, so 15000 prints
    // as 1.5.
    const Case cases[] = {
        { MakeI4(0), u"0" },
        { MakeI4(-123456), u"-123456" },
        { i8, u"-9223372036854775808" },
        { ui8, u"18446744073709551615" },
        { ui1, u"200" },
        { i1, u"-5" },
        { MakeR8(3.5), u"3.5" },
        { MakeR8(-0.25), u"-0.25" },
        { MakeR8(0.1 + 0.2), u"0.3" },
        { MakeR8(1e20), u"1E+20" },
        { MakeR8(1.5e-7), u"1.5E-07" },
        { MakeR8(123456789012345.0), u"123456789012345" },
        { MakeR8(-0.0), u"0" },
        { MakeR4(0.1f), u"0.1" },
        { MakeR4(1234567.0f), u"1234567" },
        { MakeR4(16777216.0f), u"1.677722E+07" },
        { MakeCy(12345), u"1.2345" },
        { MakeCy(-50000), u"-5" },
        { MakeCy(15000), u"1.5" },
        { MakeCy(-5), u"-0.0005" },
        { MakeBool(VARIANT_TRUE), u"True" },
        { MakeBool(VARIANT_FALSE), u"False" },
        { MakeOfType(VT_EMPTY), u"" },
    };
    for (const Case& c : cases) {
        VARIANT out;
        ASSERT_EQ(Convert(c.source, VT_BSTR, out), S_OK) << Narrow(c.expected);
        EXPECT_EQ(out.vt, VT_BSTR);
        ASSERT_NE(out.bstrVal, nullptr);
        EXPECT_EQ(Text(out.bstrVal), c.expected);
        // Convert frees the source but not the result, so the new BSTR is released here before the
        // next case.
        VariantClear(&out);
    }
}

// Text and numbers survive a round trip through each other.
TEST(VariantChangeType, TextRoundTrip)
{
    // 2.2250738585072014e-308 is the smallest normal double. Text with fewer digits can land
    // slightly below it, among the subnormal numbers, and must still be read as a number and not
    // refused.
    for (double value : { 0.5, -1234.75, 1e100, 2.2250738585072014e-308, 98765.4321 }) {
        VARIANT text;
        ASSERT_EQ(Convert(MakeR8(value), VT_BSTR, text), S_OK);
        VARIANT back;
        // Passing text as the source hands its BSTR over to Convert, which frees it, so there is
        // no VariantClear for it in this test.
        ASSERT_EQ(Convert(text, VT_R8, back), S_OK);
        // EXPECT_DOUBLE_EQ tolerates a difference of four units in the last place, which leaves
        // room for the digits lost when the double was printed.
        EXPECT_DOUBLE_EQ(back.dblVal, value);
    }
}

// "True" and "False" read as booleans in any letter case; numeric text counts too.
TEST(VariantChangeType, TextToBool)
{
    struct Case {
        const char16_t* text;
        VARIANT_BOOL expected;
    };
    // "0.25" shows that numeric text is compared with zero before any rounding; rounded to an
    // integer first, it would be 0 and read as false.
    const Case cases[] = {
        { u"True", VARIANT_TRUE },  { u"FALSE", VARIANT_FALSE }, { u" true ", VARIANT_TRUE },
        { u"false", VARIANT_FALSE }, { u"0", VARIANT_FALSE },    { u"1", VARIANT_TRUE },
        { u"-1", VARIANT_TRUE },    { u"0.0", VARIANT_FALSE },   { u"0.25", VARIANT_TRUE },
    };
    for (const Case& c : cases) {
        VARIANT out;
        ASSERT_EQ(Convert(MakeText(c.text), VT_BOOL, out), S_OK) << Narrow(c.text);
        EXPECT_EQ(out.vt, VT_BOOL);
        EXPECT_EQ(out.boolVal, c.expected) << Narrow(c.text);
    }
    VARIANT out;
    EXPECT_EQ(Convert(MakeText(u"yes"), VT_BOOL, out), DISP_E_TYPEMISMATCH);
}

// Any nonzero number becomes VARIANT_TRUE (-1); booleans read back as -1 and 0.
TEST(VariantChangeType, Booleans)
{
    struct Case {
        VARIANT source;
        VARIANT_BOOL expected;
    };
    VARIANT oddBool = MakeBool(1);
    // -0.001 and the currency value 1, which is 0.0001, would both round to the integer 0. They
    // have to come out true, so the test for nonzero must use the unrounded value.
    const Case cases[] = {
        { MakeI4(5), VARIANT_TRUE },     { MakeI4(0), VARIANT_FALSE }, { MakeR8(-0.001), VARIANT_TRUE },
        { MakeR8(0.0), VARIANT_FALSE },  { MakeCy(1), VARIANT_TRUE },  { MakeOfType(VT_EMPTY), VARIANT_FALSE },
        { MakeI4(-1), VARIANT_TRUE },
    };
    for (const Case& c : cases) {
        VARIANT out;
        ASSERT_EQ(Convert(c.source, VT_BOOL, out), S_OK);
        EXPECT_EQ(out.boolVal, c.expected);
    }
    struct Back {
        VARIANT_BOOL value;
        VARTYPE vt;
        long long expected;
    };
    // VARIANT_TRUE has all bits set, and the unsigned targets take that pattern cut to their
    // width: 255 for VT_UI1 and 65535 for VT_UI2. This is special to booleans, since the integer
    // -1 sent to the same types is an overflow in the Overflow test.
    const Back backs[] = {
        { VARIANT_TRUE, VT_I4, -1 },  { VARIANT_FALSE, VT_I4, 0 },    { VARIANT_TRUE, VT_I2, -1 },
        { VARIANT_TRUE, VT_UI1, 255 }, { VARIANT_TRUE, VT_UI2, 65535 }, { VARIANT_TRUE, VT_I8, -1 },
    };
    for (const Back& b : backs) {
        VARIANT out;
        ASSERT_EQ(Convert(MakeBool(b.value), b.vt, out), S_OK);
        EXPECT_EQ(IntegerOf(out), b.expected) << b.vt;
    }
    VARIANT real;
    ASSERT_EQ(Convert(MakeBool(VARIANT_TRUE), VT_R8, real), S_OK);
    EXPECT_EQ(real.dblVal, -1.0);
    // A nonstandard true value still prints and converts as true.
    VARIANT text;
    ASSERT_EQ(Convert(oddBool, VT_BSTR, text), S_OK);
    EXPECT_EQ(Text(text.bstrVal), u"True");
    VariantClear(&text);
}

// Floating point becomes integer by rounding halves to the even neighbour.
TEST(VariantChangeType, HalfToEvenRounding)
{
    struct Case {
        double value;
        long long expected;
    };
    // Values on either side of a half go to the nearer integer, so 2.4999 gives 2 and 2.5001 gives
    // 3. A double holds 1e9 + 0.5 exactly, making it a true tie that goes to the even 1000000000.
    const Case cases[] = {
        { 2.5, 2 },   { 3.5, 4 },    { -2.5, -2 }, { -3.5, -4 }, { 0.5, 0 },  { 1.5, 2 },
        { 2.4999, 2 }, { 2.5001, 3 }, { -0.5, 0 },  { -0.51, -1 }, { 1e9 + 0.5, 1000000000 },
    };
    for (const Case& c : cases) {
        for (VARTYPE vt : { VARTYPE(VT_I4), VARTYPE(VT_I8), VARTYPE(VT_INT) }) {
            VARIANT out;
            ASSERT_EQ(Convert(MakeR8(c.value), vt, out), S_OK) << c.value;
            EXPECT_EQ(IntegerOf(out), c.expected) << c.value << " vt " << vt;
        }
        VARIANT single;
        ASSERT_EQ(Convert(MakeR4(float(c.value)), VT_I4, single), S_OK);
        // The expected value is worked out from the float, because narrowing may change the
        // number: 1e9 + 0.5 becomes 1e9. In the default rounding mode nearbyint sends halves to
        // even; llround then only changes the type. Used alone, llround would turn 2.5 into 3.
        EXPECT_EQ(single.lVal, std::llround(std::nearbyint(float(c.value)))) << c.value;
    }
    // Currency rounds the same way when it loses its four decimals.
    struct CyCase {
        LONGLONG scaled;
        LONG expected;
    };
    // Scaled by ten thousand, 25000 is 2.5 and goes to the even 2, 35000 is 3.5 and goes to 4, and
    // 25001 is just past the half and goes up to 3.
    for (CyCase c : { CyCase { 25000, 2 }, CyCase { 35000, 4 }, CyCase { -25000, -2 }, CyCase { 25001, 3 } }) {
        VARIANT out;
        ASSERT_EQ(Convert(MakeCy(c.scaled), VT_I4, out), S_OK);
        EXPECT_EQ(out.lVal, c.expected) << c.scaled;
    }
}

// Values outside the target's range give DISP_E_OVERFLOW and no result.
TEST(VariantChangeType, Overflow)
{
    struct Case {
        VARIANT source;
        VARTYPE vt;
    };
    VARIANT bigI8 = MakeOfType(VT_I8);
    bigI8.llVal = 1LL << 40;
    VARIANT bigUi8 = MakeOfType(VT_UI8);
    // This is 2^63, one more than the largest VT_I8 value.
    bigUi8.ullVal = ULONGLONG(1) << 63;
    // The range applies to the rounded value: 2147483647.5 rounds to 2147483648 and no longer fits
    // VT_I4. The double 2^63 is a trap for VT_I8, because the signed maximum itself becomes 2^63
    // when converted to a double, so a plain "greater than" test would let it pass. NaN compares
    // false with any bound and needs its own check. For currency, 1e15 scales to 1e19, beyond 64
    // bits. Dates run from -657434 to 2958465, which excludes both date cases.
    const Case cases[] = {
        { MakeI4(128), VT_I1 },
        { MakeI4(-129), VT_I1 },
        { MakeI4(256), VT_UI1 },
        { MakeI4(-1), VT_UI1 },
        { MakeI4(32768), VT_I2 },
        { MakeI4(-1), VT_UI2 },
        { MakeI4(-1), VT_UI4 },
        { MakeI4(-1), VT_UI8 },
        { bigI8, VT_I4 },
        { bigUi8, VT_I8 },
        { MakeR8(2147483647.5), VT_I4 },
        { MakeR8(-2147483648.6), VT_I4 },
        { MakeR8(1e300), VT_I8 },
        { MakeR8(9223372036854775808.0), VT_I8 },
        { MakeR8(18446744073709551616.0), VT_UI8 },
        { MakeR8(std::nan("")), VT_I4 },
        { MakeR8(std::numeric_limits<double>::infinity()), VT_I4 },
        { MakeR8(1e39), VT_R4 },
        { MakeR8(1e15), VT_CY },
        { MakeR8(3e6), VT_DATE },
        { MakeR8(-7e5), VT_DATE },
        { MakeText(u"99999999999"), VT_I4 },
        { MakeText(u"-32769"), VT_I2 },
        { MakeText(u"1e400"), VT_R8 },
        { MakeText(u"300"), VT_UI1 },
        { MakeText(u"&H10000000000000000"), VT_UI8 },
        { MakeText(u"99999999999999999999999"), VT_I8 },
        { MakeCy(std::numeric_limits<LONGLONG>::max()), VT_I4 },
    };
    for (const Case& c : cases) {
        VARIANT out;
        VARTYPE from = c.source.vt;
        EXPECT_EQ(Convert(c.source, c.vt, out), DISP_E_OVERFLOW) << "from " << from << " to " << c.vt;
        // The destination was set to VT_EMPTY by Convert and has to stay so, which shows that no
        // partial result was written.
        EXPECT_EQ(out.vt, VT_EMPTY);
    }
}

// Values at the very edge of each range still convert.
TEST(VariantChangeType, RangeEdges)
{
    struct Case {
        VARIANT source;
        VARTYPE vt;
        long long expected;
    };
    // These are the accepted counterparts of the Overflow cases. -2147483648.5 is a tie that
    // rounds to the even -2147483648 and fits, and -0.4 rounds to 0 before the sign matters, so
    // even an unsigned target accepts it.
    const Case cases[] = {
        { MakeI4(127), VT_I1, 127 },           { MakeI4(-128), VT_I1, -128 },
        { MakeI4(255), VT_UI1, 255 },          { MakeI4(-32768), VT_I2, -32768 },
        { MakeR8(2147483647.4), VT_I4, 2147483647 }, { MakeR8(-2147483648.5), VT_I4, -2147483648LL },
        { MakeR8(4294967295.0), VT_UI4, 4294967295LL }, { MakeR8(-0.4), VT_UI1, 0 },
    };
    for (const Case& c : cases) {
        VARIANT out;
        ASSERT_EQ(Convert(c.source, c.vt, out), S_OK) << c.expected;
        EXPECT_EQ(IntegerOf(out), c.expected);
    }
}

// Conversions that make no sense give DISP_E_TYPEMISMATCH.
TEST(VariantChangeType, Mismatch)
{
    struct Case {
        VARIANT source;
        VARTYPE vt;
    };
    VARIANT error = MakeOfType(VT_ERROR);
    error.scode = DISP_E_PARAMNOTFOUND;
    VARIANT error2 = MakeOfType(VT_ERROR);
    VARIANT error3 = MakeOfType(VT_ERROR);
    VARIANT date = MakeOfType(VT_DATE);
    date.date = 1.0;
    VARIANT array = MakeOfType(VT_ARRAY | VT_I4);
    // The array belongs to the variant; Convert destroys it when it clears the source of this
    // case.
    array.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    // VT_ERROR is refused for text, reals and booleans although ErrorCodes shows it converting to
    // an integer. Dates are neither printed nor parsed from text, yet they do convert to numbers
    // in CurrencyAndDate. An array target is a valid type code without a conversion, hence a
    // mismatch and not DISP_E_BADVARTYPE.
    const Case cases[] = {
        { MakeText(u"abc"), VT_I4 },
        { MakeOfType(VT_NULL), VT_I4 },
        { MakeOfType(VT_NULL), VT_BSTR },
        { MakeOfType(VT_NULL), VT_BOOL },
        { MakeOfType(VT_NULL), VT_DISPATCH },
        { MakeI4(1), VT_NULL },
        { MakeI4(1), VT_DISPATCH },
        { MakeI4(1), VT_UNKNOWN },
        { MakeText(u"x"), VT_UNKNOWN },
        { MakeOfType(VT_EMPTY), VT_DISPATCH },
        { error, VT_BSTR },
        { error2, VT_R8 },
        { error3, VT_BOOL },
        { MakeR8(1.0), VT_ERROR },
        { date, VT_BSTR },
        { MakeText(u"1"), VT_DATE },
        { array, VT_I4 },
        { MakeI4(1), VT_ARRAY | VT_I4 },
    };
    for (const Case& c : cases) {
        VARIANT out;
        VARTYPE from = c.source.vt;
        EXPECT_EQ(Convert(c.source, c.vt, out), DISP_E_TYPEMISMATCH) << "from " << from << " to " << c.vt;
        EXPECT_EQ(out.vt, VT_EMPTY);
    }
}

// VT_EMPTY becomes 0, "" or false; VT_NULL and VT_EMPTY convert to each other.
TEST(VariantChangeType, EmptyAndNull)
{
    for (VARTYPE vt : { VARTYPE(VT_I1), VARTYPE(VT_UI1), VARTYPE(VT_I2), VARTYPE(VT_UI2), VARTYPE(VT_I4),
                        VARTYPE(VT_UI4), VARTYPE(VT_INT), VARTYPE(VT_UINT), VARTYPE(VT_I8), VARTYPE(VT_UI8) }) {
        VARIANT out;
        ASSERT_EQ(Convert(MakeOfType(VT_EMPTY), vt, out), S_OK) << vt;
        EXPECT_EQ(out.vt, vt);
        EXPECT_EQ(IntegerOf(out), 0);
    }
    VARIANT real, cy, flag, null, empty;
    ASSERT_EQ(Convert(MakeOfType(VT_EMPTY), VT_R8, real), S_OK);
    EXPECT_EQ(real.dblVal, 0.0);
    ASSERT_EQ(Convert(MakeOfType(VT_EMPTY), VT_CY, cy), S_OK);
    EXPECT_EQ(cy.cyVal.int64, 0);
    ASSERT_EQ(Convert(MakeOfType(VT_EMPTY), VT_BOOL, flag), S_OK);
    EXPECT_EQ(flag.boolVal, VARIANT_FALSE);
    // VT_NULL is reachable from VT_EMPTY and from VT_NULL itself, whereas the Mismatch test shows
    // an ordinary integer being refused.
    ASSERT_EQ(Convert(MakeOfType(VT_EMPTY), VT_NULL, null), S_OK);
    EXPECT_EQ(null.vt, VT_NULL);
    ASSERT_EQ(Convert(MakeOfType(VT_NULL), VT_EMPTY, empty), S_OK);
    EXPECT_EQ(empty.vt, VT_EMPTY);
    VARIANT same;
    ASSERT_EQ(Convert(MakeOfType(VT_NULL), VT_NULL, same), S_OK);
    EXPECT_EQ(same.vt, VT_NULL);
}

// Currency and dates convert to and from numbers.
TEST(VariantChangeType, CurrencyAndDate)
{
    // The variable is reused below without clearing, which is fine because a currency value owns
    // no memory.
    VARIANT cy;
    ASSERT_EQ(Convert(MakeR8(1.23456), VT_CY, cy), S_OK);
    // 1.23456 times 10000 is 12345.6, which rounds to 12346; currency keeps four decimals.
    EXPECT_EQ(cy.cyVal.int64, 12346);
    ASSERT_EQ(Convert(MakeText(u"-7.5"), VT_CY, cy), S_OK);
    EXPECT_EQ(cy.cyVal.int64, -75000);
    ASSERT_EQ(Convert(MakeI4(3), VT_CY, cy), S_OK);
    EXPECT_EQ(cy.cyVal.int64, 30000);
    VARIANT real;
    ASSERT_EQ(Convert(MakeCy(12345), VT_R8, real), S_OK);
    EXPECT_DOUBLE_EQ(real.dblVal, 1.2345);

    VARIANT date;
    // A date is a count of days whose fraction is the time of day, so a double within the date
    // range is taken over unchanged.
    ASSERT_EQ(Convert(MakeR8(45000.25), VT_DATE, date), S_OK);
    EXPECT_EQ(date.vt, VT_DATE);
    EXPECT_EQ(date.date, 45000.25);
    VARIANT whole;
    ASSERT_EQ(Convert(date, VT_I4, whole), S_OK);
    // Converting to an integer rounds 45000.25 to 45000 and so loses the time of day.
    EXPECT_EQ(whole.lVal, 45000);
}

// VT_ERROR carries a status code to and from the integer types.
TEST(VariantChangeType, ErrorCodes)
{
    VARIANT error;
    // DISP_E_PARAMNOTFOUND is 0x80020004, a negative number when held in a LONG. The code passes
    // through in both directions with its bits unchanged.
    ASSERT_EQ(Convert(MakeI4(LONG(DISP_E_PARAMNOTFOUND)), VT_ERROR, error), S_OK);
    EXPECT_EQ(error.vt, VT_ERROR);
    EXPECT_EQ(error.scode, DISP_E_PARAMNOTFOUND);
    VARIANT back;
    ASSERT_EQ(Convert(error, VT_I4, back), S_OK);
    EXPECT_EQ(back.lVal, DISP_E_PARAMNOTFOUND);
    VARIANT unsignedCode = MakeOfType(VT_UI4);
    unsignedCode.ulVal = 0x80020004u;
    // As an unsigned number this code is above the signed 32-bit maximum, but a status code is a
    // bit pattern, so it must be stored as it is and not reported as an overflow.
    ASSERT_EQ(Convert(unsignedCode, VT_ERROR, error), S_OK);
    EXPECT_EQ(error.scode, DISP_E_PARAMNOTFOUND);
}

// By-reference sources are read through their pointer, VT_VARIANT references included.
TEST(VariantChangeType, ByReferenceSources)
{
    LONG number = 7;
    double real = 2.5;
    BSTR text = SysAllocString(u" 19 ");
    VARIANT_BOOL flag = VARIANT_TRUE;
    VARIANT inner = MakeText(u"12.5");

    struct Case {
        VARTYPE vt;
        void* pointer;
        VARTYPE target;
        long long expected;
    };
    // The ordinary rules apply once the pointer has been followed: 2.5 gives 2, and the BSTR
    // "12.5" inside the referenced variant gives 12, again with the half going to even.
    const Case cases[] = {
        { VT_I4, &number, VT_I2, 7 },   { VT_R8, &real, VT_I4, 2 },       { VT_BSTR, &text, VT_I4, 19 },
        { VT_BOOL, &flag, VT_I4, -1 },  { VT_VARIANT, &inner, VT_I4, 12 },
    };
    for (const Case& c : cases) {
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_BYREF | c.vt;
        // The by-reference pointers share one slot in the union, so setting byref serves for
        // whichever type is being tested. The source owns nothing and is not cleared.
        source.byref = c.pointer;
        ScopedVariant out;
        ASSERT_EQ(VariantChangeType(&out, &source, 0, c.target), S_OK) << c.vt;
        EXPECT_EQ(out->vt, c.target);
        // Taking the address of a ScopedVariant yields a pointer to the VARIANT inside it, as the
        // call above relies on, so *&out is that VARIANT.
        EXPECT_EQ(IntegerOf(*&out), c.expected) << c.vt;
    }
    // The referenced text is untouched by the conversion.
    EXPECT_EQ(Text(text), u" 19 ");

    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BYREF | VT_BSTR;
    source.pbstrVal = &text;
    ScopedVariant same;
    ASSERT_EQ(VariantChangeType(&same, &source, 0, VT_BSTR), S_OK);
    // Even with an unchanged base type the result must be a fresh BSTR, because out and the local
    // variable each free their own.
    EXPECT_NE(same->bstrVal, text);
    EXPECT_EQ(Text(same->bstrVal), u" 19 ");

    source.vt = VT_BYREF | VT_I4;
    source.plVal = nullptr;
    ScopedVariant none;
    EXPECT_EQ(VariantChangeType(&none, &source, 0, VT_I4), E_INVALIDARG);

    SysFreeString(text);
    VariantClear(&inner);
}

// Converting a variant onto itself works and frees the old value.
TEST(VariantChangeType, InPlace)
{
    VARIANT v = MakeText(u"123");
    // Source and destination are the same variant, so the text must be read completely before it
    // is freed to make room for the integer.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(v.bstrVal), u"123");
    // Source and target types agree here as well. Clearing the destination before copying would
    // destroy the text that is about to be copied.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(v.bstrVal), u"123");
    VariantClear(&v);

    // A reference converted in place becomes an owned value.
    LONG number = 5;
    v.vt = VT_BYREF | VT_I4;
    v.plVal = &number;
    // Only the pointer to number is dropped, since a reference owns nothing. The new text does
    // belong to v and is cleared below.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(v.bstrVal), u"5");
    VariantClear(&v);
}

// A failed conversion leaves a distinct destination and an in-place source unchanged.
TEST(VariantChangeType, FailureLeavesDestination)
{
    VARIANT source = MakeText(u"not a number");
    VARIANT dest = MakeText(u"keep me");
    // Keeping the pointer lets the test tell an untouched destination from one that was cleared
    // and refilled with equal text.
    BSTR kept = dest.bstrVal;
    EXPECT_EQ(VariantChangeType(&dest, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(dest.vt, VT_BSTR);
    EXPECT_EQ(dest.bstrVal, kept);
    // In place, the source is also the destination, so the outcome has to be known before the old
    // text is freed.
    EXPECT_EQ(VariantChangeType(&source, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(source.vt, VT_BSTR);
    EXPECT_EQ(Text(source.bstrVal), u"not a number");
    VariantClear(&source);
    VariantClear(&dest);
}

// Objects: DISPID_VALUE supplies a plain value unless VARIANT_NOVALUEPROP forbids it.
TEST(VariantChangeType, ObjectValueProperty)
{
    CountedObject object(true, 31);
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_DISPATCH;
    // The variant borrows the object without calling AddRef and must therefore not be cleared. The
    // reference count of 1 is the object's own.
    source.pdispVal = &object;
    ScopedVariant out;
    ASSERT_EQ(VariantChangeType(&out, &source, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(out->bstrVal), u"31");
    EXPECT_EQ(object.valueReads(), 1);
    // Without the value property there is nothing to convert. The read count stays at 1, which
    // shows that the flag stops the property from being read at all, not merely from being used.
    EXPECT_EQ(VariantChangeType(&out, &source, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(object.valueReads(), 1);
    // References taken on the object during the conversions must have been given back by now.
    EXPECT_EQ(object.references(), 1u);

    // An object without IDispatch has no value.
    CountedObject plain(false);
    source.vt = VT_UNKNOWN;
    source.punkVal = &plain;
    EXPECT_EQ(VariantChangeType(&out, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(plain.references(), 1u);

    // A null object converts to a null object of the other kind, and to nothing else.
    source.vt = VT_DISPATCH;
    source.pdispVal = nullptr;
    EXPECT_EQ(VariantChangeType(&out, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(VariantChangeType(&out, &source, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(out->vt, VT_UNKNOWN);
    EXPECT_EQ(out->punkVal, nullptr);
}

// VT_UNKNOWN and VT_DISPATCH convert into each other through QueryInterface.
TEST(VariantChangeType, UnknownAndDispatch)
{
    CountedObject dispatch(true);
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_UNKNOWN;
    // As above, a borrowed pointer without AddRef. The inner blocks below end the life of out, so
    // the count can be checked both while the result holds its reference (2) and after it is
    // released (1).
    source.punkVal = &dispatch;
    {
        ScopedVariant out;
        ASSERT_EQ(VariantChangeType(&out, &source, 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(out->vt, VT_DISPATCH);
        // The object converts to more than one interface pointer, so the cast names the one that
        // QueryInterface is expected to hand out.
        EXPECT_EQ(out->pdispVal, static_cast<IDispatch*>(&dispatch));
        EXPECT_EQ(dispatch.references(), 2u);
    }
    EXPECT_EQ(dispatch.references(), 1u);

    source.vt = VT_DISPATCH;
    source.pdispVal = &dispatch;
    {
        ScopedVariant out;
        ASSERT_EQ(VariantChangeType(&out, &source, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(out->vt, VT_UNKNOWN);
        EXPECT_EQ(dispatch.references(), 2u);
    }
    EXPECT_EQ(dispatch.references(), 1u);

    CountedObject plain(false);
    source.vt = VT_UNKNOWN;
    source.punkVal = &plain;
    ScopedVariant out;
    // The missing interface is reported as a type mismatch and not as the E_NOINTERFACE that
    // QueryInterface customarily returns.
    EXPECT_EQ(VariantChangeType(&out, &source, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(out->vt, VT_EMPTY);
    EXPECT_EQ(plain.references(), 1u);
}

// Bad arguments and type codes are refused.
TEST(VariantChangeType, BadArguments)
{
    VARIANT source = MakeI4(1);
    ScopedVariant out;
    EXPECT_EQ(VariantChangeType(nullptr, &source, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&out, nullptr, 0, VT_I4), E_INVALIDARG);
    // A reference target is refused as a type code, because the call has no storage that the
    // result could point to.
    EXPECT_EQ(VariantChangeType(&out, &source, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&out, &source, 0, VT_PTR), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&out, &source, 0, 0x7FF), DISP_E_BADVARTYPE);
    // The same invalid code is now on the source side. The variant held an integer, so there is
    // nothing to free when its type is overwritten.
    source.vt = 0x7FF;
    EXPECT_EQ(VariantChangeType(&out, &source, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(out->vt, VT_EMPTY);
}

// The locale argument of VariantChangeTypeEx changes nothing.
TEST(VariantChangeType, ExIgnoresLocale)
{
    VARIANT source = MakeText(u"1.5");
    ScopedVariant out;
    // The text has to be read with '.' as the decimal point whichever locale is passed as the
    // third argument.
    ASSERT_EQ(VariantChangeTypeEx(&out, &source, 0x0407, 0, VT_R8), S_OK);
    EXPECT_EQ(out->dblVal, 1.5);
    VariantClear(&source);
}

// DECIMAL values are read as numbers and printed exactly.
TEST(VariantChangeType, DecimalSources)
{
    // Builds mantissa / 10^scale, so 12345 with scale 2 and the sign set is -123.45. The mantissa
    // is limited to the low 64 bits, with the upper part zero.
    auto makeDecimal = [](ULONGLONG mantissa, BYTE scale, bool negative) {
        VARIANT v;
        VariantInit(&v);
        v.decVal.Lo64 = mantissa;
        v.decVal.Hi32 = 0;
        v.decVal.scale = scale;
        v.decVal.sign = negative ? 0x80 : 0;
        // A DECIMAL occupies the whole VARIANT and its reserved first word shares storage with vt,
        // so the type code is written after the decimal fields.
        v.vt = VT_DECIMAL;
        return v;
    };
    VARIANT out;
    ASSERT_EQ(Convert(makeDecimal(12345, 2, true), VT_BSTR, out), S_OK);
    EXPECT_EQ(Text(out.bstrVal), u"-123.45");
    // out is reused by the next Convert, which would overwrite this BSTR without freeing it.
    VariantClear(&out);
    ASSERT_EQ(Convert(makeDecimal(250, 2, false), VT_I4, out), S_OK);
    // 2.50 is a tie and goes to the even 2, as for doubles and currency.
    EXPECT_EQ(out.lVal, 2);
    ASSERT_EQ(Convert(makeDecimal(7, 0, false), VT_UI1, out), S_OK);
    EXPECT_EQ(out.bVal, 7);
    ASSERT_EQ(Convert(makeDecimal(5, 1, false), VT_R8, out), S_OK);
    EXPECT_EQ(out.dblVal, 0.5);
    // 1e-29 would fit a double easily; what is refused is the scale, which may be at most 28 in a
    // DECIMAL.
    EXPECT_EQ(Convert(makeDecimal(1, 29, false), VT_R8, out), DISP_E_OVERFLOW);
}

// Every pairing of source and target type either yields the target type or
// fails leaving the destination empty; nothing leaks or crashes.
TEST(VariantChangeType, EveryPairingIsClean)
{
    CountedObject object(true, 3);
    std::vector<VARIANT> sources;
    // Sets the type, lets the callback fill in the matching member, and stores a bitwise copy.
    // From then on the vector's element owns the value, and the loop at the end of the test clears
    // it.
    auto add = [&](VARTYPE vt, auto assign) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        assign(v);
        sources.push_back(v);
    };
    add(VT_EMPTY, [](VARIANT&) { });
    add(VT_NULL, [](VARIANT&) { });
    add(VT_I1, [](VARIANT& v) { v.cVal = -3; });
    add(VT_UI1, [](VARIANT& v) { v.bVal = 250; });
    add(VT_I2, [](VARIANT& v) { v.iVal = -30000; });
    add(VT_UI2, [](VARIANT& v) { v.uiVal = 60000; });
    add(VT_I4, [](VARIANT& v) { v.lVal = 123456; });
    add(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; });
    add(VT_INT, [](VARIANT& v) { v.intVal = -1; });
    add(VT_UINT, [](VARIANT& v) { v.uintVal = 1; });
    add(VT_I8, [](VARIANT& v) { v.llVal = -(1LL << 60); });
    add(VT_UI8, [](VARIANT& v) { v.ullVal = ~0ULL; });
    add(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; });
    add(VT_R8, [](VARIANT& v) { v.dblVal = -1e300; });
    add(VT_R8, [](VARIANT& v) { v.dblVal = std::nan(""); });
    add(VT_CY, [](VARIANT& v) { v.cyVal.int64 = -12345678; });
    add(VT_DATE, [](VARIANT& v) { v.date = 40000.5; });
    add(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; });
    add(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; });
    add(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u" 77 "); });
    add(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"True"); });
    add(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; });
    // The variant will be cleared like the others, which releases the object, so it needs a
    // reference of its own here and in the next entry.
    add(VT_DISPATCH, [&](VARIANT& v) { v.pdispVal = &object; object.AddRef(); });
    add(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = &object; object.AddRef(); });
    add(VT_ARRAY | VT_VARIANT, [](VARIANT& v) { v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2); });

    int successes = 0;
    for (VARIANT& source : sources) {
        for (VARTYPE target = 0; target < 0x30; ++target) {
            // Plain, array and by-reference forms of 48 base codes make 144 targets for each
            // source, undefined codes among them.
            for (VARTYPE flags : { VARTYPE(0), VARTYPE(VT_ARRAY), VARTYPE(VT_BYREF) }) {
                VARTYPE vt = target | flags;
                VARIANT out;
                VariantInit(&out);
                HRESULT hr = VariantChangeType(&out, &source, 0, vt);
                if (SUCCEEDED(hr)) {
                    ++successes;
                    // A successful conversion to VT_VARIANT has no type of its own to report; the
                    // result keeps the type of the source.
                    EXPECT_EQ(out.vt, vt == VT_VARIANT ? source.vt : vt) << source.vt << " -> " << vt;
                } else {
                    EXPECT_EQ(out.vt, VT_EMPTY) << source.vt << " -> " << vt;
                }
                // Clearing frees copied text and arrays and releases object references. Without it
                // the final reference count would not return to 1.
                EXPECT_EQ(VariantClear(&out), S_OK);
            }
        }
    }
    // Guards against a test that passes for the wrong reason: if no conversion succeeded, the
    // checks in the loop would still hold.
    EXPECT_GT(successes, 0);
    for (VARIANT& source : sources)
        EXPECT_EQ(VariantClear(&source), S_OK);
    // With the results and both object sources cleared, just the object's initial reference may
    // remain; a higher count would mean a leaked one.
    EXPECT_EQ(object.references(), 1u);
}
