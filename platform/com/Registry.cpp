// The registry API over the store: open keys are entries of a table of our
// own that remember their root and path, so a key stays meaningful across
// reloads of the file and a deleted key is detected instead of followed.
#include "com/Registry.h"

#include "com/ComUtil.h"
#include "com/RegistryStore.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

using namespace ce::comimpl;

namespace {

// The root is an index into RegTree::roots and the path lists key names from the outermost down;
// an empty path means the root itself. It holds names, not RegKey pointers, because the store
// replaces its whole tree on a change and a pointer would dangle.
struct OpenKey {
    int root { 0 };
    std::vector<std::u16string> path;
};

// Has its own mutex, apart from the store's. No method calls into the store while holding it, so a
// thread that already holds the store's lock for a group of changes can still look up handles
// without a deadlock.
class KeyTable {
public:
    HKEY Insert(OpenKey key)
    {
        std::lock_guard lock(m_mutex);
        // Values count up and are never reused, so a closed key stays invalid.
        uint64_t id = ++m_next;
        // The id was incremented before use, so the first handle is 1 and a null HKEY does not
        // match an entry.
        m_keys.emplace(id, std::move(key));
        return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(id));
    }
    bool Remove(HKEY key)
    {
        std::lock_guard lock(m_mutex);
        return m_keys.erase(reinterpret_cast<ULONG_PTR>(key)) > 0;
    }
    // Fills `out` with a copy, so the caller can go on using it after the lock is released, even
    // if another thread closes the handle meanwhile.
    bool Find(HKEY key, OpenKey& out)
    {
        // The predefined roots have no table entry: 0x80000002, for example, gives index 2 and an
        // empty path. Other values yield -1 and go to the table.
        int root = RootIndex(key);
        if (root >= 0) {
            out = OpenKey { root, {} };
            return true;
        }
        std::lock_guard lock(m_mutex);
        auto it = m_keys.find(reinterpret_cast<ULONG_PTR>(key));
        if (it == m_keys.end())
            return false;
        out = it->second;
        return true;
    }

private:
    std::mutex m_mutex;
    uint64_t m_next { 0 };
    std::unordered_map<uint64_t, OpenKey> m_keys;
};

KeyTable& Keys()
{
    // Allocated once and not destroyed, so handles can still be used or closed by code that runs
    // during static destruction.
    static KeyTable* table = new KeyTable();
    return *table;
}

// The key at `path` below `root`, or null.
const RegKey* Walk(const RegTree& tree, const OpenKey& key)
{
    const RegKey* current = &tree.roots[key.root];
    for (auto& part : key.path) {
        current = current->Child(part);
        if (!current)
            return nullptr;
    }
    return current;
}

RegKey* Walk(RegTree& tree, const OpenKey& key)
{
    // The cast to a const tree selects the overload above; without it this function would call
    // itself forever. Casting the result back is legitimate because the caller's tree is not
    // const.
    return const_cast<RegKey*>(Walk(const_cast<const RegTree&>(tree), key));
}

