// The module loader over dlopen and the resource tables that modules register.
#include "com/Module.h"

#include "com/ComUtil.h"
#include "kernel/Kernel.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace ce::comimpl;

namespace {

// Hands out module handles that are serial numbers, not addresses, and looks each one up in a
// table, so a handle whose entry is gone is simply not found. Loading resolves a path, reuses a
// matching entry or opens the library, and then runs its DllMain; the last release runs DllMain
// again, drops the module's resource tables and closes the library. Resource lookups first turn a
// module handle into its number under the loader lock, then search the registered tables under the
// resource lock. The program itself and handles made without a library share the module table and
// are told apart by a null library pointer.
struct ModuleEntry {
    std::string path;
    std::u16string fileName;
    void* library { nullptr };
    int references { 1 };
    bool detaching { false };
};

// The loader lock is recursive because DllMain may load or free other
// modules. It is taken before the resource lock, never after.
std::recursive_mutex& LoaderLock()
{
    // Allocated once and never deleted, so the lock still exists if a module calls in while static
    // objects are being destroyed at exit. The tables below are kept the same way.
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

std::map<uint64_t, ModuleEntry>& Modules()
{
    static auto* modules = new std::map<uint64_t, ModuleEntry>();
    return *modules;
}

// Incremented before use, so the first number is 1 and 0 is free to mean "no module".
uint64_t g_nextModule = 0;
uint64_t g_programModule = 0;

uint64_t IdOf(HMODULE module)
{
    return static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(module));
}

HMODULE HandleOf(uint64_t id)
{
    return reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(id));
}

// The loader lock must be held by the caller. The pointer stays good while other modules are
// added, because map nodes don't move, but not after this entry is erased.
ModuleEntry* FindModule(uint64_t id)
{
    auto it = Modules().find(id);
    return it == Modules().end() ? nullptr : &it->second;
}

std::string ProgramPath()
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Creates the program's entry on first use, so the caller must hold the loader lock. Its library
// stays null, which is why FreeLibrary refuses it.
uint64_t ProgramModule()
{
    if (!g_programModule) {
        ModuleEntry entry;
        entry.path = ProgramPath();
        entry.fileName = FromUtf8(entry.path);
        g_programModule = ++g_nextModule;
        Modules().emplace(g_programModule, std::move(entry));
    }
    return g_programModule;
}

// ---------------------------------------------------------------------------
// Resources. An HRSRC (and the HGLOBAL of a loaded resource) encodes the
// registration it came from and the entry's position, so a handle from a
// table that was unregistered since is recognised as stale.

struct ResourceTable {
    uint64_t module { 0 };
    // Only the pointer is kept, so the registered array must stay in place until its table is
    // dropped.
    const CeResource* entries { nullptr };
    UINT count { 0 };
};

// The low 20 bits of a resource handle hold the entry's position plus one, the bits above hold the
// table's serial. Entry 4 of table 3 becomes (3 << 20) | 5 = 3145733.
constexpr int kEntryBits = 20;

std::mutex& ResourceLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

std::map<uint64_t, ResourceTable>& Tables()
{
    static auto* tables = new std::map<uint64_t, ResourceTable>();
    return *tables;
}

uint64_t g_nextTable = 0;

// Takes the resource lock itself. That lock is not recursive, so a caller must not already hold
// it.
void DropResources(uint64_t module)
{
    std::lock_guard lock(ResourceLock());
    for (auto it = Tables().begin(); it != Tables().end();) {
        if (it->second.module == module)
            it = Tables().erase(it);
        else
            ++it;
    }
}

// Splits the handle back into serial and position; the resource lock must be held. For 3145733 the
// serial is 3 and the index 5, which gives entries[4]. Index 0 is never issued, so it is refused
// along with positions past the table's end.
const CeResource* LookupResource(const void* handle, uint64_t* module = nullptr)
{
    uint64_t value = static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(handle));
    uint64_t serial = value >> kEntryBits;
    uint64_t index = value & ((1u << kEntryBits) - 1);
    auto it = Tables().find(serial);
    if (it == Tables().end() || index == 0 || index > it->second.count)
        return nullptr;
    if (module)
        *module = it->second.module;
    return &it->second.entries[index - 1];
}

