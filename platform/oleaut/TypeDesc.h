// Interface, class and library descriptions as compile-time data.
//
// One table per interface drives GetIDsOfNames, Invoke and the type
// information. For a dual interface each entry carries a thunk generated from
// a C++ member-function pointer, so Invoke calls the implementation with
// typed arguments; the parameter types are deduced from the member's C++
// signature and a trailing pointer to a value type is the [out, retval].
//
//     constexpr ce::DispMember kMembers[] = {
//         ce::PropGet<&ISerialControl::get_PortNumber>(5, u"PortNumber"),
//         ce::PropPut<&ISerialControl::put_PortNumber>(5, u"PortNumber")
//             .Doc(u"The serial port: 1 to 16. Default 1."),   // the help string
//         ce::Method<&IItemCollection::Add>(3, u"Add", { u"Kind", u"Key", u"Position" }, 1),
//     };
//     constexpr ce::InterfaceDesc kISerialControl {
//         &IID_ISerialControl, u"ISerialControl", ce::InterfaceKind::Dual, kMembers };
//
// Event interfaces are described without thunks, with their types spelled out:
//
//     constexpr ce::DispMember kEvents[] = {
//         ce::Event(-605, u"MouseDown", { { u"Button", VT_INT }, { u"Shift", VT_INT },
//                                         { u"X", VT_R4 }, { u"Y", VT_R4 } }),
//     };
//
// Named constants (the values a property takes, the result codes) are
// enumerations of the library: EnumDesc over ConstDesc entries.
//
// Deduced types: LONG VT_I4, SHORT/VARIANT_BOOL VT_BOOL (the two are one C++
// type; use As(VT_I2) for a 16-bit integer), BYTE VT_UI1, CHAR VT_I1, USHORT
// VT_UI2, ULONG VT_UI4, LONGLONG VT_I8, ULONGLONG VT_UI8, float VT_R4, double
// VT_R8, BSTR VT_BSTR, VARIANT (by value) VT_VARIANT, IDispatch* VT_DISPATCH,
// IUnknown* VT_UNKNOWN, SAFEARRAY* VT_ARRAY|VT_VARIANT; a VARIANT* input (the
// value of a put, or any parameter but a get's or method's last) VT_VARIANT.
//
// Self pointers handed to thunks point to the interface the member pointer
// names; COM interfaces use single inheritance, so a derived interface's
// pointer serves its bases' members too.
//
// Thread safety: descriptions are immutable data.
#pragma once

#include "oleaut/AutoTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <tuple>
#include <type_traits>

namespace ce {

inline constexpr int kMaxDispParams = 8;
// optionalFrom value meaning "no optional parameters".
inline constexpr int kNoOptional = kMaxDispParams;

enum class DispKind : uint8_t {
    PropGet,
    PropPut,
    Method,
};

struct DispParam {
    const char16_t* name { nullptr };
    VARTYPE vt { VT_EMPTY };
    bool optional { false };
    // The C++ member takes this VT_VARIANT parameter as a VARIANT*.
    bool byPointer { false };
};

// args: one VARIANT per parameter in declaration order, each already of the
// parameter's type (VT_VARIANT parameters as the caller gave them). result:
// an empty VARIANT that receives the [out, retval] on success.
using DispThunk = HRESULT (*)(void* self, VARIANT* args, VARIANT* result);
// The byte offset of the member's function in the interface's vtable.
using VtableOffset = SHORT (*)();

struct DispMember {
    DISPID id { DISPID_UNKNOWN };
    DispKind kind { DispKind::Method };
    const char16_t* name { nullptr };
    // For a put the value is the last parameter and has no name.
    int paramCount { 0 };
    DispParam params[kMaxDispParams] {};
    // VT_EMPTY when the member returns nothing.
    VARTYPE resultVt { VT_EMPTY };
    DispThunk thunk { nullptr };
    VtableOffset vtableOffset { nullptr };
    // The help string: what the member means, its unit, range or values,
    // default and results. One of the entries that share a DISPID carries it
    // (by habit the get of a property).
    const char16_t* doc { nullptr };

    constexpr DispMember Doc(const char16_t* text) const
    {
        DispMember copy = *this;
        copy.doc = text;
        return copy;
    }

