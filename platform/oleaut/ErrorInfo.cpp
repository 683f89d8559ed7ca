// Error information objects and the per-thread error information slot.
#include "oleaut/ErrorInfo.h"
#include "oleaut/OleAuto.h"

#include "kernel/Kernel.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>

namespace {

// One object answers both ICreateErrorInfo (for the code that reports the
// error) and IErrorInfo (for the code that reads it).
class ErrorInfoObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    static ErrorInfoObject* Create()
    {
        if (ce::ShouldFailAllocation())
            return nullptr;
        return new (std::nothrow) ErrorInfoObject;
    }

    // IUnknown, reached through either base.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (riid == IID_IUnknown || riid == IID_IErrorInfo)
            *ppvObject = static_cast<IErrorInfo*>(this);
        else if (riid == IID_ICreateErrorInfo)
            *ppvObject = static_cast<ICreateErrorInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // IErrorInfo.
    HRESULT GetGUID(GUID* pGUID) override
    {
        if (!pGUID)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        *pGUID = m_guid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* pBstrSource) override { return copyOut(m_source, pBstrSource); }
    HRESULT GetDescription(BSTR* pBstrDescription) override
    {
        return copyOut(m_description, pBstrDescription);
    }
    HRESULT GetHelpFile(BSTR* pBstrHelpFile) override { return copyOut(m_helpFile, pBstrHelpFile); }
    HRESULT GetHelpContext(DWORD* pdwHelpContext) override
    {
        if (!pdwHelpContext)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        *pdwHelpContext = m_helpContext;
        return S_OK;
    }

    // ICreateErrorInfo.
    HRESULT SetGUID(REFGUID rguid) override
    {
        std::lock_guard lock(m_mutex);
        m_guid = rguid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR szSource) override { return store(m_source, szSource); }
    HRESULT SetDescription(LPOLESTR szDescription) override { return store(m_description, szDescription); }
    HRESULT SetHelpFile(LPOLESTR szHelpFile) override { return store(m_helpFile, szHelpFile); }
    HRESULT SetHelpContext(DWORD dwHelpContext) override
    {
        std::lock_guard lock(m_mutex);
        m_helpContext = dwHelpContext;
        return S_OK;
    }

private:
    ErrorInfoObject() = default;
    ~ErrorInfoObject() = default;

    HRESULT copyOut(const std::u16string& text, BSTR* out)
    {
        if (!out)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        // An absent text reads as an empty one.
        *out = SysAllocStringLen(text.data(), UINT(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT store(std::u16string& field, LPCOLESTR text)
    {
        std::lock_guard lock(m_mutex);
        try {
            field = text ? std::u16string(text) : std::u16string();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    std::atomic<ULONG> m_references { 1 };
    std::mutex m_mutex;
    GUID m_guid {};
    std::u16string m_source;
    std::u16string m_description;
    std::u16string m_helpFile;
    DWORD m_helpContext { 0 };
};

// The calling thread's error information. The slot itself is plain data so
// that it stays usable while the thread's other storage is torn down; the
// closer releases what it holds when the thread ends, and after that the
// slot keeps nothing, so code that reports errors from its own thread-exit
// clean-up neither leaks nor touches destroyed storage.
thread_local IErrorInfo* t_errorInfo = nullptr;
thread_local bool t_slotClosed = false;

class ThreadSlotCloser {
public:
    ~ThreadSlotCloser()
    {
        t_slotClosed = true;
        // Releasing may run code that reports errors again, so the slot is
        // emptied before each release.
        while (IErrorInfo* info = t_errorInfo) {
            t_errorInfo = nullptr;
            info->Release();
        }
    }
};

thread_local ThreadSlotCloser t_slotCloser;

// Swaps the slot's content; the caller owns the returned reference.
IErrorInfo* exchangeSlot(IErrorInfo* info)
{
    if (t_slotClosed)
        return info;
    // Touching the closer makes sure it runs when this thread ends.
    (void)&t_slotCloser;
    IErrorInfo* old = t_errorInfo;
    t_errorInfo = info;
    return old;
}

} // namespace

CE_BEGIN_DECLS

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    if (!pperrinfo)
        return E_INVALIDARG;
    *pperrinfo = nullptr;
    ErrorInfoObject* object = ErrorInfoObject::Create();
    if (!object)
        return E_OUTOFMEMORY;
    *pperrinfo = static_cast<ICreateErrorInfo*>(object);
    return S_OK;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0)
        return E_INVALIDARG;
    if (perrinfo)
        perrinfo->AddRef();
    IErrorInfo* old = exchangeSlot(perrinfo);
    if (old)
        old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (!pperrinfo)
        return E_INVALIDARG;
    *pperrinfo = nullptr;
    if (dwReserved != 0)
        return E_INVALIDARG;
    *pperrinfo = exchangeSlot(nullptr);
    return *pperrinfo ? S_OK : S_FALSE;
}

CE_END_DECLS
