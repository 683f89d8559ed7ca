// IProvideClassInfo2 from a class description of the type library: the
// coclass's type information and the IID of its default source (event)
// interface, which containers use to find the connection point to advise.
//
//     class SampleControl : ..., public ce::ProvideClassInfo2Impl<&kSampleClass> { ... };
//
// Thread safety: the descriptions are immutable; any thread may call.
#pragma once

#include "com/ComIfaces.h"
#include "oleaut/TypeInfo.h"

namespace ce {

template <const CoClassDesc* Coclass>
class ProvideClassInfo2Impl : public IProvideClassInfo2 {
public:
    HRESULT GetClassInfo(ITypeInfo** ppTI) override
    {
        if (!ppTI)
            return E_POINTER;
        *ppTI = nullptr;
        return CreateTypeInfo(*Coclass, ppTI);
    }
    // E_POINTER for a null pGUID; E_INVALIDARG for any kind but
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID, or when the class has no source.
    HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override
    {
        if (!pGUID)
            return E_POINTER;
        *pGUID = GUID_NULL;
        if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || !Coclass->defaultSource || !Coclass->defaultSource->iid)
            return E_INVALIDARG;
        *pGUID = *Coclass->defaultSource->iid;
        return S_OK;
    }
};

} // namespace ce
