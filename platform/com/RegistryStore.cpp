// The registry file, its lock and its backup.
//
// File format (ASCII text, one record a line):
//
//     CEREG 2
//     K HKCR
//     C 1 CLSID
//     C 2 {00000000-0000-0000-0000-000000000001}
//     V @ 1 s:My%0020class
//     V ThreadingModel 1 s:Apartment
//     V Flags 4 x:0a000000
//     END 6 9ae16a3b2f90e1ad
//
// "K" names a root (HKCR, HKCU, HKLM, HKU); "C LEVEL NAME" a key LEVEL levels
// below it, the child of the key last named one level up, so each key's line
// holds its own name only and a file grows with the tree, not with its depth
// squared. Files of the first version name each key by its root and whole
// path ("K HKCR\CLSID\{...}") and are still read. The "V" lines after a key
// are that key's values: name ("@" for the default value),
// type number, and data either as "s:" text (REG_SZ and REG_EXPAND_SZ data
// ending in a single NUL, which is implied) or as "x:" hex bytes. In names and
// texts every character outside '!'..'~', and each of '%', '@', '\', is written
// as %XXXX (its UTF-16 code unit in hex). The last line counts the records
// before it and carries the FNV-1a 64-bit hash of every byte before it; a file
// without a matching last line is damaged (torn or edited) and is not used.
// So is a file holding a name that no call could pass: a key name must be 1
// to 255 characters without '\' or NUL, a value name must hold no NUL. Such a
// file can only come from editing or damage, so it takes the same path as
// any other bad record (the backup stands in) rather than losing those keys;
// so does a key more than 512 levels below its root.
//
// Every change is written to FILE through a new file made beside it (mkstemp:
// never a name someone else made), flushed, renamed over FILE, and the folder
// flushed: one rename and one flush of the file and of its folder per change.
// The same text then goes to FILE.bak the same way without the flushes: FILE
// is the durable copy, the backup stands in when FILE is found damaged. A
// damaged FILE is set aside as FILE.damaged when the next change replaces it.
#include "com/RegistryStore.h"

#include "com/ComUtil.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ce::comimpl {

namespace {
// ReadWholeFile's answer for something other than a regular file.
constexpr int EFTYPE_NOT_REGULAR = -1;
} // namespace

// ---------------------------------------------------------------------------
// The tree.

