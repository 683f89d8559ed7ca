// Conversion between UTF-16 and the ANSI code page or UTF-8.
#include "TestSupport.h"

#include "kernel/Kernel.h"

#include <gtest/gtest.h>

#include <string>

// The ANSI code page is 1252.
TEST(CodePage, AnsiCodePageNumber)
{
    EXPECT_EQ(GetACP(), 1252u);
}

// All 256 bytes become one character each and convert back to the same bytes.
TEST(CodePage, AllBytesRoundTrip)
{
    char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    WCHAR wide[256] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, 256, wide, 256), 256);
    char back[256] = {};
    BOOL usedDefault = TRUE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 256, back, 256, nullptr, &usedDefault), 256);
    EXPECT_FALSE(usedDefault);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(static_cast<unsigned char>(back[i]), i) << i;
}

// Bytes map to the Windows-1252 characters; the five unassigned ones to C1 controls.
TEST(CodePage, ByteToCharacterTable)
{
    struct Case {
        unsigned char byte;
        char16_t character;
    };
    const Case cases[] = {
        { 0x00, 0x0000 }, { 0x41, 0x0041 }, { 0x7F, 0x007F }, { 0x80, 0x20AC }, { 0x81, 0x0081 },
        { 0x8A, 0x0160 }, { 0x8D, 0x008D }, { 0x8F, 0x008F }, { 0x90, 0x0090 }, { 0x92, 0x2019 },
        { 0x99, 0x2122 }, { 0x9D, 0x009D }, { 0x9F, 0x0178 }, { 0xA0, 0x00A0 }, { 0xE9, 0x00E9 },
        { 0xFF, 0x00FF },
    };
    for (const Case& c : cases) {
        char byte = char(c.byte);
        WCHAR wide = 0;
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &byte, 1, &wide, 1), 1);
        EXPECT_EQ(wide, c.character) << int(c.byte);
    }
}

// Characters outside the page become '?' (or the given default) and are reported.
TEST(CodePage, UnmappableCharacters)
{
    const WCHAR text[] = { u'a', 0x0100, 0x0080, 0x4E2D, 0xD83D, 0xDE00, 0xDC00, u'z' };
    char out[16] = {};
    BOOL usedDefault = FALSE;
    int written = WideCharToMultiByte(CP_ACP, 0, text, 8, out, sizeof(out), nullptr, &usedDefault);
    // The surrogate pair is one character and becomes one '?'.
    ASSERT_EQ(written, 7);
    EXPECT_EQ(std::string(out, 7), "a?????z");
    EXPECT_TRUE(usedDefault);
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 2, out, sizeof(out), "#", &usedDefault), 2);
    EXPECT_EQ(std::string(out, 2), "a#");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 1, out, sizeof(out), nullptr, &usedDefault), 1);
    EXPECT_FALSE(usedDefault);
}

// -1 means NUL-terminated and counts the NUL; an output size of 0 asks for the length.
TEST(CodePage, SizeQueriesAndTermination)
{
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);
    WCHAR wide[4] = { 1, 1, 1, 1 };
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"h\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9", -1, nullptr, 0, nullptr, nullptr), 4);
    char bytes[4] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"h\u00e9", -1, bytes, 4, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(bytes), "h\xe9");
}

// Too small an output buffer fails with ERROR_INSUFFICIENT_BUFFER.
TEST(CodePage, InsufficientBuffer)
{
    WCHAR wide[2];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    char bytes[2];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20ac", 1, bytes, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

// Bad arguments fail with ERROR_INVALID_PARAMETER instead of crashing.
TEST(CodePage, BadArguments)
{
    WCHAR wide[4];
    char bytes[4];
    struct Case {
        int result;
    };
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 4), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", -2, wide, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, nullptr, 1, bytes, 4, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a", 1, nullptr, 4, nullptr, nullptr), 0);
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// UTF-8 round-trips every kind of character, surrogate pairs included.
TEST(CodePage, Utf8RoundTrip)
{
    const std::u16string text(u"A\u00e9\u20ac\U0001F600\u4e2d\u0000z", 8);
    char bytes[64];
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes, sizeof(bytes), nullptr,
                                     nullptr);
    ASSERT_EQ(length, 1 + 2 + 3 + 4 + 3 + 1 + 1);
    EXPECT_EQ(std::string(bytes, 6), "A\xC3\xA9\xE2\x82\xAC");
    WCHAR back[64];
    int chars = MultiByteToWideChar(CP_UTF8, 0, bytes, length, back, 64);
    ASSERT_EQ(chars, int(text.size()));
    EXPECT_EQ(std::u16string(back, size_t(chars)), text);
}

// Invalid UTF-8 becomes U+FFFD per broken sequence, or fails when asked to be strict.
TEST(CodePage, InvalidUtf8)
{
    struct Case {
        const char* bytes;
        std::u16string expected;
    };
    const Case cases[] = {
        { "a\xFF" "b", u"a\uFFFDb" },
        { "\xC0\xAF", u"\uFFFD\uFFFD" },
        { "\xE2\x82" "x", u"\uFFFDx" },
        { "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD" },
        { "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "\xF0\x9F\x98", u"\uFFFD" },
        { "\x80", u"\uFFFD" },
    };
    for (const Case& c : cases) {
        int n = int(std::string(c.bytes).size());
        WCHAR out[16];
        int chars = MultiByteToWideChar(CP_UTF8, 0, c.bytes, n, out, 16);
        EXPECT_EQ(std::u16string(out, size_t(chars > 0 ? chars : 0)), c.expected) << c.bytes;
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes, n, out, 16), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    }
}

// A lone surrogate becomes U+FFFD in UTF-8, or fails when asked to be strict.
TEST(CodePage, LoneSurrogateToUtf8)
{
    const WCHAR text[] = { u'a', 0xD800, u'b' };
    char out[16];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, 3, out, sizeof(out), nullptr, nullptr);
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::string(out, 5), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, 3, out, sizeof(out), nullptr, nullptr),
              0);
}