// Turns a name or type into the number that tables use: an integer resource as it is, "REGISTRY"
// and "TYPELIB" for types only, or a "#" followed by decimal digits. "#101" builds up 1, 10, 101.
// Any other text returns false.
bool ResourceNumber(LPCWSTR name, UINT& number, bool isType)
{
    if (IS_INTRESOURCE(name)) {
        number = UINT(reinterpret_cast<ULONG_PTR>(name));
        return true;
    }
    std::u16string text(name);
    if (isType && EqualsNoCase(text, u"REGISTRY")) {
        number = RT_REGISTRY_ID;
        return true;
    }
    if (isType && EqualsNoCase(text, u"TYPELIB")) {
        number = RT_TYPELIB_ID;
        return true;
    }
    // At most five digits after the "#", so the number can't exceed 99999 and the sum below can't
    // overflow.
    if (text.size() < 2 || text.size() > 6 || text[0] != u'#')
        return false;
    number = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        number = number * 10 + UINT(text[i] - u'0');
    }
    return true;
}

// Returns 0 for an unknown handle. The loader lock is released again on return, so callers may
// take the resource lock afterwards without reversing the order.
uint64_t ModuleOrProgram(HMODULE module)
{
    std::lock_guard lock(LoaderLock());
    if (!module)
        return ProgramModule();
    return FindModule(IdOf(module)) ? IdOf(module) : 0;
}

// A module loaded under `path` and not on its way out, counted once more.
HMODULE AlreadyLoaded(const std::string& path)
{
    for (auto& [id, entry] : Modules()) {
        if (entry.library && !entry.detaching && entry.path == path) {
            ++entry.references;
            return HandleOf(id);
        }
    }
    return nullptr;
}

// Enters a library dlopen gave (or failed to give) into the table and runs
// its DllMain. The loader lock is held.
HMODULE Attach(void* library, const std::string& path)
{
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    uint64_t id = ++g_nextModule;
    ModuleEntry entry;
    entry.path = path;
    entry.fileName = FromUtf8(path);
    entry.library = library;
    Modules().emplace(id, std::move(entry));
    // The entry exists before DllMain runs so the module can use its handle
    // (resources, GetModuleFileName) during attach.
    auto dllMain = reinterpret_cast<CE_DLLMAIN>(::dlsym(library, "DllMain"));
    // A library without a DllMain counts as attached. When DllMain refuses, the entry and any
    // resources it registered go before dlclose, since those tables may point into the library's
    // memory.
    if (dllMain && !dllMain(HandleOf(id), DLL_PROCESS_ATTACH, nullptr)) {
        Modules().erase(id);
        DropResources(id);
        ::dlclose(library);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return HandleOf(id);
}

// The descriptors libraries were loaded through, one per file (device and
// inode). The dynamic loader knows a library by the name it was opened
// under and answers a later dlopen of that name with it, even after the
// descriptor is gone and its number names another file; so each stays open
// and a file loaded again goes through its own descriptor again.
std::map<std::pair<dev_t, ino_t>, int>& LoadDescriptors()
{
    static auto* descriptors = new std::map<std::pair<dev_t, ino_t>, int>();
    return *descriptors;
}

} // namespace

// Owns the descriptor from the call on: it is closed on a failed fstat, when the path is already
// loaded, or when the file already has a descriptor. Otherwise it moves into the descriptor table.
HMODULE ce::comimpl::LoadLibraryFromDescriptor(int fd, const std::string& path)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(LoaderLock());
    if (HMODULE loaded = AlreadyLoaded(path)) {
        ::close(fd);
        return loaded;
    }
    // emplace leaves an existing entry alone. If the file was first loaded through descriptor 7
    // and now arrives as 9, then 9 is closed and /proc/self/fd/7 is opened.
    auto [kept, fresh] = LoadDescriptors().emplace(std::make_pair(st.st_dev, st.st_ino), fd);
    if (!fresh)
        ::close(fd);
    const std::string name = "/proc/self/fd/" + std::to_string(kept->second);
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Only a descriptor added by this call is given up on failure. An older one may already be a
    // name the dynamic loader knows, so it stays.
    if (!library && fresh) {
        ::close(kept->second);
        LoadDescriptors().erase(kept);
    }
    return Attach(library, path);
}

