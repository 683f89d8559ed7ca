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

// The IID of a class's default source interface, or null.
inline const IID* SourceOf(const CoClassDesc& coclass)
{
    return coclass.defaultSource ? coclass.defaultSource->iid : nullptr;
}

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
        const IID* source = SourceOf(*Coclass);
        if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || !source)
            return E_INVALIDARG;
        *pGUID = *source;
        return S_OK;
    }
};

} // namespace ce
