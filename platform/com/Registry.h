// The registry: keys and values under the predefined roots, kept in one file
// that every process of the user shares.
//
//     HKEY key;
//     RegCreateKeyEx(HKEY_CLASSES_ROOT, u"CLSID\\{...}\\InprocServer32", 0, nullptr, 0,
//                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
//     RegSetValueEx(key, nullptr, 0, REG_SZ, (const BYTE*)path, bytes);
//     RegCloseKey(key);
//
// The file is named by the environment variable CEPLATFORM_REGISTRY, else by
// the program (SetDefaultRegistryFile), else it is
// $XDG_DATA_HOME/ceplatform/registry (or ~/.local/share/ceplatform/registry,
// or with no home $XDG_RUNTIME_DIR/ceplatform/registry; with none of them
// there is no registry). A path that is a symbolic link is resolved once and
// the file it names is the one read and replaced.
//
// The registry decides which libraries run, so the file and its folder must
// belong to the user or to root and be writable by no one else (group or
// others); otherwise every call answers ERROR_ACCESS_DENIED and a message
// saying why goes to stderr once. Activation loads a library the registry
// names only under the same rule.
//
// Every change takes an exclusive lock on FILE.lock (never through a link),
// reads the file again, applies the change and replaces the file atomically
// (a new file made beside it, flushed, renamed over it), so processes that
// register at the same time keep each other's keys. Keys nest at most 512
// levels below their root; a file holding a deeper one is damaged. Reads use the copy in
// memory while the file is unchanged. A file that fails to load is never
// overwritten by a worse one: the last good copy (FILE.bak) is used and a
// message goes to stderr once; when no good copy exists the calls answer
// ERROR_REGISTRY_CORRUPT.
//
// Key names compare without regard to case; RegDeleteKey removes the key with
// all its subkeys, as the device platform does. Open keys are small integers
// from the registry's own table; a key deleted while open answers
// ERROR_KEY_DELETED.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include "com/ComTypes.h"
#include "kernel/Kernel.h"

#include <string>

typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)

#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223
#endif

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

CE_BEGIN_DECLS

CEAPI LONG RegCreateKeyEx(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                          REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                          LPDWORD lpdwDisposition);
CEAPI LONG RegOpenKeyEx(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
CEAPI LONG RegCloseKey(HKEY hKey);
CEAPI LONG RegFlushKey(HKEY hKey);
CEAPI LONG RegSetValueEx(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                         DWORD cbData);
CEAPI LONG RegQueryValueEx(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                           LPDWORD lpcbData);
CEAPI LONG RegDeleteKey(HKEY hKey, LPCWSTR lpSubKey);
CEAPI LONG RegDeleteValue(HKEY hKey, LPCWSTR lpValueName);
CEAPI LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                        LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
CEAPI LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                        LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
CEAPI LONG RegQueryInfoKey(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                           LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                           LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                           LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

CE_END_DECLS

#define RegCreateKeyExW RegCreateKeyEx
#define RegOpenKeyExW RegOpenKeyEx
#define RegSetValueExW RegSetValueEx
#define RegQueryValueExW RegQueryValueEx
#define RegDeleteKeyW RegDeleteKey
#define RegDeleteValueW RegDeleteValue
#define RegEnumKeyExW RegEnumKeyEx
#define RegEnumValueW RegEnumValue
#define RegQueryInfoKeyW RegQueryInfoKey

namespace ce {

// The file the registry lives in (after the environment was read).
CEAPI std::string RegistryFilePath();
// Forgets the copy in memory and reads the environment and the file again on
// next use. For tests that switch files or change the file behind our back.
CEAPI void ReloadRegistry();
// Empties the registry (the file is rewritten empty; the backup removed).
CEAPI LONG ResetRegistry();
// ERROR_SUCCESS when the file last loaded cleanly; ERROR_REGISTRY_CORRUPT
// when it was damaged (whether or not the backup could stand in).
CEAPI LONG RegistryLoadStatus();
// True when a damaged file was replaced by its backup on the last load.
CEAPI bool RegistryRecoveredFromBackup();
// The file to use when CEPLATFORM_REGISTRY is unset (a program that keeps
// its own registry, such as one per installation); "" for the per-user
// default. Takes effect on the next use or ReloadRegistry.
CEAPI void SetDefaultRegistryFile(const std::string& path);

// A group of changes written to the file once: from Begin to Commit the
// calling thread's changes go to a copy held under the file lock (other
// threads and processes wait), and Commit writes them in one replacement of
// the file. Cancel drops them. Groups nest; the outermost Commit writes.
// Begin answers what a change would (ERROR_REGISTRY_CORRUPT,
// ERROR_ACCESS_DENIED, ERROR_CANTWRITE) and then no group is open.
CEAPI LONG BeginRegistryChanges();
CEAPI LONG CommitRegistryChanges();
CEAPI void CancelRegistryChanges();

// Begins a group and cancels it on scope exit unless committed.
class RegistryChanges {
public:
    RegistryChanges() : m_status(BeginRegistryChanges()) {}
    ~RegistryChanges()
    {
        if (m_status == ERROR_SUCCESS && !m_done)
            CancelRegistryChanges();
    }
    RegistryChanges(const RegistryChanges&) = delete;
    RegistryChanges& operator=(const RegistryChanges&) = delete;
    LONG Status() const { return m_status; }
    LONG Commit()
    {
        if (m_status != ERROR_SUCCESS || m_done)
            return m_status;
        m_done = true;
        return CommitRegistryChanges();
    }

private:
    LONG m_status;
    bool m_done { false };
};

} // namespace ce
