// The registry: keys and values under the predefined roots, kept in one file
// that every process of the user shares.
//
//     HKEY key;
//     RegCreateKeyEx(HKEY_CLASSES_ROOT, u"CLSID\\{...}\\InprocServer32", 0, nullptr, 0,
//                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
//     RegSetValueEx(key, nullptr, 0, REG_SZ, (const BYTE*)path, bytes);
//     RegCloseKey(key);
//
// The file is named by the environment variable CEPLATFORM_REGISTRY, else it
// is $XDG_DATA_HOME/ceplatform/registry (or ~/.local/share/ceplatform/registry).
// Every change takes an exclusive lock on FILE.lock, reads the file again,
// applies the change and replaces the file atomically, so processes that
// register at the same time keep each other's keys. Reads use the copy in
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

} // namespace ce