CE_BEGIN_DECLS

HMODULE LoadLibrary(LPCWSTR lpLibFileName)
{
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = ToUtf8(lpLibFileName);
    // Resolving links and relative parts lets different spellings of one file share an entry. If
    // it can't be resolved, the text goes to dlopen as given, which searches the library paths for
    // a bare name.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    std::lock_guard lock(LoaderLock());
    if (HMODULE loaded = AlreadyLoaded(path))
        return loaded;
    return Attach(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), path);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    std::lock_guard lock(LoaderLock());
    uint64_t id = IdOf(hLibModule);
    ModuleEntry* entry = FindModule(id);
    if (!entry || !entry->library || entry->detaching) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Each successful load of the same path added one reference, so DllMain and dlclose wait for
    // the matching last release.
    if (--entry->references > 0)
        return TRUE;
    // Set before DllMain runs, because the recursive lock lets it call back in: a nested
    // FreeLibrary of this handle then fails, and a load of the same path doesn't revive the entry.
    entry->detaching = true;
    // Copied out because the entry is erased before the library is closed.
    void* library = entry->library;
    if (auto dllMain = reinterpret_cast<CE_DLLMAIN>(::dlsym(library, "DllMain")))
        dllMain(hLibModule, DLL_PROCESS_DETACH, nullptr);
    Modules().erase(id);
    DropResources(id);
    ::dlclose(library);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    // Exports are found by name through dlsym, so a request by ordinal is refused.
    if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(LoaderLock());
    ModuleEntry* entry = FindModule(IdOf(hModule));
    if (!entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!entry->library) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = ::dlsym(entry->library, lpProcName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName)
{
    if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return GetProcAddress(hModule, ToUtf8(lpProcName).c_str());
}