RegKey* RegKey::Child(std::u16string_view childName) const
{
    auto it = subkeys.find(Fold(childName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

RegKey& RegKey::CreateChild(std::u16string_view childName, bool* created)
{
    auto& slot = subkeys[Fold(childName)];
    if (created)
        *created = !slot;
    if (!slot) {
        slot = std::make_unique<RegKey>();
        slot->name = std::u16string(childName);
    }
    return *slot;
}

bool RegKey::RemoveChild(std::u16string_view childName)
{
    return subkeys.erase(Fold(childName)) > 0;
}

const RegValue* RegKey::Value(std::u16string_view valueName) const
{
    auto it = values.find(Fold(valueName));
    return it == values.end() ? nullptr : &it->second;
}

void RegKey::SetValue(std::u16string_view valueName, DWORD type, std::vector<BYTE> data)
{
    auto& value = values[Fold(valueName)];
    value.name = std::u16string(valueName);
    value.type = type;
    value.data = std::move(data);
}

bool RegKey::RemoveValue(std::u16string_view valueName)
{
    return values.erase(Fold(valueName)) > 0;
}

RegKey::~RegKey()
{
    // Children are detached onto a list of our own before they go, so no
    // destructor below this one has anything under it.
    std::vector<std::unique_ptr<RegKey>> pending;
    for (auto& [folded, child] : subkeys)
        pending.push_back(std::move(child));
    subkeys.clear();
    while (!pending.empty()) {
        std::unique_ptr<RegKey> key = std::move(pending.back());
        pending.pop_back();
        for (auto& [folded, child] : key->subkeys)
            pending.push_back(std::move(child));
        key->subkeys.clear();
    }
}

namespace {

// Copies the subtrees of `from` into `to` (which has none), iteratively.
void CopyChildren(const RegKey& from, RegKey& to)
{
    std::vector<std::pair<const RegKey*, RegKey*>> pending { { &from, &to } };
    while (!pending.empty()) {
        auto [source, target] = pending.back();
        pending.pop_back();
        for (auto& [folded, child] : source->subkeys) {
            auto copy = std::make_unique<RegKey>();
            copy->name = child->name;
            copy->values = child->values;
            pending.emplace_back(child.get(), copy.get());
            target->subkeys.emplace(folded, std::move(copy));
        }
    }
}

} // namespace

std::unique_ptr<RegKey> RegKey::Clone() const
{
    auto copy = std::make_unique<RegKey>();
    copy->name = name;
    copy->values = values;
    CopyChildren(*this, *copy);
    return copy;
}

RegTree RegTree::Clone() const
{
    RegTree copy;
    for (int i = 0; i < kRootCount; ++i) {
        copy.roots[i].name = roots[i].name;
        copy.roots[i].values = roots[i].values;
        CopyChildren(roots[i], copy.roots[i]);
    }
    return copy;
}

int RootIndex(HKEY key)
{
    auto v = reinterpret_cast<ULONG_PTR>(key);
    if (v >= 0x80000000u && v <= 0x80000003u)
        return int(v - 0x80000000u);
    return -1;
}

bool SplitKeyPath(const char16_t* path, std::vector<std::u16string>& parts)
{
    parts.clear();
    if (!path || !*path)
        return true;
    std::u16string current;
    for (const char16_t* p = path;; ++p) {
        if (*p == u'\\' || *p == 0) {
            if (current.empty()) {
                // A single trailing backslash is tolerated; anything else empty is not.
                if (*p == 0 && !parts.empty())
                    return true;
                return false;
            }
            if (current.size() > 255)
                return false;
            parts.push_back(std::move(current));
            current.clear();
            if (*p == 0)
                return true;
            continue;
        }
        current += *p;
    }
}

// ---------------------------------------------------------------------------
// Text form.

namespace {

const char* const kRootNames[kRootCount] = { "HKCR", "HKCU", "HKLM", "HKU" };
const char kHeader[] = "CEREG 2";
const char kFirstHeader[] = "CEREG 1";

uint64_t Fnv1a(const char* data, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void AppendEscaped(std::string& out, std::u16string_view text)
{
    static const char digits[] = "0123456789abcdef";
    for (char16_t c : text) {
        if (c > u' ' && c <= u'~' && c != u'%' && c != u'@' && c != u'\\') {
            out += char(c);
            continue;
        }
        out += '%';
        out += digits[(c >> 12) & 15];
        out += digits[(c >> 8) & 15];
        out += digits[(c >> 4) & 15];
        out += digits[c & 15];
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Unescape(std::string_view in, std::u16string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 4 >= in.size())
                return false;
            unsigned v = 0;
            for (int k = 1; k <= 4; ++k) {
                int d = HexDigit(in[i + k]);
                if (d < 0)
                    return false;
                v = (v << 4) | unsigned(d);
            }
            out += char16_t(v);
            i += 4;
            continue;
        }
        if (c <= ' ' || c > '~' || c == '@' || c == '\\')
            return false;
        out += char16_t(c);
    }
    return true;
}

// Names the API can reach: its callers pass NUL-ended texts and key paths
// split at '\' into parts of at most 255 characters.
bool IsReachableKeyName(std::u16string_view name)
{
    return !name.empty() && name.size() <= 255 && name.find_first_of(std::u16string_view(u"\\\0", 2)) == name.npos;
}

bool IsReachableValueName(std::u16string_view name)
{
    return name.find(u'\0') == name.npos;
}

bool IsPlainString(const RegValue& value)
{
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ)
        return false;
    if (value.data.size() < 2 || value.data.size() % 2)
        return false;
    size_t chars = value.data.size() / 2;
    for (size_t i = 0; i < chars; ++i) {
        char16_t c = char16_t(value.data[2 * i] | (value.data[2 * i + 1] << 8));
        if ((c == 0) != (i + 1 == chars))
            return false;
    }
    return true;
}

void WriteValues(std::string& out, size_t& records, const RegKey& key)
{
    for (auto& [folded, value] : key.values) {
        out += "V ";
        if (value.name.empty())
            out += '@';
        else
            AppendEscaped(out, value.name);
        out += ' ';
        out += std::to_string(value.type);
        if (IsPlainString(value)) {
            std::u16string text;
            for (size_t i = 0; i + 2 < value.data.size(); i += 2)
                text += char16_t(value.data[i] | (value.data[i + 1] << 8));
            out += " s:";
            AppendEscaped(out, text);
        } else {
            static const char digits[] = "0123456789abcdef";
            out += " x:";
            for (BYTE b : value.data) {
                out += digits[b >> 4];
                out += digits[b & 15];
            }
        }
        out += '\n';
        ++records;
    }
}

// One root and everything under it, depth first, with a stack of our own.
void WriteRoot(std::string& out, size_t& records, const RegKey& root, const char* rootName)
{
    out += "K ";
    out += rootName;
    out += '\n';
    ++records;
    WriteValues(out, records, root);
    using Position = std::map<std::u16string, std::unique_ptr<RegKey>>::const_iterator;
    std::vector<std::pair<const RegKey*, Position>> stack { { &root, root.subkeys.begin() } };
    while (!stack.empty()) {
        auto& [key, next] = stack.back();
        if (next == key->subkeys.end()) {
            stack.pop_back();
            continue;
        }
        const RegKey* child = next->second.get();
        ++next;
        out += "C ";
        out += std::to_string(stack.size());
        out += ' ';
        AppendEscaped(out, child->name);
        out += '\n';
        ++records;
        WriteValues(out, records, *child);
        stack.emplace_back(child, child->subkeys.begin());
    }
}

std::string Serialize(const RegTree& tree)
{
    std::string out = kHeader;
    out += '\n';
    size_t records = 0;
    for (int i = 0; i < kRootCount; ++i) {
        if (tree.roots[i].subkeys.empty() && tree.roots[i].values.empty())
            continue;
        WriteRoot(out, records, tree.roots[i], kRootNames[i]);
    }
    char trailer[64];
    std::snprintf(trailer, sizeof trailer, "END %zu %016llx\n", records,
                  static_cast<unsigned long long>(Fnv1a(out.data(), out.size())));
    out += trailer;
    return out;
}

bool Parse(const std::string& text, RegTree& tree, std::string& why)
{
    tree = RegTree();
    size_t pos = 0;
    size_t lineNo = 0;
    size_t records = 0;
    RegKey* current = nullptr;
    // The keys from the root down to the one named last (for "C" records).
    std::vector<RegKey*> path;
    bool sawHeader = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            why = "the last line is incomplete";
            return false;
        }
        std::string_view line(text.data() + pos, end - pos);
        size_t lineStart = pos;
        pos = end + 1;
        ++lineNo;
        auto fail = [&](const char* reason) {
            why = std::string(reason) + " on line " + std::to_string(lineNo);
            return false;
        };
        if (!sawHeader) {
            if (line != kHeader && line != kFirstHeader)
                return fail("unknown header");
            sawHeader = true;
            continue;
        }
        if (line.starts_with("END ")) {
            unsigned long long count = 0, hash = 0;
            char tail = 0;
            std::string copy(line);
            if (std::sscanf(copy.c_str(), "END %llu %llx%c", &count, &hash, &tail) != 2)
                return fail("bad end line");
            if (count != records)
                return fail("record count differs");
            if (hash != Fnv1a(text.data(), lineStart))
                return fail("checksum differs");
            if (pos != text.size())
                return fail("data after the end line");
            return true;
        }
        if (line.starts_with("K ")) {
            std::string_view keyPath = line.substr(2);
            size_t sep = keyPath.find('\\');
            std::string_view rootName = keyPath.substr(0, sep);
            int root = -1;
            for (int i = 0; i < kRootCount; ++i) {
                if (rootName == kRootNames[i])
                    root = i;
            }
            if (root < 0)
                return fail("unknown root");
            current = &tree.roots[root];
            path.assign(1, current);
            while (sep != std::string_view::npos) {
                keyPath = keyPath.substr(sep + 1);
                sep = keyPath.find('\\');
                std::u16string name;
                if (!Unescape(keyPath.substr(0, sep), name) || !IsReachableKeyName(name))
                    return fail("bad key name");
                if (path.size() > kMaxKeyDepth)
                    return fail("key nested too deep");
                current = &current->CreateChild(name);
                path.push_back(current);
            }
            ++records;
            continue;
        }
        if (line.starts_with("C ")) {
            std::string_view rest = line.substr(2);
            size_t space = rest.find(' ');
            if (space == std::string_view::npos || space == 0 || space > 4
                || rest.substr(0, space).find_first_not_of("0123456789") != std::string_view::npos)
                return fail("bad key line");
            size_t level = 0;
            for (char c : rest.substr(0, space))
                level = level * 10 + size_t(c - '0');
            if (level > kMaxKeyDepth)
                return fail("key nested too deep");
            if (level == 0 || level > path.size())
                return fail("key without its parent");
            std::u16string name;
            if (!Unescape(rest.substr(space + 1), name) || !IsReachableKeyName(name))
                return fail("bad key name");
            path.resize(level);
            current = &path.back()->CreateChild(name);
            path.push_back(current);
            ++records;
            continue;
        }
        if (line.starts_with("V ")) {
            if (!current)
                return fail("value before any key");
            std::string_view rest = line.substr(2);
            size_t s1 = rest.find(' ');
            if (s1 == std::string_view::npos)
                return fail("bad value line");
            size_t s2 = rest.find(' ', s1 + 1);
            if (s2 == std::string_view::npos)
                return fail("bad value line");
            std::string_view nameText = rest.substr(0, s1);
            std::string typeText(rest.substr(s1 + 1, s2 - s1 - 1));
            std::string_view dataText = rest.substr(s2 + 1);
            std::u16string name;
            if (nameText != "@" && (!Unescape(nameText, name) || name.empty() || !IsReachableValueName(name)))
                return fail("bad value name");
            if (typeText.empty() || typeText.size() > 10 || typeText.find_first_not_of("0123456789") != std::string::npos)
                return fail("bad value type");
            unsigned long long type = std::strtoull(typeText.c_str(), nullptr, 10);
            if (type > 0xFFFFFFFFull)
                return fail("bad value type");
            std::vector<BYTE> data;
            if (dataText.starts_with("s:")) {
                std::u16string chars;
                if (!Unescape(dataText.substr(2), chars))
                    return fail("bad text value");
                for (char16_t c : chars) {
                    data.push_back(BYTE(c & 0xFF));
                    data.push_back(BYTE(c >> 8));
                }
                data.push_back(0);
                data.push_back(0);
            } else if (dataText.starts_with("x:")) {
                std::string_view hex = dataText.substr(2);
                if (hex.size() % 2)
                    return fail("bad hex value");
                for (size_t i = 0; i < hex.size(); i += 2) {
                    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
                    if (hi < 0 || lo < 0)
                        return fail("bad hex value");
                    data.push_back(BYTE(hi * 16 + lo));
                }
            } else {
                return fail("bad value data");
            }
            if (current->Value(name))
                return fail("value given twice");
            current->SetValue(name, DWORD(type), std::move(data));
            ++records;
            continue;
        }
        return fail("unknown record");
    }
    why = sawHeader ? "the end line is missing" : "the file is empty";
    return false;
}

// ---------------------------------------------------------------------------
// Files.

struct FileId {
    bool exists { false };
    dev_t dev { 0 };
    ino_t ino { 0 };
    off_t size { 0 };
    long mtimeSec { 0 };
    long mtimeNsec { 0 };
    bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& st)
{
    FileId id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeSec = st.st_mtim.tv_sec;
    id.mtimeNsec = st.st_mtim.tv_nsec;
    return id;
}

// 0 on success, ENOENT when missing, another errno otherwise. The file is
// opened without following a link; one that is not a regular file, or that
// fails the trust rule (`trust` says why), is not read.
int ReadWholeFile(const std::string& path, std::string& text, FileId& id, std::string* trust = nullptr)
{
    text.clear();
    id = FileId();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ELOOP ? EMLINK : errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return EFTYPE_NOT_REGULAR;
    }
    if (std::string problem = TrustProblem(st); !problem.empty()) {
        if (trust)
            *trust = problem;
        ::close(fd);
        return EACCES;
    }
    id = IdOf(st);
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return 0;
}

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Makes the missing folders of `dir`, outermost first, for this user only.
void MakeDirectories(const std::string& dir)
{
    std::vector<std::string> missing;
    std::string current = dir;
    struct stat st;
    while (!current.empty() && current != "/" && current != "." && ::stat(current.c_str(), &st) != 0) {
        missing.push_back(current);
        current = DirectoryOf(current);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        ::mkdir(it->c_str(), 0700);
}

// Writes `text` to a new file beside `path` (mkstemp: never a name someone
// else made), optionally flushes it, renames it over `path` and flushes the
// folder. Readers see either the old or the new file, whole. The new file
// keeps the old one's permissions (without write access for others), else
// rw-r--r--.
bool WriteReplacing(const std::string& path, const std::string& text, FileId* id, bool flush)
{
    std::string pattern = path + ".tmp.XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string& temp = pattern;
    mode_t mode = 0644;
    struct stat old;
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 0755;
    bool ok = ::fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    if (ok && flush && ::fsync(fd) != 0)
        ok = false;
    struct stat st;
    if (ok && id) {
        if (::fstat(fd, &st) == 0)
            *id = IdOf(st);
        else
            ok = false;
    }
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    if (flush) {
        int dirFd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }
    return true;
}

std::string& ProgramDefault()
{
    static std::string* path = new std::string();
    return *path;
}

// The registry file by the rules of Registry.h, or "" with `why` set.
std::string DefaultPath(std::string& why)
{
    if (const char* env = std::getenv("CEPLATFORM_REGISTRY"); env && *env)
        return env;
    if (!ProgramDefault().empty())
        return ProgramDefault();
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        base = runtime;
    if (base.empty()) {
        why = "no registry file: neither CEPLATFORM_REGISTRY, XDG_DATA_HOME, HOME nor XDG_RUNTIME_DIR is set";
        return {};
    }
    return base + "/ceplatform/registry";
}

// Follows `path` while it is a symbolic link (the file it finally names may
// not exist yet); "" with `why` set for a loop.
std::string FollowLinks(std::string path, std::string& why)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            if (hops == 0)
                return path;
            // Canonical once the target exists; its folder otherwise.
            if (char* real = ::realpath(path.c_str(), nullptr)) {
                path = real;
                std::free(real);
            }
            return path;
        }
        std::string target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size()) {
            why = "cannot read the symbolic link " + path;
            return {};
        }
        target.resize(size_t(n));
        path = target.starts_with('/') ? target : DirectoryOf(path) + "/" + target;
    }
    why = "too many symbolic links at " + path;
    return {};
}

