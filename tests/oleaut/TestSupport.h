// Small helpers shared by the automation tests.
#pragma once

#include "oleaut/OleAuto.h"

#include <atomic>
#include <string>

namespace ce::test {

// Owns a BSTR for the length of a test.
class ScopedBstr {
public:
    // Takes over a BSTR that is already allocated, while the const overload, which a literal
    // selects, allocates a copy.
    explicit ScopedBstr(BSTR text = nullptr) : m_text(text) { }
    explicit ScopedBstr(const char16_t* text) : m_text(SysAllocString(text)) { }
    ~ScopedBstr() { SysFreeString(m_text); }
    // A copy would free the same text twice.
    ScopedBstr(const ScopedBstr&) = delete;
    ScopedBstr& operator=(const ScopedBstr&) = delete;
    BSTR get() const { return m_text; }
    // Hands out the address for a call that returns a new BSTR. The held text is freed first so it
    // does not leak, which makes pointers from earlier get() calls invalid.
    BSTR* out()
    {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }

private:
    BSTR m_text { nullptr };
};

// Owns a VARIANT for the length of a test.
class ScopedVariant {
public:
    ScopedVariant() { VariantInit(&m_value); }
    ~ScopedVariant() { VariantClear(&m_value); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    // Lets the owner be passed like a plain VARIANT. Unlike ScopedBstr::out, it does not clear the
    // old value first.
    VARIANT* operator&() { return &m_value; }
    VARIANT* operator->() { return &m_value; }

private:
    VARIANT m_value;
};

// The length comes from the BSTR itself, so embedded NULs are kept. A null BSTR has length 0 and
// gives an empty text.
inline std::u16string Text(BSTR b)
{
    return std::u16string(b ? b : u"", SysStringLen(b));
}

// A COM object that counts its references and answers IUnknown and,
// optionally, IDispatch with a DISPID_VALUE property holding an I4.
class CountedObject : public IDispatch {
public:
    explicit CountedObject(bool dispatch, LONG value = 0) : m_dispatch(dispatch), m_value(value) { }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || (m_dispatch && riid == IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    // Reaching 0 does not delete the object, so tests can keep it on the stack and read the count
    // afterwards.
    ULONG Release() override { return --m_references; }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        // Only a property read of DISPID_VALUE without arguments is answered and counted.
        if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || !params || params->cArgs != 0 || !result)
            return DISP_E_MEMBERNOTFOUND;
        ++m_valueReads;
        result->vt = VT_I4;
        result->lVal = m_value;
        return S_OK;
    }

    ULONG references() const { return m_references; }
    int valueReads() const { return m_valueReads; }

private:
    bool m_dispatch { false };
    LONG m_value { 0 };
    // Starts at 1 for the creator, so balanced use ends at 1 again.
    std::atomic<ULONG> m_references { 1 };
    int m_valueReads { 0 };
};

} // namespace ce::test
