// Look-ups over interface descriptions and the clean-up the generated thunks
// share.
#include "oleaut/TypeDesc.h"

#include "oleaut/OleAuto.h"

namespace ce {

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
