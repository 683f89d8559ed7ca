// Registration of a type library description under HKEY_CLASSES_ROOT.
#include "oleaut/TypeInfo.h"

#include "com/Com.h"
#include "com/Registry.h"

#include <string>

namespace ce {

namespace {

// Interfaces described by a type library are marshalled by the automation
// marshaler.
constexpr char16_t kAutomationMarshaler[] = u"{00020424-0000-0000-C000-000000000046}";

std::u16string GuidText(REFGUID guid)
{
    char16_t text[CE_GUID_STRING_CHARS] = {};
    StringFromGUID2(guid, text, CE_GUID_STRING_CHARS);
    return text;
}

std::u16string Hex(WORD value)
{
    static const char digits[] = "0123456789abcdef";
    std::u16string text;
    do {
        text.insert(text.begin(), char16_t(digits[value & 15]));
        value = static_cast<WORD>(value >> 4);
    } while (value);
    return text;
}

// Library versions appear in key names as hexadecimal "major.minor".
std::u16string VersionText(const TypeLibDesc& desc)
{
    return Hex(desc.majorVersion) + u"." + Hex(desc.minorVersion);
}

LONG SetText(const std::u16string& keyPath, const char16_t* valueName, const std::u16string& value)
{
    HKEY key = nullptr;
    LONG status = RegCreateKeyEx(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueEx(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return status;
}

HRESULT RegistryResult(LONG status)
{
    if (status == ERROR_SUCCESS)
        return S_OK;
    if (status == ERROR_NOT_ENOUGH_MEMORY || status == ERROR_OUTOFMEMORY)
        return E_OUTOFMEMORY;
    return TYPE_E_REGISTRYACCESS;
}

bool HasSubkeys(const std::u16string& keyPath)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0;
    LONG status = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && subkeys > 0;
}

} // namespace

HRESULT RegisterTypeLibDesc(const TypeLibDesc& desc, LPCOLESTR path)
{
    if (!path || !desc.libid)
        return E_INVALIDARG;
    const std::u16string libid = GuidText(*desc.libid);
    const std::u16string version = VersionText(desc);
    const std::u16string libKey = u"TypeLib\\" + libid + u"\\" + version;
    const std::u16string file = path;
    const size_t slash = file.find_last_of(u'/');
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : file.substr(0, slash);

    LONG status = SetText(libKey, nullptr, desc.name ? desc.name : u"");
    if (status == ERROR_SUCCESS)
        status = SetText(libKey + u"\\0\\linux64", nullptr, file);
    if (status == ERROR_SUCCESS)
        status = SetText(libKey + u"\\FLAGS", nullptr, u"0");
    if (status == ERROR_SUCCESS)
        status = SetText(libKey + u"\\HELPDIR", nullptr, folder);
    for (const InterfaceDesc* iface : desc.interfaces) {
        if (status != ERROR_SUCCESS)
            break;
        if (!iface || !iface->iid)
            continue;
        const std::u16string key = u"Interface\\" + GuidText(*iface->iid);
        status = SetText(key, nullptr, iface->name ? iface->name : u"");
        if (status == ERROR_SUCCESS)
            status = SetText(key + u"\\ProxyStubClsid32", nullptr, kAutomationMarshaler);
        if (status == ERROR_SUCCESS)
            status = SetText(key + u"\\TypeLib", nullptr, libid);
        if (status == ERROR_SUCCESS)
            status = SetText(key + u"\\TypeLib", u"Version", version);
    }
    return RegistryResult(status);
}

HRESULT UnregisterTypeLibDesc(const TypeLibDesc& desc)
{
    if (!desc.libid)
        return E_INVALIDARG;
    const std::u16string libid = GuidText(*desc.libid);
    const std::u16string libRoot = u"TypeLib\\" + libid;
    for (const InterfaceDesc* iface : desc.interfaces) {
        if (iface && iface->iid)
            RegDeleteKey(HKEY_CLASSES_ROOT, (u"Interface\\" + GuidText(*iface->iid)).c_str());
    }
    LONG status = RegDeleteKey(HKEY_CLASSES_ROOT, (libRoot + u"\\" + VersionText(desc)).c_str());
    // Other versions of the library keep its key.
    if (!HasSubkeys(libRoot))
        RegDeleteKey(HKEY_CLASSES_ROOT, libRoot.c_str());
    if (status == ERROR_FILE_NOT_FOUND)
        return TYPE_E_LIBNOTREGISTERED;
    return RegistryResult(status);
}

} // namespace ce
