// The key comparison of command bar items and menu entries.
//
//     if (ce::KeysEqual(item->Key(), wanted)) ...
//
// Keys compare without regard to letter case by Unicode simple case folding
// (CaseFoldTable.inc, made by scripts/gen_casefold.py from the Unicode data
// files), code point by code point, and by their whole length, so a key
// holding a NUL character is still compared to its end. Items and menu
// entries use this one function, so both agree on what counts as the same
// key.
//
// Thread safety: pure functions.
#pragma once

#include "oleaut/AutoTypes.h"

namespace ce {

// The simple case folding of one code point (itself when it has none).
char32_t FoldCase(char32_t c);
// Equal when both texts have the same length and their characters agree
// after case folding. A null text has length 0.
bool KeysEqual(const WCHAR* a, UINT lengthA, const WCHAR* b, UINT lengthB);
// BSTR form: lengths from the BSTR prefix.
bool KeysEqual(BSTR a, BSTR b);

} // namespace ce