const char kTrustRule[] = "a registry file and its folder must belong to you or root and be writable by no one else";

} // namespace

std::string TrustProblem(const struct stat& st)
{
    uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0) {
        std::string owner = std::to_string(st.st_uid);
        struct passwd entry;
        struct passwd* found = nullptr;
        char buffer[1024];
        if (::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
            owner = std::string(found->pw_name) + " (" + owner + ")";
        return "belongs to user " + owner;
    }
    bool group = st.st_mode & S_IWGRP, others = st.st_mode & S_IWOTH;
    if (group || others) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return std::string("is writable by ") + (group && others ? "its group and others" : group ? "its group" : "others")
            + " (mode " + mode + ")";
    }
    return {};
}

namespace {

// ---------------------------------------------------------------------------
// The store.

thread_local int t_groupDepth = 0;

class Store {
public:
    std::recursive_mutex m_mutex;
    bool m_pathKnown { false };
    std::string m_path;
    // Why there is no usable path ("" when there is one).
    std::string m_pathProblem;
    bool m_loaded { false };
    FileId m_id;
    RegTree m_tree;
    LONG m_status { ERROR_SUCCESS };
    bool m_fromBackup { false };
    bool m_unusable { false };
    // Why the file or its folder is refused ("" when trusted).
    std::string m_refused;
    FileId m_warnedId;
    std::string m_warnedMessage;
    // The open group of changes (of the thread holding m_mutex).
    int m_groupLockFd { -1 };
    RegTree m_groupTree;
    bool m_groupChanged { false };
    bool m_groupCancelled { false };

