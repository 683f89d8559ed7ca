// The registry's tree in memory and the transaction that changes the file.
// Used by the registry API and the registrar; not part of the API.
//
// Thread safety: ReadRegistry and ModifyRegistry serialise on the store's
// lock; ModifyRegistry also holds the file lock across processes. The tree
// handed to a callback must not escape it. A thread that has begun a group
// of changes (BeginRegistryChanges) holds both locks until it commits, and
// its calls see the group's tree.
#pragma once

#include "com/Registry.h"

#include <functional>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ce::comimpl {

struct RegValue {
    std::u16string name;
    DWORD type { REG_NONE };
    std::vector<BYTE> data;
};

// Children and values are keyed by their folded names, so lookups ignore
// case and enumeration order is stable.
struct RegKey {
    RegKey() = default;
    RegKey(RegKey&&) = default;
    RegKey& operator=(RegKey&&) = default;
    // Takes the subtree apart without recursion, however deep it is.
    ~RegKey();

    std::u16string name;
    std::map<std::u16string, std::unique_ptr<RegKey>> subkeys;
    std::map<std::u16string, RegValue> values;

    RegKey* Child(std::u16string_view childName) const;
    RegKey& CreateChild(std::u16string_view childName, bool* created = nullptr);
    bool RemoveChild(std::u16string_view childName);
    const RegValue* Value(std::u16string_view valueName) const;
    void SetValue(std::u16string_view valueName, DWORD type, std::vector<BYTE> data);
    bool RemoveValue(std::u16string_view valueName);
    std::unique_ptr<RegKey> Clone() const;
};

constexpr int kRootCount = 4;
// Levels of keys below a root, as on the device: a deeper key cannot be made
// and a file holding one is damaged.
constexpr size_t kMaxKeyDepth = 512;

struct RegTree {
    RegKey roots[kRootCount];
    RegTree Clone() const;
};

// 0..3 for the predefined roots, -1 for anything else.
int RootIndex(HKEY key);
// Splits "a\b\c" into its parts; false for empty parts or names over 255
// characters. An empty or null path gives no parts.
bool SplitKeyPath(const char16_t* path, std::vector<std::u16string>& parts);

// Why a file or folder that decides what the platform runs cannot be
// trusted: "" when it belongs to this user or root and no one else may write
// it, else a sentence naming the owner or the mode.
std::string TrustProblem(const struct stat& st);

// Runs fn on the current tree (re-read when the file changed).
LONG ReadRegistry(const std::function<LONG(const RegTree&)>& fn);
// Runs fn on a copy of the tree freshly read under the file lock. When fn
// answers ERROR_SUCCESS and sets `changed`, the copy is written back
// atomically and becomes the current tree; otherwise nothing changes.
// Inside a group of changes fn works on the group's tree itself (copied once
// when the group began), so a fn that fails must leave the tree as it was.
LONG ModifyRegistry(const std::function<LONG(RegTree&, bool& changed)>& fn);

} // namespace ce::comimpl
