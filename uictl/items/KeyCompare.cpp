#include "items/KeyCompare.h"

#include "oleaut/OleAuto.h"

#include <cstdint>

namespace ce {
namespace {

struct FoldRun {
    char32_t first;
    char32_t last;
    int32_t delta;
    uint8_t stride;
};

// Unicode simple case folding, generated from the data files.
constexpr FoldRun kFoldRuns[] = {
#include "items/CaseFoldTable.inc"
};

bool IsHigh(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at text[i] (a lone surrogate stands for itself); i moves on.
char32_t Next(const WCHAR* text, UINT length, UINT& i)
{
    WCHAR c = text[i++];
    if (IsHigh(c) && i < length && IsLow(text[i]))
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i++] - 0xDC00);
    return c;
}

} // namespace

char32_t FoldCase(char32_t c)
{
    if (c < 0x80)
        return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    // Runs may interleave (stride 2), so the first one that holds c wins.
    for (const FoldRun& run : kFoldRuns) {
        if (c < run.first)
            break;
        if (c <= run.last && (c - run.first) % run.stride == 0)
            return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
    }
    return c;
}

bool KeysEqual(const WCHAR* a, UINT lengthA, const WCHAR* b, UINT lengthB)
{
    if (!a)
        lengthA = 0;
    if (!b)
        lengthB = 0;
    // Simple folding keeps every character in as many code units as it had.
    if (lengthA != lengthB)
        return false;
    UINT i = 0, j = 0;
    while (i < lengthA && j < lengthB) {
        if (FoldCase(Next(a, lengthA, i)) != FoldCase(Next(b, lengthB, j)))
            return false;
    }
    return i == lengthA && j == lengthB;
}

bool KeysEqual(BSTR a, BSTR b)
{
    return KeysEqual(a, SysStringLen(a), b, SysStringLen(b));
}

} // namespace ce
