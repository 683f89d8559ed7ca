// VARIANT lifetime: initialising, clearing and copying, shallow for
// references (VT_BYREF) and deep for everything a VARIANT owns.
#include "oleaut/OleAuto.h"
#include "oleaut/VariantRules.h"

#include <cstring>

namespace {

// Size of the value a VT_BYREF pointer refers to, for plain scalar types.
size_t scalarSize(VARTYPE base)
{
    switch (base) {
    case VT_I1: case VT_UI1:
        return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
        return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
        return 8;
    default:
        return 0;
    }
}

// Copies what src owns into dest, which is empty. On failure dest stays empty.
HRESULT copyOwned(VARIANT* dest, const VARIANT* src)
{
    VARTYPE vt = src->vt;
    if (vt & VT_BYREF) {
        *dest = *src;
        return S_OK;
    }
    if (vt & VT_ARRAY) {
        SAFEARRAY* copy = nullptr;
        HRESULT hr = SafeArrayCopy(src->parray, &copy);
        if (FAILED(hr))
            return hr;
        dest->vt = vt;
        dest->parray = copy;
        return S_OK;
    }
    switch (vt) {
    case VT_BSTR: {
        BSTR copy = nullptr;
        if (src->bstrVal) {
            copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal),
                                         SysStringByteLen(src->bstrVal));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        dest->vt = VT_BSTR;
        dest->bstrVal = copy;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        *dest = *src;
        if (dest->punkVal)
            dest->punkVal->AddRef();
        return S_OK;
    default:
        *dest = *src;
        return S_OK;
    }
}

// Dereferences a VT_BYREF source into dest (empty), copying deeply.
HRESULT copyIndirect(VARIANT* dest, const VARIANT* src, int depth)
{
    VARTYPE base = src->vt & ~VT_BYREF;
    if (!src->byref)
        return E_INVALIDARG;
    if (base & VT_ARRAY) {
        VARIANT inner;
        VariantInit(&inner);
        inner.vt = base;
        inner.parray = *src->pparray;
        return copyOwned(dest, &inner);
    }
    switch (base) {
    case VT_VARIANT: {
        const VARIANT* inner = src->pvarVal;
        if (inner->vt == (VT_VARIANT | VT_BYREF) || depth > 0)
            return E_INVALIDARG;
        if (!ce::IsValidVariantType(inner->vt))
            return DISP_E_BADVARTYPE;
        if (inner->vt & VT_BYREF)
            return copyIndirect(dest, inner, depth + 1);
        return copyOwned(dest, inner);
    }
    case VT_BSTR: {
        VARIANT inner;
        VariantInit(&inner);
        inner.vt = VT_BSTR;
        inner.bstrVal = *src->pbstrVal;
        return copyOwned(dest, &inner);
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        dest->vt = base;
        dest->punkVal = *src->ppunkVal;
        if (dest->punkVal)
            dest->punkVal->AddRef();
        return S_OK;
    case VT_DECIMAL:
        // The DECIMAL overlays the type field, so the type is set after it.
        dest->decVal = *src->pdecVal;
        dest->vt = VT_DECIMAL;
        return S_OK;
    default: {
        size_t size = scalarSize(base);
        if (size == 0)
            return DISP_E_BADVARTYPE;
        dest->vt = base;
        std::memcpy(&dest->llVal, src->byref, size);
        return S_OK;
    }
    }
}

} // namespace

CE_BEGIN_DECLS

void VariantInit(VARIANTARG* pvarg)
{
    if (!pvarg)
        return;
    std::memset(pvarg, 0, sizeof(VARIANT));
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    VARTYPE vt = pvarg->vt;
    if (!ce::IsValidVariantType(vt))
        return DISP_E_BADVARTYPE;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr))
                return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
        }
    }
    std::memset(pvarg, 0, sizeof(VARIANT));
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    if (!ce::IsValidVariantType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    // Copy first so that a failure leaves the destination as it was.
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = copyOwned(&copy, pvargSrc);
    if (FAILED(hr))
        return hr;
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    if (!pvarDest || !pvargSrc)
        return E_INVALIDARG;
    if (!ce::IsValidVariantType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    if (!(pvargSrc->vt & VT_BYREF))
        return VariantCopy(pvarDest, pvargSrc);
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = copyIndirect(&copy, pvargSrc, 0);
    if (FAILED(hr))
        return hr;
    // Clearing the destination may free what the reference points at when
    // both are the same variant, but the copy is already independent.
    hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvarDest = copy;
    return S_OK;
}

CE_END_DECLS
