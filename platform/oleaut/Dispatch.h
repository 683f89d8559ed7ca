// The table-driven IDispatch: GetIDsOfNames and Invoke over an interface
// description (oleaut/TypeDesc.h), and event firing to a sink.
//
//     class SerialControl : public ce::DispatchImpl<ISerialControl, &kISerialControl> { ... };
//
// DispatchImpl implements the four IDispatch members of a dual interface by
// handing the table and `this` (as Interface*) to the free functions below;
// the class implements IUnknown and the interface's own members. A
// description used as a template argument in a header is `inline constexpr`,
// so every translation unit names the same object.
//
// Invoke takes the arguments last first (rgvarg[cArgs-1] is the first),
// converts each with VariantChangeType (by-reference values dereferenced;
// VARIANT parameters get the caller's VARIANT as given), and hands the member
// a VT_ERROR DISP_E_PARAMNOTFOUND for a missing optional VARIANT. A put needs
// its value as the one named argument DISPID_PROPERTYPUT (rgvarg[0]). Other
// named arguments bind by parameter position. A conversion failure answers
// DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW with *puArgErr = its rgvarg index.
// A failing member answers DISP_E_EXCEPTION with EXCEPINFO filled from the
// thread's error information when pExcepInfo is given, else its own HRESULT.
// pVarResult, when given, is initialised on entry and receives the result.
//
//     ce::FireEvent(sink, DISPID(1), button);          // argument types deduced
//     ce::FireEvent(sink, kEvents, -605, 1, shift, x, y); // types from the description
//
// Thread safety: the functions keep no state; a call runs on the caller's
// thread and is as thread-safe as the object it calls.
#pragma once

#include "oleaut/TypeDesc.h"
#include "oleaut/TypeInfo.h"

#include <array>

namespace ce {

// GetIDsOfNames over a table: the first name is a member, the others its
// parameters (their DISPIDs are their 0-based positions). Names compare
// without regard to letter case.
CEAPI HRESULT GetIDsOfNamesFromTable(const InterfaceDesc& desc, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
    DISPID* rgDispId);

// Invoke over a table; self is the object as the interface the table's
// member pointers name.
CEAPI HRESULT InvokeFromTable(const InterfaceDesc& desc, void* self, DISPID dispIdMember, REFIID riid, LCID lcid,
    WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);

// GetTypeInfo over a table: index 0 only.
CEAPI HRESULT GetTypeInfoFromTable(const InterfaceDesc& desc, UINT iTInfo, ITypeInfo** ppTInfo);

template <class Interface, const InterfaceDesc* Desc>
class DispatchImpl : public Interface {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override
    {
        return GetTypeInfoFromTable(*Desc, iTInfo, ppTInfo);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        return GetIDsOfNamesFromTable(*Desc, riid, rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        return InvokeFromTable(*Desc, static_cast<Interface*>(this), dispIdMember, riid, lcid, wFlags, pDispParams,
            pVarResult, pExcepInfo, puArgErr);
    }
};

namespace detail {

// An event argument: the C++ value's VARIANT form. The firing borrows what
// the value points to (no AddRef, no copy of a BSTR).
inline VARIANT EventArg(const VARIANT& v) { return v; }
template <class T>
VARIANT EventArg(T value)
{
    VARIANT v {};
    if constexpr (std::is_pointer_v<T> && VarTypeOf<std::remove_pointer_t<T>>::kRetvalTarget
                  && !std::is_same_v<std::remove_pointer_t<T>, VARIANT>) {
        // A pointer to a value is passed by reference, so the sink can write it.
        v.vt = VT_BYREF | VarTypeOf<std::remove_pointer_t<T>>::kVt;
        v.byref = value;
    } else if constexpr (std::is_same_v<T, VARIANT*>) {
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = value;
    } else {
        static_assert(VarTypeOf<T>::kKnown, "an event argument has a type that automation cannot carry");
        VarTypeOf<T>::Put(v, value);
    }
    return v;
}

} // namespace detail

// Invokes DISPID id on sink as DISPATCH_METHOD with the arguments last first,
// no named arguments, no result. Returns the sink's result.
CEAPI HRESULT FireEventArgs(IDispatch* sink, DISPID id, VARIANT* reversedArgs, UINT count);
// As FireEventArgs, after converting each argument (given first first) to
// the type the event's description names; converted copies are freed.
CEAPI HRESULT FireDescribedEventArgs(IDispatch* sink, const InterfaceDesc& events, DISPID id, VARIANT* args,
    UINT count);

template <class... Args>
HRESULT FireEvent(IDispatch* sink, DISPID id, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return FireEventArgs(sink, id, nullptr, 0);
    } else {
        std::array<VARIANT, sizeof...(Args)> block { detail::EventArg(args)... };
        // DISPPARAMS carry the last argument first.
        std::array<VARIANT, sizeof...(Args)> reversed;
        for (size_t i = 0; i < block.size(); ++i)
            reversed[i] = block[block.size() - 1 - i];
        return FireEventArgs(sink, id, reversed.data(), static_cast<UINT>(reversed.size()));
    }
}

template <class... Args>
HRESULT FireEvent(IDispatch* sink, const InterfaceDesc& events, DISPID id, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return FireDescribedEventArgs(sink, events, id, nullptr, 0);
    } else {
        std::array<VARIANT, sizeof...(Args)> block { detail::EventArg(args)... };
        return FireDescribedEventArgs(sink, events, id, block.data(), static_cast<UINT>(block.size()));
    }
}

} // namespace ce
