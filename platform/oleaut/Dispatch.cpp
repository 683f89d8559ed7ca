// GetIDsOfNames and Invoke driven by an interface description, and the
// firing of events to a sink.
#include "oleaut/Dispatch.h"

#include "oleaut/ErrorInfo.h"
#include "oleaut/OleAuto.h"

#include <cstring>

namespace ce {

namespace {

bool IsMissing(const VARIANT& v)
{
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

void MakeMissing(VARIANT& v)
{
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
}

// A missing optional parameter of a fixed type receives the type's zero.
void MakeZero(VARIANT& v, VARTYPE vt)
{
    VariantInit(&v);
    v.llVal = 0;
    v.vt = vt;
}

// Integer types that share one representation are retagged, not converted.
bool SameRepresentation(VARTYPE a, VARTYPE b)
{
    auto group = [](VARTYPE vt) {
        switch (vt) {
        case VT_I4:
        case VT_INT:
            return 1;
        case VT_UI4:
        case VT_UINT:
            return 2;
        default:
            return 0;
        }
    };
    return a == b || (group(a) != 0 && group(a) == group(b));
}

// Converts src (dereferenced when it is by reference) into dest, which
// then owns its value.
HRESULT Coerce(VARIANT& dest, const VARIANT& src, VARTYPE vt)
{
    VariantInit(&dest);
    if (src.vt & VT_BYREF) {
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = VariantCopyInd(&value, &src);
        if (FAILED(hr))
            return hr;
        hr = VariantChangeType(&dest, &value, 0, vt);
        VariantClear(&value);
        return hr;
    }
    return VariantChangeType(&dest, &src, 0, vt);
}

HRESULT CoercionResult(HRESULT hr)
{
    if (hr == DISP_E_OVERFLOW || hr == E_OUTOFMEMORY)
        return hr;
    return DISP_E_TYPEMISMATCH;
}

void FillException(EXCEPINFO& info, HRESULT hr)
{
    std::memset(&info, 0, sizeof info);
    info.scode = hr;
    IErrorInfo* error = nullptr;
    if (GetErrorInfo(0, &error) != S_OK || !error)
        return;
    error->GetSource(&info.bstrSource);
    error->GetDescription(&info.bstrDescription);
    error->GetHelpFile(&info.bstrHelpFile);
    error->GetHelpContext(&info.dwHelpContext);
    error->Release();
}

const DispMember* FindByName(const InterfaceDesc& desc, const char16_t* name)
{
    for (const DispMember& m : desc.members) {
        if (SameName(m.name, name))
            return &m;
    }
    return nullptr;
}

DISPID FindParameter(const InterfaceDesc& desc, DISPID member, const char16_t* name)
{
    for (const DispMember& m : desc.members) {
        if (m.id != member)
            continue;
        for (int i = 0; i < m.paramCount; ++i) {
            if (SameName(m.params[i].name, name))
                return i;
        }
    }
    return DISPID_UNKNOWN;
}

// The arguments of one call, converted for the member; frees what it made.
class ArgumentBlock {
public:
    ~ArgumentBlock()
    {
        for (int i = 0; i < m_count; ++i) {
            if (m_owned[i])
                VariantClear(&m_args[i]);
        }
    }

    VARIANT* Data() { return m_args; }

    // Binds parameter `index` from rgvarg[source], or as missing when source
    // is negative. On failure *argErr names the offending rgvarg index.
    HRESULT Bind(const DispParam& param, const VARIANT* rgvarg, int source, bool absentIsBadCount, int* argErr)
    {
        VARIANT& slot = m_args[m_count];
        m_owned[m_count] = false;
        ++m_count;
        bool missing = source < 0 || IsMissing(rgvarg[source]);
        if (missing) {
            if (!param.optional) {
                if (source < 0)
                    return absentIsBadCount ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
                *argErr = source;
                return DISP_E_PARAMNOTOPTIONAL;
            }
            if (param.vt == VT_VARIANT) {
                if (source < 0)
                    MakeMissing(slot);
                else
                    slot = rgvarg[source];
            } else {
                MakeZero(slot, param.vt);
            }
            return S_OK;
        }
        const VARIANT& given = rgvarg[source];
        if (param.vt == VT_VARIANT) {
            // The member borrows the caller's VARIANT exactly as given.
            slot = given;
            return S_OK;
        }
        HRESULT hr = Coerce(slot, given, param.vt);
        if (FAILED(hr)) {
            VariantInit(&slot);
            *argErr = source;
            return CoercionResult(hr);
        }
        m_owned[m_count - 1] = true;
        return S_OK;
    }

private:
    VARIANT m_args[kMaxDispParams] {};
    bool m_owned[kMaxDispParams] {};
    int m_count { 0 };
};

const DispMember* SelectMember(const InterfaceDesc& desc, DISPID id, WORD wFlags)
{
    if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        return FindMember(desc, id, DispKind::PropPut);
    if (!(wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
        return nullptr;
    // Either flag reaches a get or a method; the one asked for wins a tie.
    DispKind first = (wFlags & DISPATCH_PROPERTYGET) ? DispKind::PropGet : DispKind::Method;
    DispKind second = first == DispKind::PropGet ? DispKind::Method : DispKind::PropGet;
    if (const DispMember* m = FindMember(desc, id, first))
        return m;
    return FindMember(desc, id, second);
}

} // namespace

HRESULT GetIDsOfNamesFromTable(const InterfaceDesc& desc, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
    DISPID* rgDispId)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!rgszNames || !rgDispId)
        return E_POINTER;
    if (cNames == 0)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    const DispMember* member = FindByName(desc, rgszNames[0]);
    rgDispId[0] = member ? member->id : DISPID_UNKNOWN;
    if (!member)
        result = DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < cNames; ++i) {
        rgDispId[i] = member ? FindParameter(desc, member->id, rgszNames[i]) : DISPID_UNKNOWN;
        if (rgDispId[i] == DISPID_UNKNOWN)
            result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

HRESULT InvokeFromTable(const InterfaceDesc& desc, void* self, DISPID dispIdMember, REFIID riid, LCID,
    WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!pDispParams)
        return E_POINTER;
    const DISPPARAMS& dp = *pDispParams;
    if ((dp.cArgs && !dp.rgvarg) || (dp.cNamedArgs && !dp.rgdispidNamedArgs))
        return E_POINTER;
    if (dp.cNamedArgs > dp.cArgs)
        return E_INVALIDARG;
    if (pVarResult)
        VariantInit(pVarResult);

    const DispMember* member = SelectMember(desc, dispIdMember, wFlags);
    if (!member || !member->thunk)
        return DISP_E_MEMBERNOTFOUND;
    if (!self)
        return E_POINTER;

    const int count = member->paramCount;
    const int positional = static_cast<int>(dp.cArgs - dp.cNamedArgs);
    int source[kMaxDispParams];
    for (int& s : source)
        s = -1;
    int argErr = -1;
    auto fail = [&](HRESULT hr) {
        if (puArgErr && argErr >= 0)
            *puArgErr = static_cast<UINT>(argErr);
        return hr;
    };

    const bool isPut = member->kind == DispKind::PropPut;
    if (isPut) {
        // The value travels as the one named argument DISPID_PROPERTYPUT in
        // rgvarg[0]; the indices before it are positional.
        if (dp.cNamedArgs != 1 || dp.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
        if (positional > count - 1)
            return DISP_E_BADPARAMCOUNT;
        source[count - 1] = 0;
    } else {
        if (positional > count)
            return DISP_E_BADPARAMCOUNT;
        for (UINT k = 0; k < dp.cNamedArgs; ++k) {
            DISPID d = dp.rgdispidNamedArgs[k];
            if (d < positional || d >= count || source[d] >= 0) {
                argErr = static_cast<int>(k);
                return fail(DISP_E_PARAMNOTFOUND);
            }
            source[d] = static_cast<int>(k);
        }
    }
    for (int i = 0; i < positional; ++i)
        source[i] = static_cast<int>(dp.cArgs) - 1 - i;

    ArgumentBlock args;
    for (int i = 0; i < count; ++i) {
        HRESULT hr = args.Bind(member->params[i], dp.rgvarg, source[i], dp.cNamedArgs == 0 || isPut, &argErr);
        if (FAILED(hr))
            return fail(hr);
    }

    // Error information left from an earlier call must not be reported
    // as this member's.
    SetErrorInfo(0, nullptr);
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = member->thunk(self, args.Data(), &result);
    if (FAILED(hr)) {
        VariantClear(&result);
        if (!pExcepInfo)
            return hr;
        FillException(*pExcepInfo, hr);
        return DISP_E_EXCEPTION;
    }
    if (result.vt != VT_EMPTY && member->resultVt != VT_VARIANT && member->resultVt != VT_EMPTY)
        result.vt = member->resultVt;
    if (pVarResult)
        *pVarResult = result;
    else
        VariantClear(&result);
    return hr;
}

HRESULT GetTypeInfoFromTable(const InterfaceDesc& desc, UINT iTInfo, ITypeInfo** ppTInfo)
{
    if (!ppTInfo)
        return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0)
        return DISP_E_BADINDEX;
    return CreateTypeInfo(desc, ppTInfo);
}

HRESULT FireEventArgs(IDispatch* sink, DISPID id, VARIANT* reversedArgs, UINT count)
{
    if (!sink || (count && !reversedArgs))
        return E_POINTER;
    DISPPARAMS dp { count ? reversedArgs : nullptr, nullptr, count, 0 };
    return sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr);
}

HRESULT FireDescribedEventArgs(IDispatch* sink, const InterfaceDesc& events, DISPID id, VARIANT* args, UINT count)
{
    if (!sink || (count && !args))
        return E_POINTER;
    const DispMember* event = FindMember(events, id, DispKind::Method);
    if (!event)
        return DISP_E_MEMBERNOTFOUND;
    if (static_cast<int>(count) != event->paramCount)
        return DISP_E_BADPARAMCOUNT;

    VARIANT reversed[kMaxDispParams];
    bool owned[kMaxDispParams] {};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count && SUCCEEDED(hr); ++i) {
        VARTYPE want = event->params[i].vt;
        VARIANT& slot = reversed[count - 1 - i];
        slot = args[i];
        if (want == VT_VARIANT || SameRepresentation(args[i].vt, want)) {
            // Borrowed as given; only the tag may change.
            if (want != VT_VARIANT)
                slot.vt = want;
            continue;
        }
        if (args[i].vt & VT_BYREF) {
            hr = DISP_E_TYPEMISMATCH;
            break;
        }
        VariantInit(&slot);
        hr = VariantChangeType(&slot, &args[i], 0, want);
        owned[count - 1 - i] = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr))
        hr = FireEventArgs(sink, id, count ? reversed : nullptr, count);
    for (UINT i = 0; i < count; ++i) {
        if (owned[i])
            VariantClear(&reversed[i]);
    }
    return hr;
}

} // namespace ce
