// ITypeInfo and ITypeLib over interface, class and library descriptions.
#include "oleaut/TypeInfo.h"

#include "oleaut/Dispatch.h"
#include "oleaut/OleAuto.h"

#include "kernel/Kernel.h"

#include "com/Module.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

// Serves the COM type-information interfaces straight from constant description tables, with no
// type library file to read. A library object maps an index to an interface, class or enumeration
// and creates a type info object for it, which answers questions by reading its description and
// copying the answer into strings or zero-filled blocks the caller must release. Type infos made
// from a library keep it alive, and it in turn keeps its module loaded; those made from a bare
// description look for their library in a locked list of announced ones and build a library object
// when asked. Apart from the atomic reference counts, the objects do not change after
// construction.
CE_DEFINE_GUID(IID_ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
CE_DEFINE_GUID(IID_ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

namespace ce {

namespace {

// Descriptor memory handed to callers, released through the Release* members.
void* AllocateDescriptor(size_t bytes)
{
    // A true return makes the call behave as if memory had run out, so callers need only the one
    // null check for both cases.
    if (ShouldFailAllocation())
        return nullptr;
    // The zero fill matters: the descriptor builders set the fields that differ from zero and
    // leave the rest, so a field they skip reads as 0, null or VT_EMPTY.
    return std::calloc(1, bytes);
}

// A BSTR copy for an optional out pointer; false when memory ran out.
bool HandOut(BSTR* out, const char16_t* text)
{
    // A null out pointer means the caller does not want this string, which counts as success.
    if (!out)
        return true;
    *out = nullptr;
    // A missing text also succeeds and leaves a null string, so false can mean nothing but a
    // failed allocation.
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
    // The name is already allocated here. It is freed and cleared again because a caller that sees
    // a failure will not release any strings.
    if (!HandOut(pDoc, doc)) {
        if (pName) {
            SysFreeString(*pName);
            *pName = nullptr;
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Translates the table's own kinds into the flags of FUNCDESC. Method leaves the switch and shares
// the final return, so a value outside the enumeration is also described as a plain function.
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
    // For VT_ARRAY | VT_VARIANT the element becomes VT_VARIANT and the type VT_SAFEARRAY pointing
    // at it. The type keeps the address of element, so both must live in the same descriptor block
    // and be freed together.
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
    // A property's get and put share one DISPID, so the order decides which entry speaks for it.
    // With a get and a put both under 5, the get is returned; the put is returned only when 5 has
    // neither a get nor a method.
    for (DispKind kind : { DispKind::PropGet, DispKind::Method, DispKind::PropPut }) {
        if (const DispMember* m = FindMember(desc, memid, kind))
            return m;
    }
    return nullptr;
}

// The help string of a memid: the first of its entries that has one.
const char16_t* DocOf(const InterfaceDesc& desc, MEMBERID memid)
{
    // Searches the entries itself instead of taking the one MemberById picks, because the text may
    // sit on the put while MemberById returns the get.
    for (const DispMember& m : desc.members) {
        if (m.id == memid && m.doc)
            return m.doc;
    }
    return nullptr;
}

// Constants of an enumeration are members 0x40000000 + position.
constexpr MEMBERID kConstMemidBase = 0x40000000;

// Turns a memid back into a table position: 0x40000002 is the third constant. Returns null for ids
// outside the enumeration.
const ConstDesc* ConstById(const EnumDesc& desc, MEMBERID memid)
{
    // The lower bound is tested first, so the subtraction cannot overflow or go negative for ids
    // such as MEMBERID_NIL, which is -1.
    if (memid < kConstMemidBase || static_cast<size_t>(memid - kConstMemidBase) >= desc.values.size())
        return nullptr;
    return &desc.values[static_cast<size_t>(memid - kConstMemidBase)];
}

// Reference handles an interface hands out besides a class's positions: its
// base interfaces and the vtable half of a dual interface.
constexpr HREFTYPE kHrefUnknown = 0x10000;
// These handles start at 0x10000 so that they cannot be mistaken for a class's positions, which
// are 0 or 1.
constexpr HREFTYPE kHrefDispatch = 0x10001;
constexpr HREFTYPE kHrefVtable = 0x10002;
// The unsigned form of index -1, by which a dual interface's dispatch half is asked for its vtable
// half.
constexpr UINT kImplVtable = 0xFFFFFFFFu;

// The two base interfaces are known by name, identifier and vtable size;
// their members are not described.
enum class Base : uint8_t { None, Unknown, Dispatch };

// Which type one object describes.
struct TypeRef {
    // One of iface, coclass, enumeration or base says what the object is. The methods test them in
    // turn and treat a reference with none of the first three as one of the two base interfaces.
    const InterfaceDesc* iface { nullptr };
    // With iface: the vtable half (TKIND_INTERFACE) of a dual interface.
    bool vtable { false };
    const CoClassDesc* coclass { nullptr };
    const EnumDesc* enumeration { nullptr };
    Base base { Base::None };
};

// The library description that lists a type, among those announced.
// Never destroyed: a library's module withdraws its descriptions from its
// own static destructor, which at exit may run after this file's would have.
struct Announced {
    // Guards libs, which is searched, extended and shortened only while this is held.
    std::mutex lock;
    std::vector<const TypeLibDesc*> libs;
};
Announced& AnnouncedLibs()
{
    // Created on first use, so a library can announce itself from a static constructor whatever
    // order the files are initialised in.
    static auto* announced = new Announced();
    return *announced;
}

// Finds the announced library that lists desc and the type's index in it. The comparison is by
// address: a copy with equal contents is not found. On failure index keeps the caller's value.
template <class Desc>
const TypeLibDesc* FindContaining(const Desc* desc, UINT* index)
{
    Announced& a = AnnouncedLibs();
    std::lock_guard guard(a.lock);
    for (const TypeLibDesc* lib : a.libs) {
        if constexpr (std::is_same_v<Desc, InterfaceDesc>) {
            for (size_t i = 0; i < lib->interfaces.size(); ++i) {
                if (lib->interfaces[i] == desc) {
                    *index = static_cast<UINT>(i);
                    return lib;
                }
            }
        } else {
            // Classes are numbered after the interfaces, as RefAt counts them: with three
            // interfaces, the second class has index 3 + 1 = 4.
            for (size_t i = 0; i < lib->coclasses.size(); ++i) {
                if (lib->coclasses[i] == desc) {
                    *index = static_cast<UINT>(lib->interfaces.size() + i);
                    return lib;
                }
            }
        }
    }
    return nullptr;
}

// Gives -1 for a member without a vtable slot, such as an event, which is described without the
// offset function.
SHORT OffsetOf(const DispMember& m)
{
    return m.vtableOffset ? m.vtableOffset() : SHORT(-1);
}

// Bytes of the vtable: IDispatch's seven slots and every member's slot.
WORD VtableBytes(const InterfaceDesc& desc)
{
    // With 8-byte pointers the start value is 56. A member at offset 72 raises the end to 80,
    // while one without a slot gives -1 + 8 = 7 and changes nothing. Taking the maximum means the
    // table need not be in vtable order.
    int end = 7 * static_cast<int>(sizeof(void*));
    for (const DispMember& m : desc.members)
        end = std::max(end, OffsetOf(m) + static_cast<int>(sizeof(void*)));
    return static_cast<WORD>(end);
}

// Declared ahead because the two classes need each other: a type info makes its library on
// request, and a library makes type infos.
class TypeLibObject;
HRESULT MakeTypeLib(const TypeLibDesc& desc, HMODULE module, ITypeLib** out);

// Describes a single type: one half of an interface, a class, an enumeration, or one of the base
// interfaces. It stores pointers to the descriptions and copies none of them, so they must outlive
// the object unless the library reference in m_lib keeps their module loaded.
class TypeInfoObject final : public ITypeInfo {
public:
    // lib may be null; when set, this object keeps a reference to it.
    static HRESULT Create(const TypeRef& type, ITypeLib* lib, const TypeLibDesc* libDesc, UINT index,
        ITypeInfo** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (ShouldFailAllocation())
            return E_OUTOFMEMORY;
        // The object starts with a count of 1, which becomes the caller's reference; no AddRef is
        // needed here.
        auto* object = new (std::nothrow) TypeInfoObject(type, lib, libDesc, index);
        if (!object)
            return E_OUTOFMEMORY;
        *out = object;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Answers only for the two interfaces this object implements. The reference is added
        // before returning because the caller must release the pointer it receives.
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
        // The count is kept in a local because the object, and m_refs with it, may be gone by the
        // time the value is returned.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // Fills a TYPEATTR according to the kind of type described. The caller gives the block back
    // through ReleaseTypeAttr.
    HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override
    {
        if (!ppTypeAttr)
            return E_POINTER;
        *ppTypeAttr = nullptr;
        auto* attr = static_cast<TYPEATTR*>(AllocateDescriptor(sizeof(TYPEATTR)));
        if (!attr)
            return E_OUTOFMEMORY;
        // Set explicitly because the block's zero would be a valid member id, not the absence of
        // one.
        attr->memidConstructor = MEMBERID_NIL;
        attr->memidDestructor = MEMBERID_NIL;
        // An interface or class is given the size of a pointer; the enumeration branch below
        // replaces this with the size of a LONG.
        attr->cbSizeInstance = sizeof(void*);
        attr->cbAlignment = alignof(void*);
        // A type outside any library reports version 1.0.
        attr->wMajorVerNum = m_libDesc ? m_libDesc->majorVersion : 1;
        attr->wMinorVerNum = m_libDesc ? m_libDesc->minorVersion : 0;
        attr->tdescAlias.vt = VT_EMPTY;
        const InterfaceDesc* iface = m_type.iface;
        // The dispatch half. A dual interface shows this face by default, and its size covers
        // IDispatch's seven slots alone; the sizes of its own slots appear in the vtable half.
        if (iface && !m_type.vtable) {
            if (iface->iid)
                attr->guid = *iface->iid;
            attr->typekind = TKIND_DISPATCH;
            attr->cFuncs = static_cast<WORD>(iface->members.size());
            attr->cImplTypes = 1;
            // IUnknown's three members and IDispatch's four.
            attr->cbSizeVft = 7 * sizeof(void*);
            attr->wTypeFlags = TYPEFLAG_FDISPATCHABLE;
            // FDUAL tells clients that a vtable half exists, which they then reach through
            // GetRefTypeOfImplType with index -1.
            if (iface->kind == InterfaceKind::Dual)
                attr->wTypeFlags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
        } else if (iface) {
            if (iface->iid)
                attr->guid = *iface->iid;
            attr->typekind = TKIND_INTERFACE;
            attr->cFuncs = static_cast<WORD>(iface->members.size());
            attr->cImplTypes = 1;
            // Unlike the dispatch half, this counts the interface's own slots as well as the seven
            // inherited ones.
            attr->cbSizeVft = VtableBytes(*iface);
            attr->wTypeFlags = TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
        } else if (m_type.coclass) {
            if (m_type.coclass->clsid)
                attr->guid = *m_type.coclass->clsid;
            attr->typekind = TKIND_COCLASS;
            attr->cImplTypes = static_cast<WORD>(ImplCount());
            attr->wTypeFlags = m_type.coclass->typeFlags;
        } else if (m_type.enumeration) {
            attr->typekind = TKIND_ENUM;
            attr->cVars = static_cast<WORD>(m_type.enumeration->values.size());
            attr->cbSizeInstance = sizeof(LONG);
            attr->cbAlignment = alignof(LONG);
        } else {
            // What remains is a base interface. IDispatch has one base and 3 + 4 = 7 slots;
            // IUnknown has no base and 3 slots. No functions are counted, since their members are
            // not described.
            const bool dispatch = m_type.base == Base::Dispatch;
            attr->guid = dispatch ? IID_IDispatch : IID_IUnknown;
            attr->typekind = TKIND_INTERFACE;
            attr->cImplTypes = dispatch ? 1 : 0;
            attr->cbSizeVft = static_cast<WORD>((dispatch ? 7 : 3) * sizeof(void*));
            attr->wTypeFlags = dispatch ? TYPEFLAG_FDISPATCHABLE : 0;
        }
        *ppTypeAttr = attr;
        return S_OK;
    }

    // Compile-time binding is not offered. The out pointer is still cleared so that a caller
    // ignoring the result does not use a stale one.
    HRESULT GetTypeComp(ITypeComp** ppTComp) override
    {
        if (ppTComp)
            *ppTComp = nullptr;
        return E_NOTIMPL;
    }

    // Describes one member in the form of the half this object stands for. The dispatch half gives
    // the result as the function's return type; the vtable half gives HRESULT and appends the
    // result as a trailing [out, retval] pointer parameter.
    HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override
    {
        if (!ppFuncDesc)
            return E_POINTER;
        *ppFuncDesc = nullptr;
        const InterfaceDesc* iface = m_type.iface;
        if (!iface || index >= iface->members.size())
            return TYPE_E_ELEMENTNOTFOUND;
        const DispMember& m = iface->members[index];
        const bool vtable = m_type.vtable;
        // Only the vtable half needs an extra parameter for the result, so a get with no indices
        // has count 0 in the dispatch half and count 1 here.
        const bool retval = vtable && m.resultVt != VT_EMPTY;
        const size_t count = static_cast<size_t>(m.paramCount) + (retval ? 1 : 0);
        // One block: the FUNCDESC, its parameters, then two type descriptions
        // per parameter and for the result (a pointer's target, an array's
        // element).
        const size_t bytes = sizeof(FUNCDESC) + count * sizeof(ELEMDESC) + 2 * (count + 1) * sizeof(TYPEDESC);
        auto* block = static_cast<unsigned char*>(AllocateDescriptor(bytes));
        if (!block)
            return E_OUTOFMEMORY;
        // All pointers inside the FUNCDESC lead into this same block, which is why ReleaseFuncDesc
        // can free it with one call. For two parameters and a retval, count is 3 and eight nested
        // descriptions follow the parameters.
        auto* desc = reinterpret_cast<FUNCDESC*>(block);
        auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
        auto* nested = reinterpret_cast<TYPEDESC*>(block + sizeof(FUNCDESC) + count * sizeof(ELEMDESC));
        desc->memid = m.id;
        desc->lprgelemdescParam = count ? params : nullptr;
        desc->funckind = vtable ? FUNC_PUREVIRTUAL : FUNC_DISPATCH;
        desc->invkind = InvokeKindOf(m.kind);
        desc->callconv = CC_STDCALL;
        desc->cParams = static_cast<SHORT>(count);
        desc->cParamsOpt = static_cast<SHORT>(m.OptionalCount());
        // Meaningful only for vtable calls; the dispatch half reports 0.
        desc->oVft = vtable ? OffsetOf(m) : 0;
        for (int i = 0; i < m.paramCount; ++i) {
            // Parameter i owns nested entries 2i and 2i + 1, so the descriptions of different
            // parameters never overlap. Both are needed when a pointer leads to an array: one for
            // the array, one for its element.
            TYPEDESC* spare = &nested[2 * i];
            // A VARIANT* input is a pointer to VT_VARIANT for a vtable caller, but a plain
            // VT_VARIANT for one that goes through Invoke.
            if (vtable && m.params[i].byPointer) {
                params[i].tdesc.vt = VT_PTR;
                params[i].tdesc.lptdesc = spare;
                DescribeType(*spare, spare[1], m.params[i].vt);
            } else {
                DescribeType(params[i].tdesc, *spare, m.params[i].vt);
            }
            params[i].paramdesc.wParamFlags = PARAMFLAG_FIN | (m.params[i].optional ? PARAMFLAG_FOPT : 0);
        }
        // The last pair of nested entries, reserved for the function's own return type.
        TYPEDESC* resultSpare = &nested[2 * count];
        if (retval) {
            ELEMDESC& out = params[m.paramCount];
            // The retval is the parameter after the declared ones, so its pair starts at 2 *
            // paramCount. With two parameters it uses entries 4 and 5, leaving the final pair at 6
            // and 7 untouched.
            TYPEDESC* spare = &nested[2 * m.paramCount];
            out.tdesc.vt = VT_PTR;
            out.tdesc.lptdesc = spare;
            DescribeType(*spare, spare[1], m.resultVt);
            out.paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
            desc->elemdescFunc.tdesc.vt = VT_HRESULT;
        } else if (vtable) {
            desc->elemdescFunc.tdesc.vt = VT_HRESULT;
        } else {
            // A member without a result holds VT_EMPTY in the table but must be described as
            // VT_VOID.
            DescribeType(desc->elemdescFunc.tdesc, *resultSpare,
                m.resultVt == VT_EMPTY ? VARTYPE(VT_VOID) : m.resultVt);
        }
        *ppFuncDesc = desc;
        return S_OK;
    }

    // Describes a constant of an enumeration; other types have no variables and report the element
    // as not found. The value lies behind the VARDESC in the same block, so ReleaseVarDesc frees
    // both.
    HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) override
    {
        if (!ppVarDesc)
            return E_POINTER;
        *ppVarDesc = nullptr;
        const EnumDesc* e = m_type.enumeration;
        if (!e || index >= e->values.size())
            return TYPE_E_ELEMENTNOTFOUND;
        // One block: the VARDESC and the constant's value.
        auto* block = static_cast<unsigned char*>(AllocateDescriptor(sizeof(VARDESC) + sizeof(VARIANT)));
        if (!block)
            return E_OUTOFMEMORY;
        auto* desc = reinterpret_cast<VARDESC*>(block);
        auto* value = reinterpret_cast<VARIANT*>(block + sizeof(VARDESC));
        value->vt = VT_I4;
        value->lVal = e->values[index].value;
        // The same numbering ConstById and Match use, so an id taken from here can be passed on to
        // GetNames or GetDocumentation.
        desc->memid = kConstMemidBase + static_cast<MEMBERID>(index);
        desc->lpvarValue = value;
        desc->elemdescVar.tdesc.vt = VT_I4;
        desc->varkind = VAR_CONST;
        *ppVarDesc = desc;
        return S_OK;
    }

    // Returns a member's name followed by its parameters' names, up to cMaxNames. pcNames tells
    // how many strings the caller now owns, and on failure it stays 0.
    HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override
    {
        if (!rgBstrNames || !pcNames)
            return E_POINTER;
        *pcNames = 0;
        if (m_type.enumeration) {
            const ConstDesc* c = ConstById(*m_type.enumeration, memid);
            if (!c)
                return TYPE_E_ELEMENTNOTFOUND;
            if (cMaxNames == 0)
                return S_OK;
            rgBstrNames[0] = SysAllocString(c->name);
            if (!rgBstrNames[0])
                return E_OUTOFMEMORY;
            *pcNames = 1;
            return S_OK;
        }
        const DispMember* m = m_type.iface ? MemberById(*m_type.iface, memid) : nullptr;
        if (!m)
            return TYPE_E_ELEMENTNOTFOUND;
        UINT made = 0;
        auto add = [&](const char16_t* text) {
            // A full array is not an error: the name is dropped and the call succeeds with what
            // fits. With room for two, a method with three named parameters yields its own name
            // and the first parameter's.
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
        // The caller sees a count of 0 and will free nothing, so the strings made so far are
        // released and their slots cleared here.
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

    // Gives a handle that is valid only on this object, to be resolved by GetRefTypeInfo. Bases
    // form a chain: a described interface leads to IDispatch, and that leads to IUnknown, which
    // has none.
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override
    {
        if (!pRefType)
            return E_POINTER;
        *pRefType = 0;
        if (m_type.coclass) {
            if (!ImplAt(index))
                return TYPE_E_ELEMENTNOTFOUND;
            // A coclass's implemented types are referred to by their position.
            *pRefType = index;
            return S_OK;
        }
        if (m_type.iface) {
            // Both halves derive from IDispatch; -1 leads from the dispatch
            // half of a dual interface to its vtable half.
            if (index == 0) {
                *pRefType = kHrefDispatch;
                return S_OK;
            }
            // The vtable half does not offer this step, and neither does an event interface, which
            // has no vtable half to lead to.
            if (index == kImplVtable && !m_type.vtable && m_type.iface->kind == InterfaceKind::Dual) {
                *pRefType = kHrefVtable;
                return S_OK;
            }
            return TYPE_E_ELEMENTNOTFOUND;
        }
        // The IDispatch description has the single base IUnknown at index 0. Enumerations and
        // IUnknown fall through to the error.
        if (m_type.base == Base::Dispatch && index == 0) {
            *pRefType = kHrefUnknown;
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override
    {
        if (!pImplTypeFlags)
            return E_POINTER;
        *pImplTypeFlags = 0;
        if (!m_type.coclass) {
            // A base interface carries no flags. The call serves to check that the index exists;
            // -1 is excluded beforehand because it names the other half of a dual interface, not
            // an implemented type.
            HREFTYPE ref = 0;
            return index == kImplVtable ? TYPE_E_ELEMENTNOTFOUND : GetRefTypeOfImplType(index, &ref);
        }
        const InterfaceDesc* impl = ImplAt(index);
        if (!impl)
            return TYPE_E_ELEMENTNOTFOUND;
        // Index 0 is the incoming interface only when the class has one. A class with just a
        // default source has that at index 0, and it must be marked as a source.
        bool isSource = !(index == 0 && m_type.coclass->defaultInterface);
        *pImplTypeFlags = IMPLTYPEFLAG_FDEFAULT | (isSource ? IMPLTYPEFLAG_FSOURCE : 0);
        return S_OK;
    }

    HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override
    {
        // Types without a member table know no names. Each id is set to MEMBERID_NIL, as for
        // unknown names in a lookup, before the error is returned.
        if (!m_type.iface) {
            if (!rgszNames || !pMemId)
                return E_POINTER;
            for (UINT i = 0; i < cNames; ++i)
                pMemId[i] = MEMBERID_NIL;
            return DISP_E_UNKNOWNNAME;
        }
        return GetIDsOfNamesFromTable(*m_type.iface, IID_NULL, rgszNames, cNames, pMemId);
    }

    // Calls a member on an object the caller supplies. pvInstance arrives untyped, so nothing here
    // can check that it points to the described interface; a pointer to another interface would be
    // called through the wrong vtable.
    HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
        EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        if (!pvInstance)
            return E_INVALIDARG;
        const InterfaceDesc* iface = m_type.iface;
        if (!iface)
            return TYPE_E_BADMODULEKIND;
        if (iface->kind == InterfaceKind::Dispatch) {
            // A dispinterface has no vtable to call; its object's own
            // IDispatch does the work.
            return static_cast<IDispatch*>(pvInstance)->Invoke(memid, IID_NULL, LOCALE_USER_DEFAULT, wFlags,
                pDispParams, pVarResult, pExcepInfo, puArgErr);
        }
        // A dual interface goes through its table, whichever half this object describes, since
        // both halves share the same InterfaceDesc.
        return InvokeFromTable(*iface, pvInstance, memid, IID_NULL, LOCALE_USER_DEFAULT, wFlags, pDispParams,
            pVarResult, pExcepInfo, puArgErr);
    }

    HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
        BSTR* pBstrHelpFile) override
    {
        // MEMBERID_NIL asks about the type itself; any other id asks about one of its members.
        if (memid == MEMBERID_NIL) {
            if (m_type.iface)
                return Document(m_type.iface->name, m_type.iface->doc, pBstrName, pBstrDocString, pdwHelpContext,
                    pBstrHelpFile);
            if (m_type.coclass)
                return Document(m_type.coclass->name, m_type.coclass->doc, pBstrName, pBstrDocString,
                    pdwHelpContext, pBstrHelpFile);
            if (m_type.enumeration)
                return Document(m_type.enumeration->name, m_type.enumeration->doc, pBstrName, pBstrDocString,
                    pdwHelpContext, pBstrHelpFile);
            return Document(m_type.base == Base::Dispatch ? u"IDispatch" : u"IUnknown", nullptr, pBstrName,
                pBstrDocString, pdwHelpContext, pBstrHelpFile);
        }
        if (m_type.enumeration) {
            const ConstDesc* c = ConstById(*m_type.enumeration, memid);
            if (!c)
                return TYPE_E_ELEMENTNOTFOUND;
            HRESULT hr = Document(c->name, c->doc, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
            // Document has set the context to 0, so the constant's own value must be stored
            // afterwards. It is the only kind of entry here that has one.
            if (SUCCEEDED(hr) && pdwHelpContext)
                *pdwHelpContext = c->helpContext;
            return hr;
        }
        const DispMember* m = m_type.iface ? MemberById(*m_type.iface, memid) : nullptr;
        if (!m)
            return TYPE_E_ELEMENTNOTFOUND;
        // Name and text may come from different entries: the name from the one MemberById prefers,
        // the text from the first entry that has any.
        return Document(m->name, DocOf(*m_type.iface, memid), pBstrName, pBstrDocString, pdwHelpContext,
            pBstrHelpFile);
    }

    // None of the described types is a module of exported functions, so there is no entry point to
    // name. The outputs are cleared before the error.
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

    // Resolves a handle from GetRefTypeOfImplType. Each handle is tested together with the kind of
    // type that hands it out, so one taken from a different kind of type info is refused.
    HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        // The base interfaces are created without a library, so they report version 1.0 and
        // GetContainingTypeLib fails on them.
        if (hRefType == kHrefUnknown && m_type.base == Base::Dispatch)
            return Create(TypeRef { .base = Base::Unknown }, nullptr, nullptr, 0, ppTInfo);
        if (hRefType == kHrefDispatch && m_type.iface)
            return Create(TypeRef { .base = Base::Dispatch }, nullptr, nullptr, 0, ppTInfo);
        // Both halves are one entry of the library, so the new object keeps the same library and
        // index.
        if (hRefType == kHrefVtable && m_type.iface && m_type.iface->kind == InterfaceKind::Dual)
            return Create(TypeRef { .iface = m_type.iface, .vtable = true }, m_lib, m_libDesc, m_index, ppTInfo);
        const InterfaceDesc* impl = m_type.coclass ? ImplAt(hRefType) : nullptr;
        if (!impl)
            return TYPE_E_ELEMENTNOTFOUND;
        // The handle is a position within the class, while the new object needs its index in the
        // library. A class's source at position 1 may be the library's interface number 4, for
        // example.
        UINT index = 0;
        if (m_libDesc) {
            for (size_t i = 0; i < m_libDesc->interfaces.size(); ++i) {
                if (m_libDesc->interfaces[i] == impl)
                    index = static_cast<UINT>(i);
            }
        }
        // Passing m_lib on gives the new object its own library reference, so it stays usable
        // after this one is released.
        return Create(TypeRef { .iface = impl }, m_lib, m_libDesc, index, ppTInfo);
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

    // There is no marshalling string for any member; a null string with S_OK says so.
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
        // The library this object came from is shared, with a reference added for the caller.
        if (m_lib) {
            m_lib->AddRef();
            *ppTLib = m_lib;
        } else if (m_libDesc) {
            // Made on request: a type info handed out by an object does not
            // carry a library object it may never need.
            HRESULT hr = MakeTypeLib(*m_libDesc, nullptr, ppTLib);
            if (FAILED(hr))
                return hr;
        } else {
            // A description made on its own, outside any library.
            return E_NOTIMPL;
        }
        // Written only after a library was obtained; the error returns above leave it untouched.
        if (pIndex)
            *pIndex = m_index;
        return S_OK;
    }

    // The three release functions need only free, because each descriptor is a single block that
    // owns nothing outside itself.
    void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { std::free(pTypeAttr); }
    void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override { std::free(pFuncDesc); }
    void ReleaseVarDesc(VARDESC* pVarDesc) override { std::free(pVarDesc); }

private:
    TypeInfoObject(const TypeRef& type, ITypeLib* lib, const TypeLibDesc* libDesc, UINT index)
        : m_type(type)
        , m_lib(lib)
        , m_libDesc(libDesc)
        , m_index(index)
    {
        // The reference keeps the library object alive, and with it the module in which m_type and
        // m_libDesc may lie.
        if (m_lib)
            m_lib->AddRef();
    }
    ~TypeInfoObject()
    {
        // This may be the last reference and unload the module holding the descriptions, so
        // nothing may read m_type or m_libDesc afterwards.
        if (m_lib)
            m_lib->Release();
    }

    UINT ImplCount() const
    {
        const CoClassDesc* c = m_type.coclass;
        if (!c)
            return 0;
        return (c->defaultInterface ? 1u : 0u) + (c->defaultSource ? 1u : 0u);
    }
    // The coclass's implemented interfaces: the default one, then the
    // default source.
    const InterfaceDesc* ImplAt(UINT index) const
    {
        if (!m_type.coclass || index >= ImplCount())
            return nullptr;
        // Positions close up when one interface is missing: without a default interface, index 0
        // is the source. ImplCount has already limited the index, so the final return is never
        // null.
        if (index == 0 && m_type.coclass->defaultInterface)
            return m_type.coclass->defaultInterface;
        return m_type.coclass->defaultSource;
    }

    // Starts at the reference that Create hands to its caller.
    std::atomic<ULONG> m_refs { 1 };
    TypeRef m_type;
    // Null for an object made from a bare description, even when m_libDesc is set;
    // GetContainingTypeLib then builds a library from m_libDesc.
    ITypeLib* m_lib { nullptr };
    const TypeLibDesc* m_libDesc { nullptr };
    UINT m_index { 0 };
};

// Presents a TypeLibDesc as an ITypeLib. It keeps no list of the type infos it makes, each of
// which holds a reference to it, so there is no cycle that would keep both alive.
class TypeLibObject final : public ITypeLib {
public:
    // module, when set, is a reference this object gives back at its end.
    static HRESULT Create(const TypeLibDesc& desc, HMODULE module, ITypeLib** out)
    {
        // The module reference passes to this function on entry. Every failure must therefore give
        // it back, or the module would stay loaded for good.
        if (!out) {
            if (module)
                FreeLibrary(module);
            return E_POINTER;
        }
        *out = nullptr;
        TypeLibObject* object = ShouldFailAllocation() ? nullptr : new (std::nothrow) TypeLibObject(desc, module);
        if (!object) {
            if (module)
                FreeLibrary(module);
            return E_OUTOFMEMORY;
        }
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
        // Read into a local for the return value, since the object may be deleted before it is
        // used.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // Interfaces come first, then the classes, then the enumerations.
    UINT GetTypeInfoCount() override
    {
        return static_cast<UINT>(m_desc.interfaces.size() + m_desc.coclasses.size() + m_desc.enums.size());
    }

    // Makes a new object on every call; two requests for the same index give separate type infos.
    HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        TypeRef type;
        if (!RefAt(index, type))
            return TYPE_E_ELEMENTNOTFOUND;
        // Handing over this ties the library's lifetime to the type info: the caller may release
        // the library first.
        return TypeInfoObject::Create(type, this, &m_desc, index, ppTInfo);
    }

    HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override
    {
        if (!pTKind)
            return E_POINTER;
        // Works from the position alone, without creating a type info. Interfaces are
        // TKIND_DISPATCH, matching GetTypeAttr, because RefAt never selects the vtable half.
        TypeRef type;
        if (!RefAt(index, type))
            return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = type.iface ? TKIND_DISPATCH : type.coclass ? TKIND_COCLASS : TKIND_ENUM;
        return S_OK;
    }

    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override
    {
        if (!ppTinfo)
            return E_POINTER;
        *ppTinfo = nullptr;
        // Enumerations have no identifier.
        const UINT withGuids = static_cast<UINT>(m_desc.interfaces.size() + m_desc.coclasses.size());
        // GuidAt can be asked only about interfaces and classes, so the loop must stop before the
        // enumerations.
        for (UINT i = 0; i < withGuids; ++i) {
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
        // Index -1 stands for the library itself, other values for the type at that position.
        if (index == -1)
            return Document(m_desc.name, m_desc.doc, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
        TypeRef type;
        // Negative values are refused before the cast to unsigned.
        if (index < 0 || !RefAt(static_cast<UINT>(index), type))
            return TYPE_E_ELEMENTNOTFOUND;
        if (type.iface)
            return Document(type.iface->name, type.iface->doc, pBstrName, pBstrDocString, pdwHelpContext,
                pBstrHelpFile);
        if (type.coclass)
            return Document(type.coclass->name, type.coclass->doc, pBstrName, pBstrDocString, pdwHelpContext,
                pBstrHelpFile);
        return Document(type.enumeration->name, type.enumeration->doc, pBstrName, pBstrDocString, pdwHelpContext,
            pBstrHelpFile);
    }

    // Tells whether a type or member has this name, ignoring case, and corrects the caller's
    // spelling to the library's. An unknown name is not an error: the call succeeds with FALSE.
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

    // Collects the types that have the name themselves or on a member. Match stops at its first
    // hit, so a type appears at most once. A found id of MEMBERID_NIL means that the type itself
    // bears the name.
    HRESULT FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound) override
    {
        if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound)
            return E_POINTER;
        // pcFound works both ways: on entry it is the room in the two arrays, on return the number
        // of entries filled. An entry value of 0 finds nothing and succeeds.
        USHORT wanted = *pcFound;
        USHORT found = 0;
        for (UINT i = 0; i < GetTypeInfoCount() && found < wanted; ++i) {
            MEMBERID memid = MEMBERID_NIL;
            if (!Match(i, szNameBuf, &memid))
                continue;
            HRESULT hr = GetTypeInfo(i, &ppTInfo[found]);
            // Type infos already stored are released, so the caller owns nothing after a failure.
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
    TypeLibObject(const TypeLibDesc& desc, HMODULE module)
        : m_desc(desc)
        , m_module(module)
    {
    }
    ~TypeLibObject()
    {
        // The descriptions may live in the module: it goes last.
        if (m_module)
            FreeLibrary(m_module);
    }

    // Maps a library index to its description, leaving type unchanged when the index is past the
    // end. With three interfaces, one class and two enumerations, index 4 gives 4 - 3 - 1 = 0, the
    // first enumeration, and index 6 gives 2 and is refused.
    bool RefAt(UINT index, TypeRef& type) const
    {
        const size_t interfaces = m_desc.interfaces.size();
        const size_t classes = m_desc.coclasses.size();
        if (index < interfaces) {
            type.iface = m_desc.interfaces[index];
            return true;
        }
        // Reached only when index is at least interfaces, so the unsigned subtraction cannot wrap;
        // the next test relies on this one in the same way.
        if (index - interfaces < classes) {
            type.coclass = m_desc.coclasses[index - interfaces];
            return true;
        }
        if (index - interfaces - classes < m_desc.enums.size()) {
            type.enumeration = m_desc.enums[index - interfaces - classes];
            return true;
        }
        return false;
    }

    // Valid only for indices of interfaces and classes; it would read past the class list for an
    // enumeration.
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
        TypeRef type;
        if (!RefAt(index, type))
            return nullptr;
        if (type.iface) {
            const InterfaceDesc& iface = *type.iface;
            // The type's own name is tried before its members. In that case memid is not written,
            // so callers must set it to MEMBERID_NIL beforehand.
            if (SameName(iface.name, name))
                return iface.name;
            // Parameter names are not searched. For a property with a get and a put, the first
            // entry in the table answers; both carry the same id.
            for (const DispMember& m : iface.members) {
                if (SameName(m.name, name)) {
                    *memid = m.id;
                    return m.name;
                }
            }
            return nullptr;
        }
        if (type.enumeration) {
            if (SameName(type.enumeration->name, name))
                return type.enumeration->name;
            for (size_t i = 0; i < type.enumeration->values.size(); ++i) {
                if (SameName(type.enumeration->values[i].name, name)) {
                    *memid = kConstMemidBase + static_cast<MEMBERID>(i);
                    return type.enumeration->values[i].name;
                }
            }
            return nullptr;
        }
        // A class has no members of its own here, so only its name can match.
        return SameName(type.coclass->name, name) ? type.coclass->name : nullptr;
    }

    std::atomic<ULONG> m_refs { 1 };
    // A reference to the caller's description, not a copy. It must stay valid until the object
    // ends, which m_module ensures when the description lies in that module.
    const TypeLibDesc& m_desc;
    HMODULE m_module { nullptr };
};

HRESULT MakeTypeLib(const TypeLibDesc& desc, HMODULE module, ITypeLib** out)
{
    return TypeLibObject::Create(desc, module, out);
}

} // namespace

// Describes an interface without holding a library object. If no announced library lists desc, lib
// stays null and the type info has version 1.0 and no containing library. No module reference is
// taken, so desc must outlive the result.
HRESULT CreateTypeInfo(const InterfaceDesc& desc, ITypeInfo** ppTInfo)
{
    UINT index = 0;
    const TypeLibDesc* lib = FindContaining(&desc, &index);
    return TypeInfoObject::Create(TypeRef { .iface = &desc }, nullptr, lib, index, ppTInfo);
}

HRESULT CreateTypeInfo(const CoClassDesc& desc, ITypeInfo** ppTInfo)
{
    UINT index = 0;
    const TypeLibDesc* lib = FindContaining(&desc, &index);
    return TypeInfoObject::Create(TypeRef { .coclass = &desc }, nullptr, lib, index, ppTInfo);
}

// Makes a library that holds no module reference; the caller must see to it that desc stays
// loaded.
HRESULT CreateTypeLib(const TypeLibDesc& desc, ITypeLib** ppTLib)
{
    return TypeLibObject::Create(desc, nullptr, ppTLib);
}

// Takes over the caller's reference to module, on failure as well as on success, so the caller
// must not free it afterwards.
HRESULT CreateTypeLibOfModule(const TypeLibDesc& desc, HMODULE module, ITypeLib** ppTLib)
{
    return TypeLibObject::Create(desc, module, ppTLib);
}

// Makes the library findable for type infos created from now on; existing ones keep what they
// found at creation. The address is stored, so desc must stay valid until it is withdrawn.
void AnnounceTypeLib(const TypeLibDesc& desc)
{
    Announced& a = AnnouncedLibs();
    std::lock_guard guard(a.lock);
    a.libs.push_back(&desc);
}

void WithdrawTypeLib(const TypeLibDesc& desc)
{
    Announced& a = AnnouncedLibs();
    std::lock_guard guard(a.lock);
    // Removes one entry, so a library announced twice must be withdrawn twice. Withdrawing one
    // that is not listed does nothing.
    auto it = std::find(a.libs.begin(), a.libs.end(), &desc);
    if (it != a.libs.end())
        a.libs.erase(it);
}

} // namespace ce
