#include "items/Text.h"

#include "oleaut/OleAuto.h"

namespace ce {

bool CopyText(BSTR text, BSTR* out)
{
    *out = nullptr;
    if (!text)
        return true;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out != nullptr;
}

HRESULT CopyTextOut(BSTR text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(text, text ? SysStringLen(text) : 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReplaceText(BSTR& slot, BSTR text)
{
    BSTR copy = nullptr;
    if (!CopyText(text, &copy))
        return E_OUTOFMEMORY;
    SysFreeString(slot);
    slot = copy;
    return S_OK;
}

} // namespace ce
