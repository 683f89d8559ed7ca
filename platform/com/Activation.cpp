// Activation of in-process servers: registry lookup, the list of libraries
// the run time keeps loaded, apartments (counted only), ProgIDs.
#include "com/Com.h"
#include "com/ComUtil.h"
#include "com/Registry.h"
#include "com/RegistryStore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <map>
#include <mutex>
#include <string>

using namespace ce::comimpl;

namespace {

thread_local int t_apartmentCount = 0;

// Libraries loaded by activation, by path, each holding one LoadLibrary
// reference until CoFreeUnusedLibraries releases it.
// Recursive: a server's DllMain or DllGetClassObject may activate others.
std::recursive_mutex& LibraryLock()
{
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

std::map<std::u16string, HMODULE>& Libraries()
{
    static auto* libraries = new std::map<std::u16string, HMODULE>();
    return *libraries;
}

// The default value (REG_SZ) of HKCR\path, without its NUL.
bool ReadDefaultString(const std::u16string& path, std::u16string& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    bool ok = RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2;
    std::u16string text;
    if (ok) {
        text.resize(size / 2);
        ok = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size)
            == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (!ok)
        return false;
    text.resize(Length(text.c_str(), text.size()));
    out = std::move(text);
    return true;
}

// A library the registry names runs with the caller's rights, so it is
// loaded only when no one else could have written it: the file and its
// folder belong to this user or root and are writable by no one else. A
// refusal is reported once per library.
HRESULT CheckLibraryTrust(const std::u16string& path)
{
    std::string file = ToUtf8(path);
    char* real = ::realpath(file.c_str(), nullptr);
    if (!real)
        return CO_E_DLLNOTFOUND;
    file = real;
    std::free(real);
    std::string problem = FileTrustProblem(file);
    if (problem.empty())
        return S_OK;
    static auto* reported = new std::set<std::string>();
    if (reported->insert(file).second)
        std::fprintf(stderr, "ceplatform: refusing to load %s, named by the registry file %s: %s; a library the "
            "registry names must belong to you or root and be writable by no one else\n",
            file.c_str(), ce::RegistryFilePath().c_str(), problem.c_str());
    return E_ACCESSDENIED;
}

std::u16string GuidText(REFGUID guid)
{
    char16_t buffer[CE_GUID_STRING_CHARS];
    StringFromGUID2(guid, buffer, CE_GUID_STRING_CHARS);
    return buffer;
}

} // namespace

CE_BEGIN_DECLS

HRESULT CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD)
{
    return t_apartmentCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void)
{
    if (t_apartmentCount > 0)
        --t_apartmentCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    std::u16string path;
    if (!ReadDefaultString(u"CLSID\\" + GuidText(rclsid) + u"\\InprocServer32", path) || path.empty())
        return REGDB_E_CLASSNOTREG;
    // Held across the call so CoFreeUnusedLibraries on another thread cannot
    // unload the library in between.
    std::lock_guard lock(LibraryLock());
    HMODULE library = nullptr;
    auto it = Libraries().find(path);
    if (it != Libraries().end()) {
        library = it->second;
    } else {
        if (HRESULT refused = CheckLibraryTrust(path); FAILED(refused))
            return refused;
        library = LoadLibrary(path.c_str());
        if (!library)
            return GetLastError() == ERROR_DLL_INIT_FAILED ? CO_E_ERRORINDLL : CO_E_DLLNOTFOUND;
        Libraries().emplace(path, library);
    }
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(library, "DllGetClassObject"));
    if (!getClassObject)
        return CO_E_ERRORINDLL;
    return getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    if (!factory)
        return E_UNEXPECTED;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (!lpclsid)
        return E_POINTER;
    if (!lpszProgID)
        return E_INVALIDARG;
    *lpclsid = GUID_NULL;
    std::u16string progId = lpszProgID;
    if (progId.empty() || progId.size() > 255 || progId.find(u'\\') != std::u16string::npos)
        return CO_E_CLASSSTRING;
    // A version-independent ProgID names its current version through CurVer;
    // follow a few such links, never a loop.
    for (int hop = 0; hop < 4; ++hop) {
        std::u16string text;
        if (ReadDefaultString(progId + u"\\CLSID", text)) {
            GUID guid;
            if (FAILED(IIDFromString(text.c_str(), &guid)))
                return CO_E_CLASSSTRING;
            *lpclsid = guid;
            return S_OK;
        }
        std::u16string next;
        if (!ReadDefaultString(progId + u"\\CurVer", next) || next.empty() || next.find(u'\\') != std::u16string::npos)
            return CO_E_CLASSSTRING;
        progId = next;
    }
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (!lplpszProgID)
        return E_POINTER;
    *lplpszProgID = nullptr;
    std::u16string progId;
    if (!ReadDefaultString(u"CLSID\\" + GuidText(clsid) + u"\\ProgID", progId) || progId.empty())
        return REGDB_E_CLASSNOTREG;
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((progId.size() + 1) * sizeof(OLECHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, progId.c_str(), (progId.size() + 1) * sizeof(OLECHAR));
    *lplpszProgID = copy;
    return S_OK;
}

void CoFreeUnusedLibraries(void)
{
    std::lock_guard lock(LibraryLock());
    for (auto it = Libraries().begin(); it != Libraries().end();) {
        auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(it->second, "DllCanUnloadNow"));
        if (canUnload && canUnload() == S_OK) {
            FreeLibrary(it->second);
            it = Libraries().erase(it);
        } else {
            ++it;
        }
    }
}

CE_END_DECLS
