// Activation of in-process servers: registry lookup, the list of libraries
// the run time keeps loaded, apartments (counted only), ProgIDs.
#include "com/Com.h"
#include "com/ComUtil.h"
#include "com/Registry.h"
#include "com/RegistryStore.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
// loaded only when no one else could have written it or could change which
// file its name leads to:
//   - every folder from / down to the library's, including those a link on
//     the way leads through, belongs to this user or root and is writable by
//     neither its group nor others; above the library's own folder, a folder
//     root owns with the sticky bit (such as /tmp) may be writable by all,
//     since only the owner of an entry there can rename or remove it;
//   - a symbolic link on the way is followed only when this user or root
//     owns it;
//   - the library is a regular file of this user or root that its group and
//     others cannot write.
// The walk opens each part once, relative to the folder checked before it,
// without following links itself; the file it ends on is the open
// descriptor that was checked, and that same file is loaded through it.
enum class Trust { Open, Missing, Refused };

struct TrustedLibrary {
    Trust trust { Trust::Missing };
    int error { ENOENT }; // why it is missing
    int fd { -1 };
    std::string path;    // as resolved by the walk, links followed
    std::string problem; // why it was refused
};

std::string FolderProblem(const struct stat& st)
{
    if (st.st_uid == 0 && (st.st_mode & S_ISVTX))
        return {};
    return TrustProblem(st);
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts)
        path += "/" + part;
    return path.empty() ? "/" : path;
}

std::vector<std::string> PartsOf(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        at = slash + 1;
    }
    return parts;
}

TrustedLibrary OpenTrustedLibrary(std::string name)
{
    TrustedLibrary result;
    if (name.empty())
        return result;
    if (name[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) {
            result.error = errno;
            return result;
        }
        name = std::string(cwd) + "/" + name;
        std::free(cwd);
    }
    // The folders walked so far, from /, each open and checked.
    std::vector<int> folders;
    std::vector<std::string> names;
    auto closeAll = [&] {
        for (int fd : folders)
            ::close(fd);
        folders.clear();
    };
    auto refuse = [&](std::string problem) {
        closeAll();
        result.trust = Trust::Refused;
        result.problem = std::move(problem);
        return result;
    };
    auto missing = [&](int error) {
        closeAll();
        result.trust = Trust::Missing;
        result.error = error;
        return result;
    };
    auto openRoot = [&]() -> std::string {
        closeAll();
        names.clear();
        int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (root < 0 || ::fstat(root, &st) != 0) {
            if (root >= 0)
                ::close(root);
            return "/ cannot be opened";
        }
        folders.push_back(root);
        if (std::string problem = FolderProblem(st); !problem.empty())
            return "the folder / " + problem;
        return {};
    };
    if (std::string problem = openRoot(); !problem.empty())
        return refuse(problem);
    std::deque<std::string> pending;
    for (std::string& part : PartsOf(name))
        pending.push_back(std::move(part));
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (folders.size() > 1) {
                ::close(folders.back());
                folders.pop_back();
                names.pop_back();
            }
            continue;
        }
        const std::string here = Joined(names) + (names.empty() ? "" : "/") + part;
        int fd = ::openat(folders.back(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            int error = errno;
            if (fd >= 0)
                ::close(fd);
            return missing(error);
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != ::geteuid() && st.st_uid != 0) {
                ::close(fd);
                return refuse("the symbolic link " + here + " " + TrustProblem(st));
            }
            std::string target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
            ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
            ::close(fd);
            if (n < 0 || size_t(n) >= target.size())
                return missing(n < 0 ? errno : ENAMETOOLONG);
            if (++links > 40)
                return missing(ELOOP);
            target.resize(size_t(n));
            std::vector<std::string> parts = PartsOf(target);
            pending.insert(pending.begin(), parts.begin(), parts.end());
            if (target.starts_with('/')) {
                if (std::string rootProblem = openRoot(); !rootProblem.empty())
                    return refuse(rootProblem);
            }
            continue;
        }
        if (!pending.empty()) {
            if (!S_ISDIR(st.st_mode)) {
                ::close(fd);
                return missing(ENOTDIR);
            }
            if (std::string problem = FolderProblem(st); !problem.empty()) {
                ::close(fd);
                return refuse("the folder " + here + " " + problem);
            }
            folders.push_back(fd);
            names.push_back(part);
            continue;
        }
        // The library itself: its own folder may not be writable by others
        // even with the sticky bit, as before; it is opened for reading
        // where the walk found it, and that descriptor is the one checked.
        ::close(fd);
        struct stat folder;
        if (::fstat(folders.back(), &folder) != 0)
            return missing(errno);
        if (std::string problem = TrustProblem(folder); !problem.empty())
            return refuse("its folder " + Joined(names) + " " + problem);
        fd = ::openat(folders.back(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP) // it became a link after the look above
                return refuse(here + " changed while it was opened");
            return missing(errno);
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return refuse(here + " is not a regular file");
        }
        if (std::string problem = TrustProblem(st); !problem.empty()) {
            ::close(fd);
            return refuse(here + " " + problem);
        }
        closeAll();
        result.trust = Trust::Open;
        result.fd = fd;
        result.path = here;
        return result;
    }
    return missing(EISDIR);
}

