/*
 * Builds a COM error object from text, places it in the calling thread's error slot and hands back
 * an HRESULT to return. The reporting functions funnel into one: the error number becomes an
 * HRESULT, the class id becomes a source name, the string resource becomes the description, and
 * SetErrorInfoFor publishes the result. Failing to publish does not change the code that is
 * reported.
 */
#include "comlib/ErrorReport.h"

#include "com/Com.h"

namespace ce {

HRESULT SetErrorInfoFor(LPCOLESTR description, LPCOLESTR source, REFIID iid)
{
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create) {
        SetErrorInfo(0, nullptr);
        return E_OUTOFMEMORY;
    }
    static const OLECHAR kEmpty[] = u"";
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(source ? source : kEmpty));
    create->SetDescription(const_cast<LPOLESTR>(description ? description : kEmpty));
    create->SetHelpFile(nullptr);
    create->SetHelpContext(0);
    IErrorInfo* info = nullptr;
    // The texts are set through ICreateErrorInfo, but the slot takes IErrorInfo. Both belong to
    // one object, so create can be released once info holds its own reference.
    HRESULT hr = create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    create->Release();
    if (FAILED(hr) || !info) {
        SetErrorInfo(0, nullptr);
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    hr = SetErrorInfo(0, info);
    info->Release();
    return hr;
}

std::u16string LoadModuleString(const ComModule& module, UINT id)
{
    HINSTANCE instance = module.GetModuleInstance();
    if (!instance)
        return {};
    // With no buffer size the platform hands out its own read-only copy.
    LPCWSTR text = nullptr;
    int length = LoadString(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text)
        return {};
    // The pointer leads into the resource itself, which need not end in a null, so the length
    // bounds the copy.
    return std::u16string(text, static_cast<size_t>(length));
}

std::u16string ProgIdOf(const ComModule& module, REFCLSID clsid)
{
    LPOLESTR registered = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &registered)) && registered) {
        std::u16string progId(registered);
        // ProgIDFromCLSID allocates the string for its caller, so it is freed here once copied.
        CoTaskMemFree(registered);
        return progId;
    }
    const ObjectMapEntry* entry = module.FindEntry(clsid);
    if (entry && entry->progId)
        return entry->progId;
    return {};
}

HRESULT ReportErrorAs(HRESULT result, const ComModule& module, UINT n, REFIID iid, LPCOLESTR source)
{
    std::u16string description = LoadModuleString(module, n);
    // A missing string gives an empty description, and the caller gets result back whether or not
    // the report could be set.
    SetErrorInfoFor(description.c_str(), source, iid);
    return result;
}

HRESULT ReportErrorAs(HRESULT result, const ComModule& module, UINT n, REFIID iid, REFCLSID clsid)
{
    std::u16string source = ProgIdOf(module, clsid);
    return ReportErrorAs(result, module, n, iid, source.c_str());
}

HRESULT ReportError(const ComModule& module, UINT n, REFIID iid, LPCOLESTR source)
{
    return ReportErrorAs(ControlErrorResult(n), module, n, iid, source);
}

HRESULT ReportError(const ComModule& module, UINT n, REFIID iid, REFCLSID clsid)
{
    return ReportErrorAs(ControlErrorResult(n), module, n, iid, clsid);
}

} // namespace ce