DWORD GetModuleFileName(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    if (!lpFilename) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name;
    {
        // The name is copied under the lock, so the entry may go away while the caller's buffer is
        // filled.
        std::lock_guard lock(LoaderLock());
        ModuleEntry* entry = FindModule(hModule ? IdOf(hModule) : ProgramModule());
        if (!entry) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        name = entry->fileName;
    }
    if (nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs room too. A 10-unit name with nSize 10 is cut to 9 units plus the
    // terminator and returns 10; it takes nSize 11 to fit.
    if (name.size() >= nSize) {
        std::memcpy(lpFilename, name.data(), (nSize - 1) * sizeof(WCHAR));
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, name.data(), name.size() * sizeof(WCHAR));
    lpFilename[name.size()] = 0;
    return DWORD(name.size());
}

// Adds no reference, so the handle is good only while someone else keeps the module loaded. The
// name must match the full path or its last component, with case counted.
HMODULE GetModuleHandle(LPCWSTR lpModuleName)
{
    std::lock_guard lock(LoaderLock());
    if (!lpModuleName)
        return HandleOf(ProgramModule());
    std::string wanted = ToUtf8(lpModuleName);
    if (char* real = ::realpath(wanted.c_str(), nullptr)) {
        wanted = real;
        std::free(real);
    }
    for (auto& [id, entry] : Modules()) {
        if (!entry.library || entry.detaching)
            continue;
        size_t slash = entry.path.rfind('/');
        std::string base = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
        if (entry.path == wanted || base == wanted)
            return HandleOf(id);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// Makes a handle with no library behind it, to which resources can be attached. GetModuleHandle
// skips such entries, and FreeLibrary refuses them; CeDestroyModuleHandle removes them.
HINSTANCE CeCreateModuleHandle(LPCWSTR fileName)
{
    std::lock_guard lock(LoaderLock());
    ModuleEntry entry;
    if (fileName) {
        entry.fileName = fileName;
        entry.path = ToUtf8(fileName);
    }
    uint64_t id = ++g_nextModule;
    Modules().emplace(id, std::move(entry));
    return HandleOf(id);
}

BOOL CeDestroyModuleHandle(HINSTANCE hInstance)
{
    std::lock_guard lock(LoaderLock());
    uint64_t id = IdOf(hInstance);
    ModuleEntry* entry = FindModule(id);
    if (!entry || entry->library || id == g_programModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Modules().erase(id);
    DropResources(id);
    return TRUE;
}

BOOL CeRegisterModuleResources(HINSTANCE hInstance, const CeResource* table, UINT count)
{
    // Positions are stored plus one in 20 bits, whose largest value is 1048575; the largest count
    // accepted is 1048574.
    if ((!table && count) || count >= (1u << kEntryBits) - 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard loaderLock(LoaderLock());
    uint64_t module = hInstance ? IdOf(hInstance) : ProgramModule();
    if (!FindModule(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A module has one table at a time. The replacement gets a new serial, so handles from the old
    // table stop resolving. This must come before the resource lock is taken below, because
    // DropResources takes it too.
    DropResources(module);
    std::lock_guard lock(ResourceLock());
    Tables().emplace(++g_nextTable, ResourceTable { module, table, count });
    return TRUE;
}

BOOL CeUnregisterModuleResources(HINSTANCE hInstance)
{
    uint64_t module = ModuleOrProgram(hInstance);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DropResources(module);
    return TRUE;
}

HRSRC FindResource(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    UINT id = 0, type = 0;
    if (!lpName || !lpType || !ResourceNumber(lpName, id, false) || !ResourceNumber(lpType, type, true)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Must come before the resource lock, since it takes the loader lock.
    uint64_t module = ModuleOrProgram(hModule);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard lock(ResourceLock());
    // Decides between the two errors: the type exists but not this id, or the module has nothing
    // of that type.
    bool sawType = false;
    for (auto& [serial, table] : Tables()) {
        if (table.module != module)
            continue;
        for (UINT i = 0; i < table.count; ++i) {
            if (table.entries[i].type != type)
                continue;
            sawType = true;
            if (table.entries[i].id == id)
                return reinterpret_cast<HRSRC>(static_cast<ULONG_PTR>((serial << kEntryBits) | (i + 1)));
        }
    }
    SetLastError(sawType ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

// The module argument is ignored, because the handle already names its table. The result is the
// same value under another type, checked here and again by LockResource.
HGLOBAL LoadResource(HMODULE, HRSRC hResInfo)
{
    std::lock_guard lock(ResourceLock());
    if (!LookupResource(hResInfo)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(hResInfo);
}

LPVOID LockResource(HGLOBAL hResData)
{
    std::lock_guard lock(ResourceLock());
    const CeResource* resource = LookupResource(hResData);
    // Points straight at the registered data, with no copy made, so there is nothing for
    // FreeResource to release.
    return resource ? const_cast<void*>(resource->data) : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC hResInfo)
{
    std::lock_guard lock(ResourceLock());
    const CeResource* resource = LookupResource(hResInfo);
    if (!resource) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return resource->size;
}

BOOL FreeResource(HGLOBAL)
{
    return FALSE;
}

// Looks up one RT_STRING entry per string id and copies it out, cut to fit and terminated. On
// failure a buffer with room is set to an empty string.
int LoadString(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    HRSRC info = FindResource(hInstance, MAKEINTRESOURCE(uID), RT_STRING);
    const WCHAR* text = nullptr;
    int length = 0;
    if (info) {
        std::lock_guard lock(ResourceLock());
        if (const CeResource* resource = LookupResource(info)) {
            text = static_cast<const WCHAR*>(resource->data);
            // The size is in bytes and gives the length without looking for a terminator: 12 bytes
            // are 6 units.
            length = int(resource->size / sizeof(WCHAR));
        }
    }
    if (!text) {
        if (cchBufferMax > 0)
            lpBuffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // With a size of 0, lpBuffer is taken as the place to store a pointer to the resource text
    // itself. That text is not terminated here, so the caller must use the returned length.
    if (cchBufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        return length;
    }
    // Leaves one unit for the terminator: 12 units into a buffer of 8 copies 7 and returns 7.
    int copied = length < cchBufferMax - 1 ? length : cchBufferMax - 1;
    std::memcpy(lpBuffer, text, size_t(copied) * sizeof(WCHAR));
    lpBuffer[copied] = 0;
    return copied;
}

CE_END_DECLS
