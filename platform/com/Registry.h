// The registry inside the platform: where its file is and the group of
// changes applied as one. The C calls (RegCreateKeyEx, ...) are declared in
// the public COM header.
#pragma once

#include "ceplatform/com.h"
#include "kernel/Kernel.h"

#include <string>
#include <vector>

namespace ce {

// The file the registry lives in (after the environment was read).
CEAPI std::string RegistryFilePath();
// Why a library may not be registered or loaded: "" when it passes the rule
// activation loads by (the file, its folder and every folder from / down,
// and every link on the way, belong to this user or root and no one else may
// write them; a sticky folder of root's is allowed above the library's own),
// else a sentence naming the file, folder or link, its owner or its mode.
CEAPI std::string LibraryTrustProblem(const std::string& path);
// Checks `path` by that rule and loads the very file that was checked
// (through its open descriptor, as activation does), so that nothing can be
// swapped in between. Without a module, `refused` says whether the rule
// refused the file and `problem` says why it was refused or not loaded.
struct TrustedLoad {
    HMODULE module = nullptr;
    bool refused = false;
    std::string problem;
};
CEAPI TrustedLoad LoadTrustedLibrary(const std::string& path);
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

// The default (unnamed) REG_SZ value of root\sub, without its NUL; "" when
// the key or the value is missing or is no text.
CEAPI std::u16string RegistryDefaultText(HKEY root, const std::u16string& sub);

// A class registered with an in-process server: HKCR\CLSID\{clsid} with an
// InprocServer32 library, and its ProgID ("" when it has none).
struct InprocRegistration {
    std::u16string clsid;
    std::u16string progId;
    std::u16string library;
};
// Every such class, in the registry's order.
CEAPI std::vector<InprocRegistration> InprocRegistrations();

} // namespace ce