// Resolves hKey and an optional relative path to one key description.
LONG Resolve(HKEY hKey, const char16_t* subKey, OpenKey& out)
{
    if (!Keys().Find(hKey, out))
        return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> parts;
    // A null or empty subKey gives no parts, so the result is hKey's own key. Otherwise the parts
    // are appended: a handle on CLSID with u"{x}\\ProgID" becomes CLSID, {x}, ProgID. A leading or
    // doubled backslash is refused.
    if (!SplitKeyPath(subKey, parts))
        return ERROR_INVALID_PARAMETER;
    // The device's registry nests keys at most 512 levels below a root.
    if (out.path.size() + parts.size() > kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    for (auto& part : parts)
        out.path.push_back(std::move(part));
    return ERROR_SUCCESS;
}

// Null and "" both become the empty name, under which a key's default value is stored.
std::u16string NameOf(const char16_t* name)
{
    return name ? std::u16string(name) : std::u16string();
}

// On entry *cch is the buffer's capacity in characters including the NUL; on success it becomes
// the length without it.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD cch)
{
    if (!buffer || !cch)
        return ERROR_INVALID_PARAMETER;
    // Equality is too small as well, since the NUL needs a place: "CLSID" with a capacity of 5
    // sets *cch to 6, answers ERROR_MORE_DATA and leaves the buffer untouched.
    if (*cch <= name.size()) {
        *cch = DWORD(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
    buffer[name.size()] = 0;
    *cch = DWORD(name.size());
    return ERROR_SUCCESS;
}

// Sizes are in bytes. Null data with a cbData is a size query. The type is stored before the size
// is checked, so the caller gets it even with ERROR_MORE_DATA.
LONG CopyData(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    if (type)
        *type = value.type;
    if (!cbData)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD size = DWORD(value.data.size());
    if (!data) {
        *cbData = size;
        return ERROR_SUCCESS;
    }
    if (*cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
    }
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size)
        std::memcpy(data, value.data.data(), size);
    *cbData = size;
    return ERROR_SUCCESS;
}

} // namespace

CE_BEGIN_DECLS

LONG RegCreateKeyEx(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                    PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    OpenKey key;
    if (LONG rc = Resolve(hKey, lpSubKey, key))
        return rc;
    bool createdAny = false;
    // The lambda edits a copy of the tree, which becomes current once the file is written. If
    // writing fails, the new keys vanish with the copy and no handle is made. Within a group, a
    // later cancel drops the keys but not the handle, which then answers ERROR_KEY_DELETED.
    LONG rc = ModifyRegistry([&](RegTree& tree, bool& changed) -> LONG {
        RegKey* current = &tree.roots[key.root];
        for (auto& part : key.path) {
            bool created = false;
            current = &current->CreateChild(part, &created);
            createdAny = createdAny || created;
        }
        // When each level existed already, this stays false and the file is not rewritten.
        changed = createdAny;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    if (lpdwDisposition)
        *lpdwDisposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = Keys().Insert(std::move(key));
    return ERROR_SUCCESS;
}

LONG RegOpenKeyEx(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    OpenKey key;
    if (LONG rc = Resolve(hKey, lpSubKey, key))
        return rc;
    // Existence is checked at this moment only. The key may be deleted afterwards, which is why
    // the calls taking a handle walk the path again.
    LONG rc = ReadRegistry([&](const RegTree& tree) -> LONG {
        return Walk(tree, key) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    *phkResult = Keys().Insert(std::move(key));
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey)
{
    // Closing a predefined root succeeds without effect, and the root stays usable.
    if (RootIndex(hKey) >= 0)
        return ERROR_SUCCESS;
    return Keys().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY hKey)
{
    OpenKey key;
    // Nothing is left to flush: outside a group a change is written before its call returns, and
    // inside one it waits for the outermost commit. Only the handle is checked.
    return Keys().Find(hKey, key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegSetValueEx(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    OpenKey key;
    if (!Keys().Find(hKey, key))
        return ERROR_INVALID_HANDLE;
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    if (dwType == REG_DWORD && cbData != 4)
        return ERROR_INVALID_PARAMETER;
    if (dwType == REG_QWORD && cbData != 8)
        return ERROR_INVALID_PARAMETER;
    std::u16string name = NameOf(lpValueName);
    if (name.size() > 16383)
        return ERROR_INVALID_PARAMETER;
    // Null lpData gets here only with cbData 0, which makes an empty vector.
    std::vector<BYTE> data(lpData, lpData + cbData);
    return ModifyRegistry([&](RegTree& tree, bool& changed) -> LONG {
        // The walk goes by name, so a handle whose key was deleted works again once a key is
        // created at the same path.
        RegKey* target = Walk(tree, key);
        if (!target)
            return ERROR_KEY_DELETED;
        target->SetValue(name, dwType, std::move(data));
        // Without this flag the store would discard the edited copy and still return
        // ERROR_SUCCESS. It is set even when the new data equals the old.
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueEx(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    OpenKey key;
    if (!Keys().Find(hKey, key))
        return ERROR_INVALID_HANDLE;
    std::u16string name = NameOf(lpValueName);
    // The value pointer leads into the store's tree, so the copy to the caller's buffers is made
    // inside the lambda, while the store's lock is held.
    return ReadRegistry([&](const RegTree& tree) -> LONG {
        const RegKey* target = Walk(tree, key);
        if (!target)
            return ERROR_KEY_DELETED;
        const RegValue* value = target->Value(name);
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        return CopyData(*value, lpType, lpData, lpcbData);
    });
}

LONG RegDeleteKey(HKEY hKey, LPCWSTR lpSubKey)
{
    OpenKey key;
    if (LONG rc = Resolve(hKey, lpSubKey, key))
        return rc;
    // A root cannot be deleted. This also guarantees the last element that the parent path below
    // leaves out. With an empty subKey, a handle below a root names its own key for deletion.
    if (key.path.empty())
        return ERROR_INVALID_PARAMETER;
    return ModifyRegistry([&](RegTree& tree, bool& changed) -> LONG {
        OpenKey parentKey { key.root, { key.path.begin(), key.path.end() - 1 } };
        RegKey* parent = Walk(tree, parentKey);
        // Removing the child destroys its whole subtree. Handles to those keys stay in the table
        // until closed.
        if (!parent || !parent->RemoveChild(key.path.back()))
            return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY hKey, LPCWSTR lpValueName)
{
    OpenKey key;
    if (!Keys().Find(hKey, key))
        return ERROR_INVALID_HANDLE;
    std::u16string name = NameOf(lpValueName);
    return ModifyRegistry([&](RegTree& tree, bool& changed) -> LONG {
        RegKey* target = Walk(tree, key);
        if (!target)
            return ERROR_KEY_DELETED;
        if (!target->RemoveValue(name))
            return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                  LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    OpenKey key;
    if (!Keys().Find(hKey, key))
        return ERROR_INVALID_HANDLE;
    return ReadRegistry([&](const RegTree& tree) -> LONG {
        const RegKey* target = Walk(tree, key);
        if (!target)
            return ERROR_KEY_DELETED;
        if (dwIndex >= target->subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        auto it = target->subkeys.begin();
        // Indexes are positions in the current map, so deleting a subkey moves the later ones down
        // by one; a caller that deletes while enumerating must ask for the same index again.
        std::advance(it, dwIndex);
        // Returns the stored spelling, not the folded map key. On failure the class and time
        // outputs below are left untouched.
        if (LONG rc = CopyName(it->second->name, lpName, lpcchName))
            return rc;
        if (lpClass && lpcchClass && *lpcchClass > 0)
            lpClass[0] = 0;
        if (lpcchClass)
            *lpcchClass = 0;
        if (lpftLastWriteTime)
            *lpftLastWriteTime = FILETIME {};
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    OpenKey key;
    if (!Keys().Find(hKey, key))
        return ERROR_INVALID_HANDLE;
    return ReadRegistry([&](const RegTree& tree) -> LONG {
        const RegKey* target = Walk(tree, key);
        if (!target)
            return ERROR_KEY_DELETED;
        if (dwIndex >= target->values.size())
            return ERROR_NO_MORE_ITEMS;
        auto it = target->values.begin();
        std::advance(it, dwIndex);
        if (LONG rc = CopyName(it->second.name, lpValueName, lpcchValueName))
            return rc;
        // The name has been copied by now, so if the data does not fit, *lpcchValueName already
        // holds a length. A retry must set the capacity again: after "Flags" it is 5, which is too
        // small for the same name.
        return CopyData(it->second, lpType, lpData, lpcbData);
    });
}

LONG RegQueryInfoKey(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                     LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                     LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                     PFILETIME lpftLastWriteTime)
{
    OpenKey key;
    if (!Keys().Find(hKey, key))
        return ERROR_INVALID_HANDLE;
    return ReadRegistry([&](const RegTree& tree) -> LONG {
        const RegKey* target = Walk(tree, key);
        if (!target)
            return ERROR_KEY_DELETED;
        // Name lengths are in characters without the NUL, so a buffer for RegEnumKeyEx needs one
        // more; maxValue is in bytes. A key with no entries reports zeros.
        DWORD maxSubKey = 0, maxValueName = 0, maxValue = 0;
        for (auto& [folded, child] : target->subkeys)
            maxSubKey = std::max(maxSubKey, DWORD(child->name.size()));
        for (auto& [folded, value] : target->values) {
            maxValueName = std::max(maxValueName, DWORD(value.name.size()));
            maxValue = std::max(maxValue, DWORD(value.data.size()));
        }
        if (lpClass && lpcchClass && *lpcchClass > 0)
            lpClass[0] = 0;
        if (lpcchClass)
            *lpcchClass = 0;
        if (lpcSubKeys)
            *lpcSubKeys = DWORD(target->subkeys.size());
        if (lpcbMaxSubKeyLen)
            *lpcbMaxSubKeyLen = maxSubKey;
        if (lpcbMaxClassLen)
            *lpcbMaxClassLen = 0;
        if (lpcValues)
            *lpcValues = DWORD(target->values.size());
        if (lpcbMaxValueNameLen)
            *lpcbMaxValueNameLen = maxValueName;
        if (lpcbMaxValueLen)
            *lpcbMaxValueLen = maxValue;
        if (lpcbSecurityDescriptor)
            *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime)
            *lpftLastWriteTime = FILETIME {};
        return ERROR_SUCCESS;
    });
}

CE_END_DECLS

namespace ce {

std::u16string RegistryDefaultText(HKEY root, const std::u16string& sub)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD type = 0;
    DWORD size = 0;
    std::u16string text;
    // The first query fetches type and size only. For "Apartment" the size is 20 bytes, so the
    // text is resized to 10 characters and the trimming below leaves 9.
    if (RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ
        && size >= 2) {
        text.resize(size / 2);
        // The store is not locked between the two queries. If the value has grown since, this one
        // fails and the text is cleared.
        if (RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size)
            != ERROR_SUCCESS)
            text.clear();
        // Removes the stored NUL, and also the zeros left from the resize if the value became
        // shorter in between.
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
    }
    RegCloseKey(key);
    return text;
}

std::vector<InprocRegistration> InprocRegistrations()
{
    std::vector<InprocRegistration> out;
    HKEY classes = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        // Set anew for each key because RegEnumKeyEx overwrites it with the name's length. Key
        // names have at most 255 characters, so 256 leaves room for the NUL.
        DWORD length = 256;
        if (RegEnumKeyEx(classes, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::u16string clsid(name, length);
        std::u16string library = RegistryDefaultText(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InprocServer32");
        // A class without an in-process library is skipped, while a missing ProgID just leaves
        // that field empty.
        if (library.empty())
            continue;
        out.push_back(InprocRegistration {
            clsid, RegistryDefaultText(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\ProgID"), library });
    }
    RegCloseKey(classes);
    return out;
}

} // namespace ce
