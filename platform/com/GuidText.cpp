// Task memory and the text form of GUIDs.
#include "com/Com.h"

#include "com/ComUtil.h"
#include "kernel/Kernel.h"

#include <cstdlib>
#include <cstring>

CE_BEGIN_DECLS

LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    if (ce::ShouldFailAllocation())
        return nullptr;
    return std::malloc(cb ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (!pv)
        return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    if (ce::ShouldFailAllocation())
        return nullptr;
    return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (!lpsz || cchMax < CE_GUID_STRING_CHARS)
        return 0;
    static const char digits[] = "0123456789ABCDEF";
    int pos = 0;
    auto put = [&](char16_t c) { lpsz[pos++] = c; };
    auto hex = [&](uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            put(char16_t(digits[(value >> (4 * i)) & 15]));
    };
    put(u'{');
    hex(rguid.Data1, 8);
    put(u'-');
    hex(rguid.Data2, 4);
    put(u'-');
    hex(rguid.Data3, 4);
    put(u'-');
    hex(rguid.Data4[0], 2);
    hex(rguid.Data4[1], 2);
    put(u'-');
    for (int i = 2; i < 8; ++i)
        hex(rguid.Data4[i], 2);
    put(u'}');
    put(0);
    return pos;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    if (!lplpsz)
        return E_POINTER;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(CE_GUID_STRING_CHARS * sizeof(OLECHAR)));
    if (!*lplpsz)
        return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *lplpsz, CE_GUID_STRING_CHARS);
    return S_OK;
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz)
{
    return StringFromCLSID(rclsid, lplpsz);
}

CE_END_DECLS

namespace {

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" followed by NUL.
bool ParseGuid(const char16_t* text, GUID& out)
{
    static const char pattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    uint8_t nibbles[32];
    int count = 0;
    for (int i = 0; pattern[i]; ++i) {
        char16_t c = text[i];
        if (c == 0)
            return false;
        if (pattern[i] == 'x') {
            int v = HexValue(c);
            if (v < 0)
                return false;
            nibbles[count++] = uint8_t(v);
        } else if (c != char16_t(pattern[i])) {
            return false;
        }
    }
    if (text[sizeof pattern - 1] != 0)
        return false;
    auto take = [&](int from, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 4) | nibbles[from + i];
        return v;
    };
    out.Data1 = DWORD(take(0, 8));
    out.Data2 = WORD(take(8, 4));
    out.Data3 = WORD(take(12, 4));
    for (int i = 0; i < 8; ++i)
        out.Data4[i] = BYTE(take(16 + 2 * i, 2));
    return true;
}

} // namespace

CE_BEGIN_DECLS

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!pclsid)
        return E_POINTER;
    if (!lpsz) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    GUID guid;
    if (ParseGuid(lpsz, guid)) {
        *pclsid = guid;
        return S_OK;
    }
    if (lpsz[0] != u'{' && lpsz[0] != 0 && SUCCEEDED(CLSIDFromProgID(lpsz, &guid))) {
        *pclsid = guid;
        return S_OK;
    }
    *pclsid = GUID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    if (!lpiid)
        return E_POINTER;
    if (!lpsz) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    GUID guid;
    if (!ParseGuid(lpsz, guid)) {
        *lpiid = GUID_NULL;
        return E_INVALIDARG;
    }
    *lpiid = guid;
    return S_OK;
}

CE_END_DECLS
