// Text copies of the records: every text a record holds is its own BSTR.
//
// Thread safety: pure functions.
#pragma once

#include "oleaut/AutoTypes.h"

namespace ce {

// A new copy of text keeping its length (an absent text stays absent);
// false when the copy could not be made.
bool CopyText(BSTR text, BSTR* out);
// A new copy for handing out: an absent text gives a new empty text.
// E_POINTER for a null out, E_OUTOFMEMORY when no copy can be made.
HRESULT CopyTextOut(BSTR text, BSTR* out);
// Frees slot and stores a copy of text; E_OUTOFMEMORY leaves slot as it was.
HRESULT ReplaceText(BSTR& slot, BSTR text);

} // namespace ce