    const std::string& Path()
    {
        if (!m_pathKnown) {
            m_pathProblem.clear();
            std::string raw = DefaultPath(m_pathProblem);
            // A link is resolved once: the file it names is the registry.
            m_path = raw.empty() ? raw : FollowLinks(raw, m_pathProblem);
            m_pathKnown = true;
        }
        return m_path;
    }

    void Warn(const std::string& message)
    {
        if (m_warnedMessage == message && m_warnedId == m_id)
            return;
        m_warnedMessage = message;
        m_warnedId = m_id;
        std::fprintf(stderr, "ceplatform: %s\n", message.c_str());
    }

    void Refuse(const std::string& problem)
    {
        m_refused = problem;
        m_tree = RegTree();
        m_loaded = false;
        Warn("refusing the registry file " + (m_path.empty() ? std::string("(none)") : m_path) + ": " + problem
            + (m_pathProblem.empty() ? std::string("; ") + kTrustRule : std::string()));
    }

    // Checks the folder; false (and refused) when it fails the trust rule.
    bool FolderTrusted()
    {
        if (!m_pathProblem.empty()) {
            Refuse(m_pathProblem);
            return false;
        }
        std::string dir = DirectoryOf(m_path);
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0) {
            if (std::string problem = TrustProblem(st); !problem.empty()) {
                Refuse("its folder " + dir + " " + problem);
                return false;
            }
        }
        m_refused.clear();
        return true;
    }

