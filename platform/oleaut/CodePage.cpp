// Conversion between UTF-16 and the ANSI code page or UTF-8.
//
// The ANSI code page is Windows-1252 with its five unassigned bytes (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) mapped to the C1 controls of the same value, so
// that every byte is one character and converts back to the same byte:
// binary data survives a trip through text. Characters outside the page
// become the default character ('?'), without best-fit substitutes.
#include "oleaut/OleAuto.h"

#include "kernel/Kernel.h"

#include <algorithm>
#include <string>

namespace {

constexpr UINT kAnsiCodePage = 1252;

// Characters of the bytes 0x80 to 0x9F; every other byte is its own code point.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t ansiToWide(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kHighControls[byte - 0x80];
    return byte;
}

// The byte for a character, or -1 when the page has none.
int wideToAnsi(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == c)
            return 0x80 + i;
    }
    return -1;
}

bool isAnsiPage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_MACCP
        || codePage == CP_THREAD_ACP || codePage == kAnsiCodePage;
}

int fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

// Decodes UTF-8. An invalid sequence fails when strict; otherwise each
// maximal invalid subsequence becomes one U+FFFD and decoding resumes at the
// byte that broke it.
bool decodeUtf8(const unsigned char* in, size_t length, bool strict, std::u16string& out)
{
    size_t i = 0;
    while (i < length) {
        unsigned char lead = in[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        // The allowed range of the second byte excludes overlong forms,
        // surrogates and values past U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        }
        size_t j = i + 1;
        bool valid = extra > 0;
        for (int k = 0; valid && k < extra; ++k, ++j) {
            unsigned char lowest = k == 0 ? low : 0x80;
            unsigned char highest = k == 0 ? high : 0xBF;
            if (j >= length || in[j] < lowest || in[j] > highest)
                valid = false;
            else
                cp = (cp << 6) | (in[j] & 0x3F);
        }
        if (!valid) {
            if (strict)
                return false;
            out.push_back(0xFFFD);
            // The loop stepped one past the byte that broke the sequence,
            // which is always after the lead.
            i = extra > 0 ? j - 1 : i + 1;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i = j;
    }
    return true;
}

void appendUtf8(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Reads one code point from UTF-16 at position i; a lone surrogate is
// reported through `lone`.
char32_t nextCodePoint(const WCHAR* text, size_t length, size_t& i, bool& lone)
{
    char16_t unit = text[i++];
    lone = false;
    if (unit >= 0xD800 && unit <= 0xDBFF && i < length && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        char32_t low = text[i++];
        return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    if (unit >= 0xD800 && unit <= 0xDFFF)
        lone = true;
    return unit;
}

} // namespace

CE_BEGIN_DECLS

UINT GetACP(void)
{
    return kAnsiCodePage;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar)
{
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0
        || (cchWideChar > 0 && !lpWideCharStr))
        return fail(ERROR_INVALID_PARAMETER);
    bool utf8 = CodePage == CP_UTF8;
    if (!utf8 && !isAnsiPage(CodePage))
        return fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & ~DWORD(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS))
        return fail(ERROR_INVALID_FLAGS);

    size_t length = 0;
    if (cbMultiByte == -1) {
        while (lpMultiByteStr[length] != 0)
            ++length;
        ++length; // The terminating NUL is converted and counted too.
    } else {
        length = size_t(cbMultiByte);
    }
    auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);

    if (!utf8) {
        // One character per byte: converted straight into the caller's
        // buffer, as far as it reaches.
        if (length > size_t(INT32_MAX))
            return fail(ERROR_INVALID_PARAMETER);
        int needed = int(length);
        if (cchWideChar == 0)
            return needed;
        int fits = std::min(cchWideChar, needed);
        for (int i = 0; i < fits; ++i)
            lpWideCharStr[i] = ansiToWide(bytes[i]);
        return fits < needed ? fail(ERROR_INSUFFICIENT_BUFFER) : needed;
    }

    std::u16string wide;
    if (!decodeUtf8(bytes, length, (dwFlags & MB_ERR_INVALID_CHARS) != 0, wide))
        return fail(ERROR_NO_UNICODE_TRANSLATION);
    if (wide.size() > size_t(INT32_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    int needed = int(wide.size());
    if (cchWideChar == 0)
        return needed;
    if (cchWideChar < needed) {
        for (int i = 0; i < cchWideChar; ++i)
            lpWideCharStr[i] = wide[size_t(i)];
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    for (int i = 0; i < needed; ++i)
        lpWideCharStr[i] = wide[size_t(i)];
    return needed;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar)
{
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0
        || (cbMultiByte > 0 && !lpMultiByteStr))
        return fail(ERROR_INVALID_PARAMETER);
    bool utf8 = CodePage == CP_UTF8;
    if (!utf8 && !isAnsiPage(CodePage))
        return fail(ERROR_INVALID_PARAMETER);
    if (utf8) {
        // UTF-8 can encode everything, so a default character makes no sense.
        if (lpDefaultChar || lpUsedDefaultChar)
            return fail(ERROR_INVALID_PARAMETER);
        if (dwFlags & ~DWORD(WC_ERR_INVALID_CHARS))
            return fail(ERROR_INVALID_FLAGS);
    } else if (dwFlags & ~DWORD(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR
                                  | WC_NO_BEST_FIT_CHARS)) {
        return fail(ERROR_INVALID_FLAGS);
    }

    size_t length = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[length] != 0)
            ++length;
        ++length;
    } else {
        length = size_t(cchWideChar);
    }

    std::string bytes;
    bool usedDefault = false;
    char defaultChar = lpDefaultChar ? lpDefaultChar[0] : '?';
    for (size_t i = 0; i < length;) {
        bool lone = false;
        char32_t cp = nextCodePoint(lpWideCharStr, length, i, lone);
        if (utf8) {
            if (lone) {
                if (dwFlags & WC_ERR_INVALID_CHARS)
                    return fail(ERROR_NO_UNICODE_TRANSLATION);
                cp = 0xFFFD;
            }
            appendUtf8(cp, bytes);
            continue;
        }
        int byte = lone ? -1 : wideToAnsi(cp);
        if (byte < 0) {
            usedDefault = true;
            bytes.push_back(defaultChar);
        } else {
            bytes.push_back(char(byte));
        }
    }
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (bytes.size() > size_t(INT32_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    int needed = int(bytes.size());
    if (cbMultiByte == 0)
        return needed;
    if (cbMultiByte < needed) {
        for (int i = 0; i < cbMultiByte; ++i)
            lpMultiByteStr[i] = bytes[size_t(i)];
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    for (int i = 0; i < needed; ++i)
        lpMultiByteStr[i] = bytes[size_t(i)];
    return needed;
}

CE_END_DECLS
