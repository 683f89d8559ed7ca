// A BSTR owned by a test.
#pragma once

#include "oleaut/OleAuto.h"

namespace uictltest {

// Holds one BSTR and frees it on destruction; copying is deleted so it is not freed twice, and
// out() empties it before a callee fills it.
struct Bstr {
    BSTR s { nullptr };
    Bstr() = default;
    explicit Bstr(const char16_t* text) : s(SysAllocString(text)) { }
    Bstr(const char16_t* text, UINT length) : s(SysAllocStringLen(text, length)) { }
    ~Bstr() { SysFreeString(s); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR* out()
    {
        SysFreeString(s);
        s = nullptr;
        return &s;
    }
};

} // namespace uictltest
