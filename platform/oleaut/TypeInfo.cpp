// ITypeInfo and ITypeLib over interface, class and library descriptions.
#include "oleaut/TypeInfo.h"

#include "oleaut/Dispatch.h"
#include "oleaut/OleAuto.h"

#include "kernel/Kernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

CE_DEFINE_GUID(IID_ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
CE_DEFINE_GUID(IID_ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

namespace ce {

namespace {

// Descriptor memory handed to callers, released through the Release* members.
void* AllocateDescriptor(size_t bytes)
{
    if (ShouldFailAllocation())
        return nullptr;
    return std::calloc(1, bytes);
}

// A BSTR copy for an optional out pointer; false when memory ran out.
bool HandOut(BSTR* out, const char16_t* text)
{
    if (!out)
        return true;
    *out = nullptr;
    if (!text)
        return true;
    *out = SysAllocString(text);
    return *out != nullptr;
}

// Fills the documentation out pointers; on failure none is left set.
HRESULT Document(const char16_t* name, const char16_t* doc, BSTR* pName, BSTR* pDoc, DWORD* pContext,
    BSTR* pHelpFile)
{
    if (pContext)
        *pContext = 0;
    if (pHelpFile)
        *pHelpFile = nullptr;
    if (!HandOut(pName, name))
        return E_OUTOFMEMORY;
    if (!HandOut(pDoc, doc)) {
        if (pName) {
            SysFreeString(*pName);
            *pName = nullptr;
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

INVOKEKIND InvokeKindOf(DispKind kind)
{
    switch (kind) {
    case DispKind::PropGet:
        return INVOKE_PROPERTYGET;
    case DispKind::PropPut:
        return INVOKE_PROPERTYPUT;
    case DispKind::Method:
        break;
    }
    return INVOKE_FUNC;
}

// A safe array of VARIANTs is described as VT_SAFEARRAY of VT_VARIANT; every
// other automation type is its own VARTYPE.
void DescribeType(TYPEDESC& type, TYPEDESC& element, VARTYPE vt)
{
    if (vt & VT_ARRAY) {
        element.vt = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        type.vt = VT_SAFEARRAY;
        type.lptdesc = &element;
        return;
    }
    type.vt = vt;
}

// The member a memid names, a get before a method before a put.
const DispMember* MemberById(const InterfaceDesc& desc, MEMBERID memid)
{
    for (DispKind kind : { DispKind::PropGet, DispKind::Method, DispKind::PropPut }) {
        if (const DispMember* m = FindMember(desc, memid, kind))
            return m;
    }
    return nullptr;
}

class TypeInfoObject final : public ITypeInfo {
public:
    // lib may be null; when set, this object keeps a reference to it.
    static HRESULT Create(const InterfaceDesc* iface, const CoClassDesc* coclass, ITypeLib* lib,
        const TypeLibDesc* libDesc, UINT index, ITypeInfo** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (ShouldFailAllocation())
            return E_OUTOFMEMORY;
        auto* object = new (std::nothrow) TypeInfoObject(iface, coclass, lib, libDesc, index);
        if (!object)
            return E_OUTOFMEMORY;
        *out = object;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeInfo)) {
            *ppv = static_cast<ITypeInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override
    {
        if (!ppTypeAttr)
            return E_POINTER;
        *ppTypeAttr = nullptr;
        auto* attr = static_cast<TYPEATTR*>(AllocateDescriptor(sizeof(TYPEATTR)));
        if (!attr)
            return E_OUTOFMEMORY;
        attr->memidConstructor = MEMBERID_NIL;
        attr->memidDestructor = MEMBERID_NIL;
        attr->cbSizeInstance = sizeof(void*);
        attr->cbAlignment = alignof(void*);
        attr->wMajorVerNum = m_libDesc ? m_libDesc->majorVersion : 1;
        attr->wMinorVerNum = m_libDesc ? m_libDesc->minorVersion : 0;
        attr->tdescAlias.vt = VT_EMPTY;
        if (m_interface) {
            if (m_interface->iid)
                attr->guid = *m_interface->iid;
            attr->typekind = TKIND_DISPATCH;
            attr->cFuncs = static_cast<WORD>(m_interface->members.size());
            // IUnknown's three members and IDispatch's four.
            attr->cbSizeVft = 7 * sizeof(void*);
            attr->wTypeFlags = TYPEFLAG_FDISPATCHABLE;
            if (m_interface->kind == InterfaceKind::Dual)
                attr->wTypeFlags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
        } else {
            if (m_coclass->clsid)
                attr->guid = *m_coclass->clsid;
            attr->typekind = TKIND_COCLASS;
            attr->cImplTypes = static_cast<WORD>(ImplCount());
            attr->wTypeFlags = m_coclass->typeFlags;
        }
        *ppTypeAttr = attr;
        return S_OK;
    }

    HRESULT GetTypeComp(ITypeComp** ppTComp) override
    {
        if (ppTComp)
            *ppTComp = nullptr;
        return E_NOTIMPL;
    }

    HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override
    {
        if (!ppFuncDesc)
            return E_POINTER;
        *ppFuncDesc = nullptr;
        if (!m_interface || index >= m_interface->members.size())
            return TYPE_E_ELEMENTNOTFOUND;
        const DispMember& m = m_interface->members[index];
        const size_t count = static_cast<size_t>(m.paramCount);
        // One block: the FUNCDESC, its parameters, then the element types of
        // array parameters and of an array result.
        const size_t bytes = sizeof(FUNCDESC) + count * sizeof(ELEMDESC) + (count + 1) * sizeof(TYPEDESC);
        auto* block = static_cast<unsigned char*>(AllocateDescriptor(bytes));
        if (!block)
            return E_OUTOFMEMORY;
        auto* desc = reinterpret_cast<FUNCDESC*>(block);
        auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
        auto* elements = reinterpret_cast<TYPEDESC*>(block + sizeof(FUNCDESC) + count * sizeof(ELEMDESC));
        desc->memid = m.id;
        desc->lprgelemdescParam = count ? params : nullptr;
        desc->funckind = FUNC_DISPATCH;
        desc->invkind = InvokeKindOf(m.kind);
        desc->callconv = CC_STDCALL;
        desc->cParams = static_cast<SHORT>(count);
        desc->cParamsOpt = static_cast<SHORT>(m.OptionalCount());
        for (size_t i = 0; i < count; ++i) {
            DescribeType(params[i].tdesc, elements[i], m.params[i].vt);
            params[i].paramdesc.wParamFlags = PARAMFLAG_FIN | (m.params[i].optional ? PARAMFLAG_FOPT : 0);
        }
        DescribeType(desc->elemdescFunc.tdesc, elements[count], m.resultVt == VT_EMPTY ? VARTYPE(VT_VOID) : m.resultVt);
        *ppFuncDesc = desc;
        return S_OK;
    }

    HRESULT GetVarDesc(UINT, VARDESC** ppVarDesc) override
    {
        if (!ppVarDesc)
            return E_POINTER;
        *ppVarDesc = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override
    {
        if (!rgBstrNames || !pcNames)
            return E_POINTER;
        *pcNames = 0;
        const DispMember* m = m_interface ? MemberById(*m_interface, memid) : nullptr;
        if (!m)
            return TYPE_E_ELEMENTNOTFOUND;
        UINT made = 0;
        auto add = [&](const char16_t* text) {
            if (made >= cMaxNames)
                return true;
            BSTR copy = SysAllocString(text);
            if (!copy)
                return false;
            rgBstrNames[made++] = copy;
            return true;
        };
        bool ok = add(m->name);
        // Names stop at the first unnamed parameter (a put's value).
        for (int i = 0; ok && i < m->paramCount && m->params[i].name; ++i)
            ok = add(m->params[i].name);
        if (!ok) {
            for (UINT i = 0; i < made; ++i) {
                SysFreeString(rgBstrNames[i]);
                rgBstrNames[i] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
        *pcNames = made;
        return S_OK;
    }

    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override
    {
        if (!pRefType)
            return E_POINTER;
        *pRefType = 0;
        if (!ImplAt(index))
            return TYPE_E_ELEMENTNOTFOUND;
        // A coclass's implemented types are referred to by their position.
        *pRefType = index;
        return S_OK;
    }

    HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override
    {
        if (!pImplTypeFlags)
            return E_POINTER;
        *pImplTypeFlags = 0;
        const InterfaceDesc* impl = ImplAt(index);
        if (!impl)
            return TYPE_E_ELEMENTNOTFOUND;
        bool isSource = !(index == 0 && m_coclass->defaultInterface);
        *pImplTypeFlags = IMPLTYPEFLAG_FDEFAULT | (isSource ? IMPLTYPEFLAG_FSOURCE : 0);
        return S_OK;
    }

    HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override
    {
        if (!m_interface) {
            if (!rgszNames || !pMemId)
                return E_POINTER;
            for (UINT i = 0; i < cNames; ++i)
                pMemId[i] = MEMBERID_NIL;
            return DISP_E_UNKNOWNNAME;
        }
        return GetIDsOfNamesFromTable(*m_interface, IID_NULL, rgszNames, cNames, pMemId);
    }

    HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
        EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        if (!pvInstance)
            return E_INVALIDARG;
        if (!m_interface)
            return TYPE_E_BADMODULEKIND;
        if (m_interface->kind == InterfaceKind::Dispatch) {
            // A dispinterface has no vtable to call; its object's own
            // IDispatch does the work.
            return static_cast<IDispatch*>(pvInstance)->Invoke(memid, IID_NULL, LOCALE_USER_DEFAULT, wFlags,
                pDispParams, pVarResult, pExcepInfo, puArgErr);
        }
        return InvokeFromTable(*m_interface, pvInstance, memid, IID_NULL, LOCALE_USER_DEFAULT, wFlags, pDispParams,
            pVarResult, pExcepInfo, puArgErr);
    }

    HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
        BSTR* pBstrHelpFile) override
    {
        if (memid == MEMBERID_NIL) {
            if (m_interface)
                return Document(m_interface->name, m_interface->doc, pBstrName, pBstrDocString, pdwHelpContext,
                    pBstrHelpFile);
            return Document(m_coclass->name, m_coclass->doc, pBstrName, pBstrDocString, pdwHelpContext,
                pBstrHelpFile);
        }
        const DispMember* m = m_interface ? MemberById(*m_interface, memid) : nullptr;
        if (!m)
            return TYPE_E_ELEMENTNOTFOUND;
        return Document(m->name, nullptr, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
    }

    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal) override
    {
        if (pBstrDllName)
            *pBstrDllName = nullptr;
        if (pBstrName)
            *pBstrName = nullptr;
        if (pwOrdinal)
            *pwOrdinal = 0;
        return TYPE_E_BADMODULEKIND;
    }

    HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        const InterfaceDesc* impl = ImplAt(hRefType);
        if (!impl)
            return TYPE_E_ELEMENTNOTFOUND;
        UINT index = 0;
        if (m_libDesc) {
            for (size_t i = 0; i < m_libDesc->interfaces.size(); ++i) {
                if (m_libDesc->interfaces[i] == impl)
                    index = static_cast<UINT>(i);
            }
        }
        return Create(impl, nullptr, m_lib, m_libDesc, index, ppTInfo);
    }

    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) override
    {
        if (ppv)
            *ppv = nullptr;
        return TYPE_E_BADMODULEKIND;
    }

    HRESULT CreateInstance(IUnknown*, REFIID, PVOID* ppvObj) override
    {
        if (ppvObj)
            *ppvObj = nullptr;
        return E_NOTIMPL;
    }

    HRESULT GetMops(MEMBERID, BSTR* pBstrMops) override
    {
        if (!pBstrMops)
            return E_POINTER;
        *pBstrMops = nullptr;
        return S_OK;
    }

    HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override
    {
        if (!ppTLib)
            return E_POINTER;
        *ppTLib = nullptr;
        if (!m_lib)
            return E_NOTIMPL;
        m_lib->AddRef();
        *ppTLib = m_lib;
        if (pIndex)
            *pIndex = m_index;
        return S_OK;
    }

    void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { std::free(pTypeAttr); }
    void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override { std::free(pFuncDesc); }
    void ReleaseVarDesc(VARDESC* pVarDesc) override { std::free(pVarDesc); }

private:
    TypeInfoObject(const InterfaceDesc* iface, const CoClassDesc* coclass, ITypeLib* lib, const TypeLibDesc* libDesc,
        UINT index)
        : m_interface(iface)
        , m_coclass(coclass)
        , m_lib(lib)
        , m_libDesc(libDesc)
        , m_index(index)
    {
        if (m_lib)
            m_lib->AddRef();
    }
    ~TypeInfoObject()
    {
        if (m_lib)
            m_lib->Release();
    }

    UINT ImplCount() const
    {
        if (!m_coclass)
            return 0;
        return (m_coclass->defaultInterface ? 1u : 0u) + (m_coclass->defaultSource ? 1u : 0u);
    }
    // The coclass's implemented interfaces: the default one, then the
    // default source.
    const InterfaceDesc* ImplAt(UINT index) const
    {
        if (!m_coclass || index >= ImplCount())
            return nullptr;
        if (index == 0 && m_coclass->defaultInterface)
            return m_coclass->defaultInterface;
        return m_coclass->defaultSource;
    }

    std::atomic<ULONG> m_refs { 1 };
    const InterfaceDesc* m_interface { nullptr };
    const CoClassDesc* m_coclass { nullptr };
    ITypeLib* m_lib { nullptr };
    const TypeLibDesc* m_libDesc { nullptr };
    UINT m_index { 0 };
};

class TypeLibObject final : public ITypeLib {
public:
    static HRESULT Create(const TypeLibDesc& desc, ITypeLib** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (ShouldFailAllocation())
            return E_OUTOFMEMORY;
        auto* object = new (std::nothrow) TypeLibObject(desc);
        if (!object)
            return E_OUTOFMEMORY;
        *out = object;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeLib)) {
            *ppv = static_cast<ITypeLib*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // Interfaces come first, then the classes.
    UINT GetTypeInfoCount() override
    {
        return static_cast<UINT>(m_desc.interfaces.size() + m_desc.coclasses.size());
    }

    HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        if (index < m_desc.interfaces.size())
            return TypeInfoObject::Create(m_desc.interfaces[index], nullptr, this, &m_desc, index, ppTInfo);
        size_t c = index - m_desc.interfaces.size();
        if (index >= m_desc.interfaces.size() && c < m_desc.coclasses.size())
            return TypeInfoObject::Create(nullptr, m_desc.coclasses[c], this, &m_desc, index, ppTInfo);
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override
    {
        if (!pTKind)
            return E_POINTER;
        if (index >= GetTypeInfoCount())
            return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = index < m_desc.interfaces.size() ? TKIND_DISPATCH : TKIND_COCLASS;
        return S_OK;
    }

    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override
    {
        if (!ppTinfo)
            return E_POINTER;
        *ppTinfo = nullptr;
        for (UINT i = 0; i < GetTypeInfoCount(); ++i) {
            if (IsEqualGUID(GuidAt(i), guid))
                return GetTypeInfo(i, ppTinfo);
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override
    {
        if (!ppTLibAttr)
            return E_POINTER;
        *ppTLibAttr = nullptr;
        auto* attr = static_cast<TLIBATTR*>(AllocateDescriptor(sizeof(TLIBATTR)));
        if (!attr)
            return E_OUTOFMEMORY;
        if (m_desc.libid)
            attr->guid = *m_desc.libid;
        attr->syskind = SYS_WIN64;
        attr->wMajorVerNum = m_desc.majorVersion;
        attr->wMinorVerNum = m_desc.minorVersion;
        *ppTLibAttr = attr;
        return S_OK;
    }

    HRESULT GetTypeComp(ITypeComp** ppTComp) override
    {
        if (ppTComp)
            *ppTComp = nullptr;
        return E_NOTIMPL;
    }

    HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
        BSTR* pBstrHelpFile) override
    {
        if (index == -1)
            return Document(m_desc.name, m_desc.doc, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
        if (index < 0 || static_cast<UINT>(index) >= GetTypeInfoCount())
            return TYPE_E_ELEMENTNOTFOUND;
        size_t i = static_cast<size_t>(index);
        if (i < m_desc.interfaces.size())
            return Document(m_desc.interfaces[i]->name, m_desc.interfaces[i]->doc, pBstrName, pBstrDocString,
                pdwHelpContext, pBstrHelpFile);
        const CoClassDesc* coclass = m_desc.coclasses[i - m_desc.interfaces.size()];
        return Document(coclass->name, coclass->doc, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
    }

    HRESULT IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override
    {
        if (!szNameBuf || !pfName)
            return E_POINTER;
        *pfName = FALSE;
        for (UINT i = 0; i < GetTypeInfoCount(); ++i) {
            MEMBERID memid = MEMBERID_NIL;
            if (const char16_t* stored = Match(i, szNameBuf, &memid)) {
                // The caller's buffer receives the name as the library spells it.
                std::memcpy(szNameBuf, stored, std::char_traits<char16_t>::length(stored) * sizeof(char16_t));
                *pfName = TRUE;
                return S_OK;
            }
        }
        return S_OK;
    }

    HRESULT FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound) override
    {
        if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound)
            return E_POINTER;
        USHORT wanted = *pcFound;
        USHORT found = 0;
        for (UINT i = 0; i < GetTypeInfoCount() && found < wanted; ++i) {
            MEMBERID memid = MEMBERID_NIL;
            if (!Match(i, szNameBuf, &memid))
                continue;
            HRESULT hr = GetTypeInfo(i, &ppTInfo[found]);
            if (FAILED(hr)) {
                for (USHORT k = 0; k < found; ++k) {
                    ppTInfo[k]->Release();
                    ppTInfo[k] = nullptr;
                }
                *pcFound = 0;
                return hr;
            }
            rgMemId[found] = memid;
            ++found;
        }
        *pcFound = found;
        return S_OK;
    }

    void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { std::free(pTLibAttr); }

private:
    explicit TypeLibObject(const TypeLibDesc& desc)
        : m_desc(desc)
    {
    }
    ~TypeLibObject() = default;

    GUID GuidAt(UINT index) const
    {
        const GUID* guid = index < m_desc.interfaces.size()
            ? m_desc.interfaces[index]->iid
            : m_desc.coclasses[index - m_desc.interfaces.size()]->clsid;
        return guid ? *guid : GUID_NULL;
    }

    // The stored spelling of name when it is type index's own name (memid
    // MEMBERID_NIL) or one of its members' names, else null.
    const char16_t* Match(UINT index, const char16_t* name, MEMBERID* memid) const
    {
        if (index < m_desc.interfaces.size()) {
            const InterfaceDesc& iface = *m_desc.interfaces[index];
            if (SameName(iface.name, name))
                return iface.name;
            for (const DispMember& m : iface.members) {
                if (SameName(m.name, name)) {
                    *memid = m.id;
                    return m.name;
                }
            }
            return nullptr;
        }
        const CoClassDesc& coclass = *m_desc.coclasses[index - m_desc.interfaces.size()];
        return SameName(coclass.name, name) ? coclass.name : nullptr;
    }

    std::atomic<ULONG> m_refs { 1 };
    const TypeLibDesc& m_desc;
};

} // namespace

HRESULT CreateTypeInfo(const InterfaceDesc& desc, ITypeInfo** ppTInfo)
{
    return TypeInfoObject::Create(&desc, nullptr, nullptr, nullptr, 0, ppTInfo);
}

HRESULT CreateTypeInfo(const CoClassDesc& desc, ITypeInfo** ppTInfo)
{
    return TypeInfoObject::Create(nullptr, &desc, nullptr, nullptr, 0, ppTInfo);
}

HRESULT CreateTypeLib(const TypeLibDesc& desc, ITypeLib** ppTLib)
{
    return TypeLibObject::Create(desc, ppTLib);
}

} // namespace ce