// Opens the library `path` names after the checks above; a refusal is
// reported once per library.
HRESULT OpenLibrary(const std::u16string& path, TrustedLibrary& library)
{
    const std::string name = ToUtf8(path);
    library = OpenTrustedLibrary(name);
    if (library.trust == Trust::Open)
        return S_OK;
    if (library.trust == Trust::Missing)
        return CO_E_DLLNOTFOUND;
    static auto* reported = new std::set<std::string>();
    if (reported->insert(name + "\n" + library.problem).second)
        std::fprintf(stderr, "ceplatform: refusing to load %s, named by the registry file %s: %s; a library the "
            "registry names must belong to you or root and be writable by no one else, as must every folder on "
            "its path (above its own folder, a folder of root's with the sticky bit such as /tmp may be shared), "
            "and any symbolic link on the way must be yours or root's\n",
            name.c_str(), ce::RegistryFilePath().c_str(), library.problem.c_str());
    return E_ACCESSDENIED;
}

std::u16string GuidText(REFGUID guid)
{
    char16_t buffer[CE_GUID_STRING_CHARS];
    StringFromGUID2(guid, buffer, CE_GUID_STRING_CHARS);
    return buffer;
}

} // namespace

std::string ce::LibraryTrustProblem(const std::string& path)
{
    TrustedLibrary library = OpenTrustedLibrary(path);
    if (library.trust == Trust::Open) {
        ::close(library.fd);
        return {};
    }
    if (library.trust == Trust::Missing)
        return path + " cannot be opened: " + std::strerror(library.error);
    return library.problem;
}

ce::TrustedLoad ce::LoadTrustedLibrary(const std::string& path)
{
    TrustedLoad load;
    TrustedLibrary library = OpenTrustedLibrary(path);
    if (library.trust == Trust::Missing) {
        load.problem = path + " cannot be opened: " + std::strerror(library.error);
        return load;
    }
    if (library.trust != Trust::Open) {
        load.refused = true;
        load.problem = library.problem;
        return load;
    }
    load.module = LoadLibraryFromDescriptor(library.fd, library.path);
    if (!load.module)
        load.problem = GetLastError() == ERROR_DLL_INIT_FAILED ? "its DllMain refused to load"
                                                               : "the dynamic loader cannot load it";
    return load;
}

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
        TrustedLibrary file;
        if (HRESULT refused = OpenLibrary(path, file); FAILED(refused))
            return refused;
        // Loaded from the descriptor that was checked (which the loader
        // keeps or closes), so no file swapped in since can run.
        library = LoadLibraryFromDescriptor(file.fd, file.path);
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
