// LoadTypeLib, LoadRegTypeLib and QueryPathOfRegTypeLib: a type library
// found through the registry in the module that carries it.
#include "oleaut/TypeInfo.h"

#include "com/Com.h"
#include "com/Module.h"
#include "com/Registry.h"
#include "oleaut/OleAuto.h"

#include <string>

namespace {

std::u16string Hex(unsigned value)
{
    static const char digits[] = "0123456789abcdef";
    std::u16string text;
    do {
        text.insert(text.begin(), char16_t(digits[value & 15]));
        value >>= 4;
    } while (value);
    return text;
}

// A hexadecimal number of key text; false for anything else.
bool ParseHex(const std::u16string& text, unsigned& value)
{
    if (text.empty() || text.size() > 4)
        return false;
    value = 0;
    for (char16_t c : text) {
        unsigned digit = 0;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        value = value * 16 + digit;
    }
    return true;
}

} // namespace

extern "C" {

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib)
{
    if (!pptlib)
        return E_POINTER;
    *pptlib = nullptr;
    if (!szFile)
        return E_POINTER;
    HMODULE module = LoadLibrary(szFile);
    if (!module)
        return TYPE_E_CANTLOADLIBRARY;
    HRSRC info = FindResource(module, MAKEINTRESOURCE(1), RT_TYPELIB);
    const void* data = info ? LockResource(LoadResource(module, info)) : nullptr;
    if (!data || SizeofResource(module, info) != sizeof(ce::TypeLibDesc)) {
        FreeLibrary(module);
        return TYPE_E_CANTLOADLIBRARY;
    }
    return ce::CreateTypeLibOfModule(*static_cast<const ce::TypeLibDesc*>(data), module, pptlib);
}

HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR* lpbstrPathName)
{
    if (!lpbstrPathName)
        return E_POINTER;
    *lpbstrPathName = nullptr;
    char16_t guidText[CE_GUID_STRING_CHARS] = {};
    StringFromGUID2(guid, guidText, CE_GUID_STRING_CHARS);
    const std::u16string root = std::u16string(u"TypeLib\\") + guidText;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, root.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    // The same major version, the highest minor at or above the one asked.
    std::u16string best;
    unsigned bestMinor = 0;
    for (DWORD i = 0;; ++i) {
        char16_t name[64];
        DWORD length = 64;
        if (RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::u16string version(name, length);
        size_t dot = version.find(u'.');
        unsigned major = 0;
        unsigned minor = 0;
        if (dot == std::u16string::npos || !ParseHex(version.substr(0, dot), major)
            || !ParseHex(version.substr(dot + 1), minor))
            continue;
        if (major != wMaj || minor < wMin || (!best.empty() && minor <= bestMinor))
            continue;
        best = version;
        bestMinor = minor;
    }
    RegCloseKey(key);
    if (best.empty())
        return TYPE_E_LIBNOTREGISTERED;
    const std::u16string base = root + u"\\" + best + u"\\";
    std::u16string path = ce::RegistryDefaultText(HKEY_CLASSES_ROOT, base + Hex(lcid) + u"\\linux64");
    if (path.empty())
        path = ce::RegistryDefaultText(HKEY_CLASSES_ROOT, base + u"0\\linux64");
    if (path.empty())
        return TYPE_E_LIBNOTREGISTERED;
    *lpbstrPathName = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    return *lpbstrPathName ? S_OK : E_OUTOFMEMORY;
}

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib)
{
    if (!pptlib)
        return E_POINTER;
    *pptlib = nullptr;
    BSTR path = nullptr;
    HRESULT hr = QueryPathOfRegTypeLib(rguid, wVerMajor, wVerMinor, lcid, &path);
    if (FAILED(hr))
        return hr;
    hr = LoadTypeLib(path, pptlib);
    SysFreeString(path);
    return hr;
}

} // extern "C"
