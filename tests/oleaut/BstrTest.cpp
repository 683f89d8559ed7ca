// BSTR allocation, lengths and edge cases.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using ce::test::Text;

namespace {

UINT prefixOf(BSTR b)
{
    UINT bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<char*>(b) - 4, 4);
    return bytes;
}

} // namespace

// A null BSTR reads as an empty text of length zero.
TEST(Bstr, NullReadsAsEmpty)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

// The 4-byte prefix holds the byte length and a NUL character follows the text.
TEST(Bstr, PrefixAndTerminator)
{
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(prefixOf(b), 6u);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[3], u'\0');
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 2, 0u);
    SysFreeString(b);
}

// An empty text is a real allocation of length zero, not a null pointer.
TEST(Bstr, EmptyIsAllocated)
{
    BSTR b = SysAllocString(u"");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 0u);
    EXPECT_EQ(b[0], u'\0');
    SysFreeString(b);
    BSTR zero = SysAllocStringLen(nullptr, 0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(SysStringLen(zero), 0u);
    SysFreeString(zero);
}

// Embedded NUL characters are part of the text and counted in its length.
TEST(Bstr, EmbeddedNul)
{
    const char16_t data[] = { u'a', 0, u'b', 0, 0 };
    BSTR b = SysAllocStringLen(data, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(Text(b), std::u16string(data, 4));
    EXPECT_EQ(b[4], u'\0');
    SysFreeString(b);
}

// SysAllocStringLen with no source gives zeroed text of the requested length.
TEST(Bstr, LengthWithoutSourceIsZeroed)
{
    BSTR b = SysAllocStringLen(nullptr, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(b[i], 0) << i;
    SysFreeString(b);
}

// Odd byte lengths keep the exact byte count and are followed by a whole zero WCHAR.
TEST(Bstr, OddByteLength)
{
    struct Case {
        UINT bytes;
        UINT chars;
    };
    for (Case c : { Case { 0, 0 }, Case { 1, 0 }, Case { 3, 1 }, Case { 4, 2 }, Case { 7, 3 } }) {
        const char source[] = "\x01\x02\x03\x04\x05\x06\x07";
        BSTR b = SysAllocStringByteLen(source, c.bytes);
        ASSERT_NE(b, nullptr) << c.bytes;
        EXPECT_EQ(SysStringByteLen(b), c.bytes);
        EXPECT_EQ(SysStringLen(b), c.chars);
        const auto* raw = reinterpret_cast<const unsigned char*>(b);
        EXPECT_EQ(std::memcmp(raw, source, c.bytes), 0);
        // Two zero bytes right after the data, and the WCHAR holding the
        // odd byte's successor is zero as well.
        EXPECT_EQ(raw[c.bytes], 0);
        EXPECT_EQ(raw[c.bytes + 1], 0);
        if (c.bytes & 1) {
            EXPECT_EQ(raw[c.bytes + 2], 0);
        }
        SysFreeString(b);
    }
}

// SysAllocStringByteLen with no source allocates zeroed bytes.
TEST(Bstr, ByteLengthWithoutSource)
{
    BSTR b = SysAllocStringByteLen(nullptr, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 5u);
    const auto* raw = reinterpret_cast<const unsigned char*>(b);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(raw[i], 0) << i;
    SysFreeString(b);
}

// Reallocation replaces the text, including from a part of the old text.
TEST(Bstr, Reallocate)
{
    BSTR b = SysAllocString(u"hello world");
    ASSERT_TRUE(SysReAllocString(&b, b + 6));
    EXPECT_EQ(Text(b), u"world");
    ASSERT_TRUE(SysReAllocStringLen(&b, b, 3));
    EXPECT_EQ(Text(b), u"wor");
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 2));
    EXPECT_EQ(SysStringLen(b), 2u);
    SysFreeString(b);

    BSTR fromNull = nullptr;
    ASSERT_TRUE(SysReAllocString(&fromNull, u"x"));
    EXPECT_EQ(Text(fromNull), u"x");
    SysFreeString(fromNull);

    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    EXPECT_FALSE(SysReAllocStringLen(nullptr, u"x", 1));
}

// Lengths that the 32-bit prefix cannot describe are refused, not wrapped.
TEST(Bstr, HugeLengthsFail)
{
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}