    // Brings the tree up to date with the file; with `force` it is read even
    // when the file looks unchanged.
    void Refresh(bool force)
    {
        const std::string& path = Path();
        // A cheap look first: most calls find the file as it was.
        struct stat st;
        if (!force && m_loaded && m_refused.empty() && ::lstat(path.c_str(), &st) == 0 && IdOf(st) == m_id)
            return;
        if (!FolderTrusted())
            return;
        std::string text;
        FileId id;
        std::string trust;
        int err = ReadWholeFile(path, text, id, &trust);
        if (!trust.empty()) {
            Refuse("it " + trust);
            return;
        }
        if (err == EMLINK) {
            Refuse("it was replaced by a symbolic link after the path was resolved");
            return;
        }
        // A missing file is an empty registry (the first run, or after removal).
        if (err == ENOENT) {
            if (m_loaded && !m_id.exists && !force)
                return;
            m_tree = RegTree();
            m_id = FileId();
            m_status = ERROR_SUCCESS;
            m_fromBackup = false;
            m_unusable = false;
            m_loaded = true;
            return;
        }
        if (!force && m_loaded && id == m_id)
            return;
        m_id = id;
        m_loaded = true;
        std::string why;
        RegTree tree;
        if (err == 0 && Parse(text, tree, why)) {
            m_tree = std::move(tree);
            m_status = ERROR_SUCCESS;
            m_fromBackup = false;
            m_unusable = false;
            return;
        }
        if (err == EFTYPE_NOT_REGULAR)
            why = "not a regular file";
        else if (err != 0)
            why = std::strerror(err);
        m_status = ERROR_REGISTRY_CORRUPT;
        std::string backupText;
        FileId backupId;
        std::string backupWhy;
        if (ReadWholeFile(path + ".bak", backupText, backupId) == 0 && Parse(backupText, tree, backupWhy)) {
            m_tree = std::move(tree);
            m_fromBackup = true;
            m_unusable = false;
            Warn("registry file " + path + " is damaged (" + why + "); using its backup " + path + ".bak");
            return;
        }
        m_tree = RegTree();
        m_fromBackup = false;
        m_unusable = true;
        Warn("registry file " + path + " is damaged (" + why +
             ") and has no usable backup; the registry is unavailable until the file is repaired or removed");
    }

