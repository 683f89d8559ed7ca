// Which type codes a VARIANT may carry, shared by the VARIANT functions.
//
// Thread safety: pure functions.
#pragma once

#include "oleaut/AutoTypes.h"

namespace ce {

// True for a base type (VT_TYPEMASK part) that may stand alone in a VARIANT.
inline bool IsPlainVariantType(VARTYPE base)
{
    switch (base) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_RECORD:
        return true;
    default:
        return false;
    }
}

// True when vt is a type code a VARIANT may hold: a plain type, optionally
// with VT_BYREF and/or VT_ARRAY; VT_VARIANT only by reference or in an array.
inline bool IsValidVariantType(VARTYPE vt)
{
    if (vt & ~(VT_TYPEMASK | VT_BYREF | VT_ARRAY))
        return false;
    VARTYPE base = vt & VT_TYPEMASK;
    bool qualified = (vt & (VT_BYREF | VT_ARRAY)) != 0;
    if (base == VT_VARIANT)
        return qualified;
    if (base == VT_EMPTY || base == VT_NULL)
        return !qualified;
    if (base == VT_RECORD)
        return false;
    return IsPlainVariantType(base);
}

} // namespace ce
