#include "items/ArgConvert.h"

#include "oleaut/OleAuto.h"

namespace ce {
namespace {

VARTYPE BaseType(const VARIANT& v)
{
    return static_cast<VARTYPE>(v.vt & ~(VT_BYREF | VT_ARRAY));
}

} // namespace

const VARIANT* Dereference(const VARIANT* v)
{
    // A chain of references to VARIANTs ends somewhere; a loop is cut off.
    for (int depth = 0; v && v->vt == (VT_BYREF | VT_VARIANT) && depth < 16; ++depth)
        v = v->pvarVal;
    return v;
}

bool IsMissingArg(const VARIANT& v)
{
    const VARIANT* d = Dereference(&v);
    if (!d)
        return true;
    VARTYPE vt = d->vt;
    return vt == VT_EMPTY || vt == VT_ERROR || vt == (VT_BYREF | VT_ERROR);
}

bool IsObjectOrArg(const VARIANT& v)
{
    const VARIANT* d = Dereference(&v);
    if (!d)
        return false;
    if (d->vt & VT_ARRAY)
        return true;
    VARTYPE base = BaseType(*d);
    return base == VT_DISPATCH || base == VT_UNKNOWN || base == VT_VARIANT || base == VT_RECORD;
}

bool IsTextArg(const VARIANT& v)
{
    const VARIANT* d = Dereference(&v);
    return d && (d->vt == VT_BSTR || d->vt == (VT_BYREF | VT_BSTR));
}

BSTR TextOf(const VARIANT& v)
{
    const VARIANT* d = Dereference(&v);
    if (!d)
        return nullptr;
    if (d->vt == VT_BSTR)
        return d->bstrVal;
    if (d->vt == (VT_BYREF | VT_BSTR))
        return d->pbstrVal ? *d->pbstrVal : nullptr;
    return nullptr;
}

bool WholeNumber(const VARIANT& v, NumberText text, LONG* out)
{
    const VARIANT* d = Dereference(&v);
    if (!d || IsMissingArg(*d) || IsObjectOrArg(*d))
        return false;
    if (IsTextArg(*d) && text == NumberText::Refuse)
        return false;
    if (d->vt == VT_NULL || ((d->vt & VT_BYREF) && !d->byref))
        return false;
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, d, 0, VT_I4)))
        return false;
    *out = converted.lVal;
    return true;
}

HRESULT TextWithDefault(const VARIANT& v, BSTR* out)
{
    *out = nullptr;
    const VARIANT* d = Dereference(&v);
    if (!d || IsMissingArg(*d)) {
        *out = SysAllocStringLen(u"", 0);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    if (IsObjectOrArg(*d))
        return DISP_E_TYPEMISMATCH;
    if (IsTextArg(*d)) {
        BSTR text = TextOf(*d);
        *out = SysAllocStringLen(text, text ? SysStringLen(text) : 0);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    if ((d->vt & VT_BYREF) && !d->byref)
        return DISP_E_TYPEMISMATCH;
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, d, 0, VT_BSTR);
    if (FAILED(hr))
        return hr;
    *out = converted.bstrVal;
    return S_OK;
}

} // namespace ce