    // The answer of a call made now, from the state Refresh left.
    LONG Usable() const
    {
        if (!m_refused.empty())
            return ERROR_ACCESS_DENIED;
        if (m_unusable)
            return ERROR_REGISTRY_CORRUPT;
        return ERROR_SUCCESS;
    }

    // Takes the lock file (made if missing, never through a link).
    LONG LockFile(int& lockFd)
    {
        lockFd = -1;
        const std::string& path = Path();
        if (!m_pathProblem.empty()) {
            Refuse(m_pathProblem);
            return ERROR_ACCESS_DENIED;
        }
        MakeDirectories(DirectoryOf(path));
        if (!FolderTrusted())
            return ERROR_ACCESS_DENIED;
        std::string lockPath = path + ".lock";
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            if (errno == ELOOP) {
                Refuse("its lock file " + lockPath + " is a symbolic link");
                return ERROR_ACCESS_DENIED;
            }
            return ERROR_CANTWRITE;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return ERROR_CANTWRITE;
        }
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd);
                return ERROR_CANTWRITE;
            }
        }
        lockFd = fd;
        return ERROR_SUCCESS;
    }

    static void UnlockFile(int lockFd)
    {
        if (lockFd < 0)
            return;
        ::flock(lockFd, LOCK_UN);
        ::close(lockFd);
    }

    LONG Modify(const std::function<LONG(RegTree&, bool&)>& fn)
    {
        if (t_groupDepth > 0) {
            // Inside a group: the change goes straight into the group's own
            // copy (made once, when the group began); the file waits. A
            // change that fails leaves the tree as it found it (see
            // ModifyRegistry), so nothing needs undoing; one that throws may
            // have done part of its work, so the group is cancelled.
            bool changed = false;
            LONG result;
            try {
                result = fn(m_groupTree, changed);
            } catch (...) {
                m_groupCancelled = true;
                throw;
            }
            if (result == ERROR_SUCCESS && changed)
                m_groupChanged = true;
            return result;
        }
        int lockFd = -1;
        if (LONG rc = LockFile(lockFd))
            return rc;
        LONG result = ModifyLocked(fn);
        UnlockFile(lockFd);
        return result;
    }

    LONG Begin()
    {
        m_mutex.lock();
        if (t_groupDepth > 0) {
            ++t_groupDepth;
            return ERROR_SUCCESS;
        }
        int lockFd = -1;
        LONG rc = LockFile(lockFd);
        if (rc == ERROR_SUCCESS) {
            Refresh(true);
            rc = Usable();
            if (rc != ERROR_SUCCESS)
                UnlockFile(lockFd);
        }
        if (rc != ERROR_SUCCESS) {
            m_mutex.unlock();
            return rc;
        }
        m_groupLockFd = lockFd;
        m_groupTree = m_tree.Clone();
        m_groupChanged = false;
        m_groupCancelled = false;
        t_groupDepth = 1;
        return ERROR_SUCCESS;
    }

    // Ends one level of the group (the mutex stays held by the caller's
    // lock count until then); the outermost writes unless cancelled.
    LONG End(bool commit)
    {
        if (t_groupDepth <= 0)
            return ERROR_INVALID_FUNCTION;
        if (!commit)
            m_groupCancelled = true;
        LONG rc = ERROR_SUCCESS;
        if (--t_groupDepth == 0) {
            if (m_groupCancelled)
                rc = commit ? ERROR_CANCELLED : ERROR_SUCCESS;
            else if (m_groupChanged)
                rc = WriteTree(std::move(m_groupTree));
            m_groupTree = RegTree();
            UnlockFile(m_groupLockFd);
            m_groupLockFd = -1;
        }
        m_mutex.unlock();
        return rc;
    }

