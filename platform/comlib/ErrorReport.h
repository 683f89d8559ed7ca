// Error reports: the thread's error information that travels beside a failed
// HRESULT, set from a module's string resources, and ISupportErrorInfo.
//
//     HRESULT SampleControl::get_ImageList(LONG* value)
//     {
//         if (!m_imageList)
//             return ce::ReportError(ce::ThisModule(), 380, IID_ISample, CLSID_Sample); // 0x800A017C
//         ...
//     }
//
// A report's description is the text of string resource n of the module,
// its interface the reporting interface, its source the class's ProgID (from
// the registry, else the module's object map), no help file, help context 0.
//
// Thread safety: error information is per thread; the functions may be
// called from any thread.
#pragma once

#include "comlib/Module.h"
#include "oleaut/ErrorInfo.h"

#include <string>

namespace ce {

// The failure code of error number n: severity error, FACILITY_CONTROL, code n.
constexpr HRESULT ControlErrorResult(UINT n)
{
    return static_cast<HRESULT>(0x800A0000u + (n & 0xFFFFu));
}

// Sets the calling thread's error information. Null texts are empty. When
// the object cannot be made the slot is emptied, so no older report is read
// back in its place; the result is then E_OUTOFMEMORY, else S_OK.
CEAPI HRESULT SetErrorInfoFor(LPCOLESTR description, LPCOLESTR source, REFIID iid);

// The text of string resource id of the module ("" when it has none).
CEAPI std::u16string LoadModuleString(const ComModule& module, UINT id);
// The class's ProgID: the registry's, else the object map's, else "".
CEAPI std::u16string ProgIdOf(const ComModule& module, REFCLSID clsid);

// Reports string resource n and returns 0x800A0000 + n.
CEAPI HRESULT ReportError(const ComModule& module, UINT n, REFIID iid, LPCOLESTR source);
CEAPI HRESULT ReportError(const ComModule& module, UINT n, REFIID iid, REFCLSID clsid);
// Reports string resource n and returns result (for classes with codes of
// their own).
CEAPI HRESULT ReportErrorAs(HRESULT result, const ComModule& module, UINT n, REFIID iid, LPCOLESTR source);
CEAPI HRESULT ReportErrorAs(HRESULT result, const ComModule& module, UINT n, REFIID iid, REFCLSID clsid);

// ISupportErrorInfo answering S_OK for the listed interfaces and S_FALSE
// for every other one.
//
//     class SampleControl : ..., public ce::SupportErrorInfoImpl<&IID_ISample> { ... };
template <const IID*... Iids>
class SupportErrorInfoImpl : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return ((IsEqualIID(riid, *Iids)) || ...) ? S_OK : S_FALSE;
    }
};

} // namespace ce
