// Error information: the rich error description that travels beside a
// failed HRESULT. A failing method builds one with CreateErrorInfo, fills it
// through ICreateErrorInfo, and stores it for its thread with SetErrorInfo;
// the caller takes it with GetErrorInfo.
//
//     ICreateErrorInfo* create = nullptr;
//     if (SUCCEEDED(CreateErrorInfo(&create))) {
//         create->SetDescription(const_cast<LPOLESTR>(u"Port busy"));
//         IErrorInfo* info = nullptr;
//         if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, (void**)&info))) {
//             SetErrorInfo(0, info);
//             info->Release();
//         }
//         create->Release();
//     }
//
// Thread safety: each thread has its own slot; GetErrorInfo empties the slot
// of the calling thread only. The objects made by CreateErrorInfo may be
// used from any thread.
#pragma once

#include "oleaut/AutoTypes.h"

CE_DECLARE_GUID(IID_IErrorInfo);
CE_DECLARE_GUID(IID_ICreateErrorInfo);
CE_DECLARE_GUID(IID_ISupportErrorInfo);

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

CE_BEGIN_DECLS

// A new, empty error object holding one reference, reached as
// ICreateErrorInfo; it also answers IErrorInfo.
CEAPI HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Stores perrinfo (AddRef) as the calling thread's error information and
// releases the one stored before; null empties the slot. dwReserved must be 0.
CEAPI HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands out the calling thread's error information and empties the slot:
// S_OK with the object, or S_FALSE and null when there is none.
CEAPI HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

CE_END_DECLS