private:
    LONG ModifyLocked(const std::function<LONG(RegTree&, bool&)>& fn)
    {
        Refresh(true);
        if (LONG rc = Usable())
            return rc;
        RegTree copy = m_tree.Clone();
        bool changed = false;
        LONG result = fn(copy, changed);
        if (result != ERROR_SUCCESS || !changed)
            return result;
        return WriteTree(std::move(copy));
    }

    // Writes `tree` (the file lock held) and makes it the current tree.
    LONG WriteTree(RegTree tree)
    {
        const std::string& path = Path();
        std::string text = Serialize(tree);
        // Never write what could not be read back; this also keeps out any
        // name that no call could reach, whichever caller put it in.
        RegTree check;
        std::string why;
        if (!Parse(text, check, why))
            return ERROR_CANTWRITE;
        if (m_fromBackup) {
            // Keep the damaged file for inspection rather than lose it silently.
            ::rename(path.c_str(), (path + ".damaged").c_str());
        }
        FileId id;
        if (!WriteReplacing(path, text, &id, true))
            return ERROR_CANTWRITE;
        // The backup follows; without it (a full disk) the file still
        // holds the change and the older backup stays a good copy.
        WriteReplacing(path + ".bak", text, nullptr, false);
        m_tree = std::move(tree);
        m_id = id;
        m_status = ERROR_SUCCESS;
        m_fromBackup = false;
        return ERROR_SUCCESS;
    }
};