    // The type of a property's value: the result of a get, the last
    // parameter of a put, the result of a method. Only a type with the same
    // C++ representation may stand in (VT_I2 for VT_BOOL, VT_INT for VT_I4).
    constexpr DispMember As(VARTYPE vt) const
    {
        DispMember copy = *this;
        if (kind == DispKind::PropPut && paramCount > 0)
            copy.params[paramCount - 1].vt = vt;
        else
            copy.resultVt = vt;
        return copy;
    }
    constexpr DispMember ParamAs(int index, VARTYPE vt) const
    {
        if (index < 0 || index >= paramCount)
            throw "parameter index out of range";
        DispMember copy = *this;
        copy.params[index].vt = vt;
        return copy;
    }
    constexpr int OptionalCount() const
    {
        int count = 0;
        for (int i = 0; i < paramCount; ++i)
            count += params[i].optional ? 1 : 0;
        return count;
    }
};

enum class InterfaceKind : uint8_t {
    // A dual interface: the table's thunks call the vtable.
    Dual,
    // A dispinterface (event interfaces): names and types only.
    Dispatch,
};

// A named constant of a type library (an enumeration member). For a result
// code, helpContext holds the numbers of the module's string resources that
// are its error texts, 16 bits each, low first (0: none).
struct ConstDesc {
    const char16_t* name { nullptr };
    LONG value { 0 };
    const char16_t* doc { nullptr };
    DWORD helpContext { 0 };
};

struct EnumDesc {
    const char16_t* name { nullptr };
    std::span<const ConstDesc> values {};
    const char16_t* doc { nullptr };
};

struct InterfaceDesc {
    const IID* iid { nullptr };
    const char16_t* name { nullptr };
    InterfaceKind kind { InterfaceKind::Dual };
    std::span<const DispMember> members {};
    const char16_t* doc { nullptr };
};

// TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, the flags of a creatable control.
inline constexpr WORD kControlClassFlags = 0x0002 | 0x0020;

struct CoClassDesc {
    const CLSID* clsid { nullptr };
    const char16_t* name { nullptr };
    const InterfaceDesc* defaultInterface { nullptr };
    const InterfaceDesc* defaultSource { nullptr };
    WORD typeFlags { kControlClassFlags };
    const char16_t* doc { nullptr };
};

struct TypeLibDesc {
    const GUID* libid { nullptr };
    WORD majorVersion { 1 };
    WORD minorVersion { 0 };
    const char16_t* name { nullptr };
    std::span<const InterfaceDesc* const> interfaces {};
    std::span<const CoClassDesc* const> coclasses {};
    const char16_t* doc { nullptr };
    // Listed after the classes.
    std::span<const EnumDesc* const> enums {};
};

// The member of desc with this DISPID and kind, or null.
CEAPI const DispMember* FindMember(const InterfaceDesc& desc, DISPID id, DispKind kind);

// Member, parameter and type names compare without regard to the case of
// ASCII and Latin-1 letters. Null matches nothing.
CEAPI bool SameName(const char16_t* a, const char16_t* b);

namespace detail {

template <class T>
struct VarTypeOf {
    static constexpr bool kByPointer = false;
    static constexpr bool kKnown = false;
    static constexpr bool kRetvalTarget = false;
    static constexpr VARTYPE kVt = VT_EMPTY;
};
#define CE_VARTYPE_OF(type, vartype, field)                                          \
    template <>                                                                      \
    struct VarTypeOf<type> {                                                         \
        static constexpr bool kKnown = true;                                         \
        static constexpr bool kByPointer = false;                                    \
        static constexpr bool kRetvalTarget = true;                                  \
        static constexpr VARTYPE kVt = vartype;                                      \
        static type Get(VARIANT& v) { return v.field; }                              \
        static void Put(VARIANT& v, type value) { v.field = value; v.vt = vartype; } \
    }
CE_VARTYPE_OF(LONG, VT_I4, lVal);
CE_VARTYPE_OF(SHORT, VT_BOOL, iVal);
CE_VARTYPE_OF(BYTE, VT_UI1, bVal);
CE_VARTYPE_OF(CHAR, VT_I1, cVal);
CE_VARTYPE_OF(USHORT, VT_UI2, uiVal);
CE_VARTYPE_OF(ULONG, VT_UI4, ulVal);
CE_VARTYPE_OF(LONGLONG, VT_I8, llVal);
CE_VARTYPE_OF(ULONGLONG, VT_UI8, ullVal);
CE_VARTYPE_OF(float, VT_R4, fltVal);
CE_VARTYPE_OF(double, VT_R8, dblVal);
CE_VARTYPE_OF(BSTR, VT_BSTR, bstrVal);
CE_VARTYPE_OF(IDispatch*, VT_DISPATCH, pdispVal);
CE_VARTYPE_OF(IUnknown*, VT_UNKNOWN, punkVal);
CE_VARTYPE_OF(SAFEARRAY*, VT_ARRAY | VT_VARIANT, parray);
#undef CE_VARTYPE_OF
template <>
struct VarTypeOf<VARIANT> {
    static constexpr bool kKnown = true;
    static constexpr bool kByPointer = false;
    static constexpr bool kRetvalTarget = true;
    static constexpr VARTYPE kVt = VT_VARIANT;
    static VARIANT Get(VARIANT& v) { return v; }
    // The VARIANT is moved: the result owns what it held.
    static void Put(VARIANT& v, VARIANT value) { v = value; }
};

// A VARIANT passed by pointer as an input (never as the last parameter of a
// get or a method, where a pointer is the result).
template <>
struct VarTypeOf<VARIANT*> {
    static constexpr bool kKnown = true;
    static constexpr bool kByPointer = true;
    static constexpr bool kRetvalTarget = false;
    static constexpr VARTYPE kVt = VT_VARIANT;
    static VARIANT* Get(VARIANT& v) { return &v; }
};

// Empties a retval slot the member filled although it failed.
CEAPI void DiscardResult(VARTYPE vt, void* slot);

template <class T>
inline constexpr bool kIsRetval = [] {
    if constexpr (std::is_pointer_v<T>)
        return VarTypeOf<std::remove_pointer_t<T>>::kKnown && VarTypeOf<std::remove_pointer_t<T>>::kRetvalTarget;
    else
        return false;
}();

template <class Pmf>
struct MemberTraits;
template <class C, class... A>
struct MemberTraits<HRESULT (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
    static constexpr int kArity = sizeof...(A);
};

template <class Tuple, size_t... I>
constexpr auto Front(std::index_sequence<I...>) -> std::tuple<std::tuple_element_t<I, Tuple>...>;

// A put's last parameter is its value, never a result.
template <class Tuple, bool kAllowRetval = true>
struct SplitRetval {
    static constexpr size_t kSize = std::tuple_size_v<Tuple>;
    using Last = std::tuple_element_t<kSize - 1, Tuple>;
    static constexpr bool kHas = kAllowRetval && kIsRetval<Last>;
    using In = std::conditional_t<kHas, decltype(Front<Tuple>(std::make_index_sequence<kSize - 1>())), Tuple>;
};
template <bool kAllowRetval>
struct SplitRetval<std::tuple<>, kAllowRetval> {
    static constexpr bool kHas = false;
    using Last = void;
    using In = std::tuple<>;
};

template <class In, size_t... I>
constexpr void FillTypes(DispMember& m, std::index_sequence<I...>)
{
    static_assert((VarTypeOf<std::tuple_element_t<I, In>>::kKnown && ...),
        "a parameter has a type that automation cannot carry");
    ((m.params[I].vt = VarTypeOf<std::tuple_element_t<I, In>>::kVt), ...);
    ((m.params[I].byPointer = VarTypeOf<std::tuple_element_t<I, In>>::kByPointer), ...);
}

// The vtable slot of a virtual member function, read from its pointer as the
// Itanium C++ ABI lays it out: a virtual member's pointer holds 1 + the byte
// offset of its slot.
template <auto Pmf>
SHORT VtableOffsetOf()
{
    struct Representation {
        ptrdiff_t pointer;
        ptrdiff_t adjustment;
    };
    static_assert(sizeof(Pmf) == sizeof(Representation), "a member pointer of the Itanium C++ ABI");
    auto pmf = Pmf;
    Representation r;
    std::memcpy(&r, &pmf, sizeof r);
    if ((r.pointer & 1) == 0)
        return -1;
    return static_cast<SHORT>(r.pointer - 1);
}

template <auto Pmf, class In, class Out, size_t... I>
HRESULT CallMember(void* self, VARIANT* args, VARIANT* result, std::index_sequence<I...>)
{
    using Traits = MemberTraits<decltype(Pmf)>;
    auto* object = static_cast<typename Traits::Class*>(self);
    if constexpr (std::is_void_v<Out>) {
        return (object->*Pmf)(VarTypeOf<std::tuple_element_t<I, In>>::Get(args[I])...);
    } else {
        using Value = std::remove_pointer_t<Out>;
        Value out {};
        HRESULT hr = (object->*Pmf)(VarTypeOf<std::tuple_element_t<I, In>>::Get(args[I])..., &out);
        if (FAILED(hr)) {
            DiscardResult(VarTypeOf<Value>::kVt, &out);
            return hr;
        }
        VarTypeOf<Value>::Put(*result, out);
        return hr;
    }
}

template <auto Pmf, bool kAllowRetval>
HRESULT Thunk(void* self, VARIANT* args, VARIANT* result)
{
    using Traits = MemberTraits<decltype(Pmf)>;
    using Split = SplitRetval<typename Traits::Args, kAllowRetval>;
    using In = typename Split::In;
    using Out = std::conditional_t<Split::kHas, typename Split::Last, void>;
    return CallMember<Pmf, In, Out>(self, args, result, std::make_index_sequence<std::tuple_size_v<In>>());
}

template <auto Pmf, bool kAllowRetval>
constexpr DispMember Build(DISPID id, DispKind kind, const char16_t* name,
    std::initializer_list<const char16_t*> names, int optionalFrom)
{
    using Traits = MemberTraits<decltype(Pmf)>;
    using Split = SplitRetval<typename Traits::Args, kAllowRetval>;
    using In = typename Split::In;
    constexpr int kIn = static_cast<int>(std::tuple_size_v<In>);
    static_assert(kIn <= kMaxDispParams, "too many parameters for a dispatch member");

    DispMember m;
    m.id = id;
    m.kind = kind;
    m.name = name;
    m.paramCount = kIn;
    FillTypes<In>(m, std::make_index_sequence<kIn>());
    if constexpr (Split::kHas)
        m.resultVt = VarTypeOf<std::remove_pointer_t<typename Split::Last>>::kVt;
    m.thunk = &Thunk<Pmf, kAllowRetval>;
    m.vtableOffset = &VtableOffsetOf<Pmf>;

    // A put's value parameter is unnamed and never optional.
    int named = kind == DispKind::PropPut ? kIn - 1 : kIn;
    if (names.size() != 0 && static_cast<int>(names.size()) != named)
        throw "the parameter names do not match the member's parameters";
    int i = 0;
    for (const char16_t* n : names)
        m.params[i++].name = n;
    for (int p = optionalFrom; p < named; ++p)
        m.params[p].optional = true;
    return m;
}

} // namespace detail

// A property get: the member's last parameter is the [out, retval]; any
// parameters before it are the property's indices.
template <auto Pmf>
constexpr DispMember PropGet(DISPID id, const char16_t* name,
    std::initializer_list<const char16_t*> indexNames = {}, int optionalFrom = kNoOptional)
{
    static_assert(detail::SplitRetval<typename detail::MemberTraits<decltype(Pmf)>::Args>::kHas,
        "a property get needs an [out, retval] pointer as its last parameter");
    return detail::Build<Pmf, true>(id, DispKind::PropGet, name, indexNames, optionalFrom);
}

// A property put: the member's last parameter is the value, the ones before
// it are the property's indices.
template <auto Pmf>
constexpr DispMember PropPut(DISPID id, const char16_t* name,
    std::initializer_list<const char16_t*> indexNames = {}, int optionalFrom = kNoOptional)
{
    using Traits = detail::MemberTraits<decltype(Pmf)>;
    using Split = detail::SplitRetval<typename Traits::Args>;
    static_assert(Traits::kArity >= 1 && (!Split::kHas || std::is_same_v<typename Split::Last, VARIANT*>),
        "a property put takes its value as its last parameter and returns nothing");
    return detail::Build<Pmf, false>(id, DispKind::PropPut, name, indexNames, optionalFrom);
}

// A method; parameters from optionalFrom on are optional (a missing VARIANT
// parameter arrives as VT_ERROR with DISP_E_PARAMNOTFOUND, any other type as
// its zero value).
template <auto Pmf>
constexpr DispMember Method(DISPID id, const char16_t* name,
    std::initializer_list<const char16_t*> paramNames = {}, int optionalFrom = kNoOptional)
{
    return detail::Build<Pmf, true>(id, DispKind::Method, name, paramNames, optionalFrom);
}

struct EventParam {
    const char16_t* name { nullptr };
    VARTYPE vt { VT_EMPTY };
};

// A member of an event (source) interface: a method with no result.
constexpr DispMember Event(DISPID id, const char16_t* name, std::initializer_list<EventParam> params = {})
{
    if (params.size() > static_cast<size_t>(kMaxDispParams))
        throw "too many parameters for a dispatch member";
    DispMember m;
    m.id = id;
    m.kind = DispKind::Method;
    m.name = name;
    for (const EventParam& p : params) {
        m.params[m.paramCount].name = p.name;
        m.params[m.paramCount].vt = p.vt;
        ++m.paramCount;
    }
    return m;
}

} // namespace ce
