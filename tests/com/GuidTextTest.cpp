// GUID text forms and task memory.
#include "TestSupport.h"

#include "kernel/Kernel.h"

#include <cstring>

using namespace comtest;

namespace {

const GUID kSample = { 0x0B6C1A61, 0x6E1F, 0x4E4B, { 0x9C, 0x55, 0x3D, 0x1E, 0x2A, 0x4A, 0x7F, 0x01 } };

// StringFromGUID2 writes the braced upper-case form and counts the NUL.
TEST(GuidText, FormatsBracedUpperCase)
{
    OLECHAR text[CE_GUID_STRING_CHARS];
    ASSERT_EQ(StringFromGUID2(kSample, text, CE_GUID_STRING_CHARS), 39);
    EXPECT_EQ(std::u16string(text), u"{0B6C1A61-6E1F-4E4B-9C55-3D1E2A4A7F01}");
}

// A buffer one character short gets nothing written and a 0 result.
TEST(GuidText, ShortBufferFails)
{
    OLECHAR text[CE_GUID_STRING_CHARS];
    text[0] = u'x';
    EXPECT_EQ(StringFromGUID2(kSample, text, CE_GUID_STRING_CHARS - 1), 0);
    EXPECT_EQ(text[0], u'x');
    EXPECT_EQ(StringFromGUID2(kSample, nullptr, 100), 0);
}

// Text from StringFromCLSID parses back to the same GUID, in either letter case.
TEST(GuidText, RoundTripsThroughText)
{
    const GUID samples[] = { kSample, GUID_NULL, IID_IStream,
                             { 0xFFFFFFFF, 0xFFFF, 0xFFFF, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } } };
    for (const GUID& guid : samples) {
        LPOLESTR text = nullptr;
        ASSERT_EQ(StringFromCLSID(guid, &text), S_OK);
        GUID back {};
        EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
        EXPECT_EQ(back, guid);
        std::u16string lower(text);
        for (auto& c : lower) {
            if (c >= u'A' && c <= u'F')
                c += 32;
        }
        GUID fromLower {};
        EXPECT_EQ(IIDFromString(lower.c_str(), &fromLower), S_OK);
        EXPECT_EQ(fromLower, guid);
        CoTaskMemFree(text);
    }
}

// Malformed texts are refused with the documented codes and the output cleared.
TEST(GuidText, BadTextsAreRefused)
{
    const char16_t* bad[] = {
        u"",
        u"{0B6C1A61-6E1F-4E4B-9C55-3D1E2A4A7F01",
        u"0B6C1A61-6E1F-4E4B-9C55-3D1E2A4A7F01}",
        u"{0B6C1A61-6E1F-4E4B-9C55-3D1E2A4A7F01}x",
        u"{0B6C1A61-6E1F-4E4B-9C55-3D1E2A4A7F0G}",
        u"{0B6C1A61_6E1F-4E4B-9C55-3D1E2A4A7F01}",
        u"{0B6C1A6-16E1F-4E4B-9C55-3D1E2A4A7F01}",
        u"{}",
        u"{",
    };
    for (const char16_t* text : bad) {
        GUID out = kSample;
        EXPECT_EQ(IIDFromString(text, &out), E_INVALIDARG) << Narrow(text);
        EXPECT_EQ(out, GUID_NULL);
        out = kSample;
        EXPECT_EQ(CLSIDFromString(text, &out), CO_E_CLASSSTRING) << Narrow(text);
    }
    EXPECT_EQ(CLSIDFromString(u"{0B6C1A61-6E1F-4E4B-9C55-3D1E2A4A7F01}", nullptr), E_POINTER);
    EXPECT_EQ(IIDFromString(u"{0B6C1A61-6E1F-4E4B-9C55-3D1E2A4A7F01}", nullptr), E_POINTER);
}

// A failed allocation makes StringFromCLSID answer E_OUTOFMEMORY with a null text.
TEST(GuidText, AllocationFailureIsReported)
{
    LPOLESTR text = reinterpret_cast<LPOLESTR>(1);
    CeFailNextAllocations(1);
    EXPECT_EQ(StringFromCLSID(kSample, &text), E_OUTOFMEMORY);
    CeFailNextAllocations(0);
    EXPECT_EQ(text, nullptr);
}

// Task memory reallocation keeps the content and a failed one keeps the block.
TEST(TaskMemory, ReallocKeepsContent)
{
    auto* block = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 4);
    CeFailNextAllocations(1);
    EXPECT_EQ(CoTaskMemRealloc(block, 4096), nullptr);
    CeFailNextAllocations(0);
    EXPECT_STREQ(block, "abc");
    block = static_cast<char*>(CoTaskMemRealloc(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

} // namespace