Store& TheStore()
{
    static Store* store = new Store();
    return *store;
}

} // namespace

LONG ReadRegistry(const std::function<LONG(const RegTree&)>& fn)
{
    Store& store = TheStore();
    std::lock_guard lock(store.m_mutex);
    if (t_groupDepth > 0)
        return fn(store.m_groupTree);
    store.Refresh(false);
    if (LONG rc = store.Usable())
        return rc;
    return fn(store.m_tree);
}

LONG ModifyRegistry(const std::function<LONG(RegTree&, bool&)>& fn)
{
    Store& store = TheStore();
    std::lock_guard lock(store.m_mutex);
    return store.Modify(fn);
}

} // namespace ce::comimpl

namespace ce {

std::string RegistryFilePath()
{
    auto& store = comimpl::TheStore();
    std::lock_guard lock(store.m_mutex);
    return store.Path();
}

void ReloadRegistry()
{
    auto& store = comimpl::TheStore();
    std::lock_guard lock(store.m_mutex);
    store.m_pathKnown = false;
    store.m_loaded = false;
    store.m_refused.clear();
    store.m_warnedMessage.clear();
}

void SetDefaultRegistryFile(const std::string& path)
{
    auto& store = comimpl::TheStore();
    std::lock_guard lock(store.m_mutex);
    comimpl::ProgramDefault() = path;
    store.m_pathKnown = false;
    store.m_loaded = false;
}

LONG ResetRegistry()
{
    auto& store = comimpl::TheStore();
    std::lock_guard lock(store.m_mutex);
    int lockFd = -1;
    if (LONG rc = store.LockFile(lockFd))
        return rc;
    const std::string& path = store.Path();
    comimpl::RegTree empty;
    comimpl::FileId id;
    std::string text = comimpl::Serialize(empty);
    bool ok = comimpl::WriteReplacing(path, text, &id, true);
    ::unlink((path + ".bak").c_str());
    ::unlink((path + ".damaged").c_str());
    store.UnlockFile(lockFd);
    if (!ok)
        return ERROR_CANTWRITE;
    store.m_tree = comimpl::RegTree();
    store.m_id = id;
    store.m_loaded = true;
    store.m_status = ERROR_SUCCESS;
    store.m_fromBackup = false;
    store.m_unusable = false;
    return ERROR_SUCCESS;
}

LONG RegistryLoadStatus()
{
    auto& store = comimpl::TheStore();
    std::lock_guard lock(store.m_mutex);
    store.Refresh(false);
    if (!store.m_refused.empty())
        return ERROR_ACCESS_DENIED;
    return store.m_status;
}

bool RegistryRecoveredFromBackup()
{
    auto& store = comimpl::TheStore();
    std::lock_guard lock(store.m_mutex);
    store.Refresh(false);
    return store.m_fromBackup;
}

LONG BeginRegistryChanges()
{
    return comimpl::TheStore().Begin();
}

LONG CommitRegistryChanges()
{
    return comimpl::TheStore().End(true);
}

void CancelRegistryChanges()
{
    comimpl::TheStore().End(false);
}

} // namespace ce
