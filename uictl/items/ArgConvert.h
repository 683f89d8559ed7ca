// How the automation objects of uictl read their VARIANT arguments: a
// position or index, a key or caption text, a missing optional argument.
//
//     LONG n = 0;
//     if (IsTextArg(index))
//         record = control->FindItemByKey(TextOf(index));   // a text is a key
//     else if (WholeNumber(index, NumberText::Refuse, &n))
//         record = control->ItemAt(n - 1);
//
// Numbers convert from any integer or floating type and from VT_BOOL through
// VariantChangeType; by-reference forms are read through. Objects and arrays
// never convert. An omitted argument (VT_ERROR, as a container passes it) and
// VT_EMPTY count as missing.
//
// Thread safety: pure functions.
#pragma once

#include "oleaut/AutoTypes.h"

namespace ce {

// The VARIANT behind any levels of VT_BYREF | VT_VARIANT; null for null.
const VARIANT* Dereference(const VARIANT* v);
// VT_EMPTY or VT_ERROR (by value or by reference).
bool IsMissingArg(const VARIANT& v);
// An object, an array, or a reference to one.
bool IsObjectOrArg(const VARIANT& v);
// VT_BSTR, or a reference to one.
bool IsTextArg(const VARIANT& v);
// The text of a text argument (null when the BSTR is null).
BSTR TextOf(const VARIANT& v);

// Whether a text spelling a number may stand for a number.
enum class NumberText { Refuse, Convert };
// The argument as a 32-bit whole number; false for a missing argument, an
// object or array, a value out of range, and a text unless allowed and
// spelling a number.
bool WholeNumber(const VARIANT& v, NumberText text, LONG* out);

// The argument as a new text: a missing argument gives a new empty text, a
// text a copy, a number its text form. DISP_E_TYPEMISMATCH for an object or
// array, the conversion's failure for anything else that is no text,
// E_OUTOFMEMORY when no copy can be made.
HRESULT TextWithDefault(const VARIANT& v, BSTR* out);

} // namespace ce
