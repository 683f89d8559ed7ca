// Look-ups over interface descriptions and the clean-up the generated thunks
// share.
#include "oleaut/TypeDesc.h"

#include "oleaut/OleAuto.h"

namespace ce {

namespace {

char16_t FoldCase(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    // Latin-1 capitals, except the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 32);
    return c;
}

} // namespace

bool SameName(const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b) {
        if (FoldCase(*a) != FoldCase(*b))
            return false;
    }
    return *a == *b;
}

const DispMember* FindMember(const InterfaceDesc& desc, DISPID id, DispKind kind)
{
    for (const DispMember& m : desc.members) {
        if (m.id == id && m.kind == kind)
            return &m;
    }
    return nullptr;
}

namespace detail {

void DiscardResult(VARTYPE vt, void* slot)
{
    // A member that fails must leave its out value empty; one that did not is
    // still not allowed to leak what it handed out.
    switch (vt) {
    case VT_BSTR: {
        BSTR* text = static_cast<BSTR*>(slot);
        SysFreeString(*text);
        *text = nullptr;
        break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        IUnknown** object = static_cast<IUnknown**>(slot);
        if (*object)
            (*object)->Release();
        *object = nullptr;
        break;
    }
    case VT_VARIANT:
        VariantClear(static_cast<VARIANT*>(slot));
        break;
    case VT_ARRAY | VT_VARIANT: {
        SAFEARRAY** array = static_cast<SAFEARRAY**>(slot);
        if (*array)
            SafeArrayDestroy(*array);
        *array = nullptr;
        break;
    }
    default:
        break;
    }
}

} // namespace detail

} // namespace ce
