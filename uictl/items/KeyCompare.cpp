#include "items/KeyCompare.h"

#include "oleaut/OleAuto.h"

namespace ce {
namespace {

WCHAR Fold(WCHAR c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<WCHAR>(c + 32);
    // Latin-1 capitals, except the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<WCHAR>(c + 32);
    return c;
}

} // namespace

bool KeysEqual(const WCHAR* a, UINT lengthA, const WCHAR* b, UINT lengthB)
{
    if (!a)
        lengthA = 0;
    if (!b)
        lengthB = 0;
    if (lengthA != lengthB)
        return false;
    for (UINT i = 0; i < lengthA; ++i) {
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    }
    return true;
}

bool KeysEqual(BSTR a, BSTR b)
{
    return KeysEqual(a, SysStringLen(a), b, SysStringLen(b));
}

} // namespace ce
