// A property bag over a name -> VARIANT list for containers.
#include "com/Com.h"
#include "com/ComUtil.h"
#include "kernel/Kernel.h"
#include "oleaut/OleAuto.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

using namespace ce::comimpl;

namespace {

// Answers QueryInterface only on our own bags, for the enumeration calls.
const GUID kPropertyBagIid = { 0x2B7E5C14, 0x0F6D, 0x4A83, { 0x9D, 0x51, 0xC3, 0x7A, 0x08, 0xE2, 0x6B, 0x1F } };

// Entries are looked up by name without regard to case, under m_mutex. They are added or
// overwritten but not removed, so an index passed to Item keeps its name for the life of the bag.
class PropertyBag final : public IPropertyBag {
public:
    ~PropertyBag()
    {
        // Entry has no destructor that releases its VARIANT, so strings and interface pointers
        // held by the values are given back here.
        for (auto& entry : m_entries)
            VariantClear(&entry.value);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyBag || riid == kPropertyBagIid) {
            *ppv = static_cast<IPropertyBag*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        // The count is kept in a local because the member is gone once the object has been
        // deleted.
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // A VARIANT that arrives with a type asks for the value in that type;
    // VT_EMPTY takes it as stored.
    HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override
    {
        if (!pszPropName || !pVar)
            return E_POINTER;
        // The caller must set vt before the call. With VT_I4, for example, a stored string "12"
        // comes back as the number 12.
        VARTYPE wanted = pVar->vt;
        VARIANT result;
        VariantInit(&result);
        HRESULT hr;
        {
            // The lock covers only the lookup and the copy. The error log is foreign code and is
            // called after the lock is released, so it can use this bag without a deadlock. An
            // unknown name is not logged.
            std::lock_guard lock(m_mutex);
            const Entry* entry = Find(pszPropName);
            if (!entry)
                return E_INVALIDARG;
            if (wanted == VT_EMPTY)
                hr = VariantCopy(&result, &entry->value);
            else
                hr = VariantChangeType(&result, &entry->value, 0, wanted);
        }
        if (FAILED(hr)) {
            if (pErrorLog) {
                EXCEPINFO info;
                std::memset(&info, 0, sizeof info);
                info.scode = hr;
                pErrorLog->AddError(pszPropName, &info);
            }
            return hr;
        }
        // The caller's VARIANT holds no value of its own yet, only the type.
        *pVar = result;
        return S_OK;
    }

    HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) override
    {
        if (!pszPropName || !pVar)
            return E_POINTER;
        VARIANT copy;
        VariantInit(&copy);
        // This follows a VT_BYREF value, so the bag holds the data and not a pointer into the
        // caller's memory. A failure here leaves an existing entry as it was.
        HRESULT hr = VariantCopyInd(&copy, pVar);
        if (FAILED(hr))
            return hr;
        std::lock_guard lock(m_mutex);
        if (Entry* entry = Find(pszPropName)) {
            VariantClear(&entry->value);
            // The struct assignment hands over what copy owns, so copy must not be cleared
            // afterwards.
            entry->value = copy;
            return S_OK;
        }
        try {
            m_entries.push_back(Entry { pszPropName, copy });
        } catch (const std::bad_alloc&) {
            // Building the name or growing the list may throw, and copy still belongs to this call
            // until the entry is stored.
            VariantClear(&copy);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    ULONG Count()
    {
        std::lock_guard lock(m_mutex);
        return ULONG(m_entries.size());
    }

    HRESULT Item(ULONG index, BSTR* pName, VARIANT* pValue)
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_entries.size())
            return E_INVALIDARG;
        const Entry& entry = m_entries[index];
        if (pValue) {
            VariantInit(pValue);
            if (HRESULT hr = VariantCopy(pValue, &entry.value); FAILED(hr))
                return hr;
        }
        if (pName) {
            *pName = SysAllocStringLen(entry.name.data(), UINT(entry.name.size()));
            // The caller gets both outputs or neither, so a value already copied is released when
            // the name cannot be allocated.
            if (!*pName) {
                if (pValue)
                    VariantClear(pValue);
                return E_OUTOFMEMORY;
            }
        }
        return S_OK;
    }

private:
    struct Entry {
        std::u16string name;
        VARIANT value;
    };

    // Starts at 1 for the creator, which is why CeCreatePropertyBag makes no AddRef call.
    std::atomic<ULONG> m_references { 1 };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;

    // The caller must hold m_mutex. The pointer is good only until the next push_back, which may
    // move the entries.
    Entry* Find(std::u16string_view name)
    {
        for (auto& entry : m_entries) {
            if (EqualsNoCase(entry.name, name))
                return &entry;
        }
        return nullptr;
    }
};

PropertyBag* OwnBag(IPropertyBag* bag)
{
    if (!bag)
        return nullptr;
    IPropertyBag* own = nullptr;
    if (FAILED(bag->QueryInterface(kPropertyBagIid, reinterpret_cast<void**>(&own))) || !own)
        return nullptr;
    // The result is borrowed: the caller's own reference on bag must keep the object alive while
    // it is used.
    own->Release();
    return static_cast<PropertyBag*>(own);
}

} // namespace

CE_BEGIN_DECLS

HRESULT CeCreatePropertyBag(IPropertyBag** ppBag)
{
    if (!ppBag)
        return E_POINTER;
    *ppBag = nullptr;
    if (ce::ShouldFailAllocation())
        return E_OUTOFMEMORY;
    *ppBag = new (std::nothrow) PropertyBag();
    return *ppBag ? S_OK : E_OUTOFMEMORY;
}

HRESULT CePropertyBagCount(IPropertyBag* pBag, ULONG* pCount)
{
    if (!pCount)
        return E_POINTER;
    *pCount = 0;
    PropertyBag* bag = OwnBag(pBag);
    // OwnBag gives null for two cases that are told apart here: a null pBag, and a bag that does
    // not answer the private interface ID.
    if (!bag)
        return pBag ? E_INVALIDARG : E_POINTER;
    *pCount = bag->Count();
    return S_OK;
}

HRESULT CePropertyBagItem(IPropertyBag* pBag, ULONG index, BSTR* pName, VARIANT* pValue)
{
    if (pName)
        *pName = nullptr;
    PropertyBag* bag = OwnBag(pBag);
    if (!bag)
        return pBag ? E_INVALIDARG : E_POINTER;
    return bag->Item(index, pName, pValue);
}

CE_END_DECLS
