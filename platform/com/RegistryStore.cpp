// The registry file, its lock and its backup.
//
// File format (ASCII text, one record a line):
//
//     CEREG 1
//     K HKCR\CLSID\{00000000-0000-0000-0000-000000000001}
//     V @ 1 s:My%0020class
//     V ThreadingModel 1 s:Apartment
//     V Flags 4 x:0a000000
//     END 4 9ae16a3b2f90e1ad
//
// "K" names a key by its root (HKCR, HKCU, HKLM, HKU) and its path; the "V"
// lines after it are that key's values: name ("@" for the default value),
// type number, and data either as "s:" text (REG_SZ and REG_EXPAND_SZ data
// ending in a single NUL, which is implied) or as "x:" hex bytes. In names and
// texts every character outside '!'..'~', and each of '%', '@', '\', is written
// as %XXXX (its UTF-16 code unit in hex). The last line counts the records
// before it and carries the FNV-1a 64-bit hash of every byte before it; a file
// without a matching last line is damaged (torn or edited) and is not used.
// So is a file holding a name that no call could pass: a key name must be 1
// to 255 characters without '\' or NUL, a value name must hold no NUL. Such a
// file can only come from editing or damage, so it takes the same path as
// any other bad record (the backup stands in) rather than losing those keys.
//
// Every change is written to FILE.bak and then to FILE, each through a
// temporary file that is flushed and renamed; a damaged FILE is set aside as
// FILE.damaged when the next change replaces it.
#include "com/RegistryStore.h"

#include "com/ComUtil.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ce::comimpl {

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

std::unique_ptr<RegKey> RegKey::Clone() const
{
    auto copy = std::make_unique<RegKey>();
    copy->name = name;
    copy->values = values;
    for (auto& [folded, child] : subkeys)
        copy->subkeys.emplace(folded, child->Clone());
    return copy;
}

RegTree RegTree::Clone() const
{
    RegTree copy;
    for (int i = 0; i < kRootCount; ++i) {
        auto root = roots[i].Clone();
        copy.roots[i] = std::move(*root);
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
const char kHeader[] = "CEREG 1";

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

void WriteKey(std::string& out, size_t& records, const RegKey& key, const std::string& path)
{
    out += "K ";
    out += path;
    out += '\n';
    ++records;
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
    for (auto& [folded, child] : key.subkeys) {
        std::string childPath = path;
        childPath += '\\';
        AppendEscaped(childPath, child->name);
        WriteKey(out, records, *child, childPath);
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
        WriteKey(out, records, tree.roots[i], kRootNames[i]);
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
            if (line != kHeader)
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
            std::string_view path = line.substr(2);
            size_t sep = path.find('\\');
            std::string_view rootName = path.substr(0, sep);
            int root = -1;
            for (int i = 0; i < kRootCount; ++i) {
                if (rootName == kRootNames[i])
                    root = i;
            }
            if (root < 0)
                return fail("unknown root");
            current = &tree.roots[root];
            while (sep != std::string_view::npos) {
                path = path.substr(sep + 1);
                sep = path.find('\\');
                std::u16string name;
                if (!Unescape(path.substr(0, sep), name) || !IsReachableKeyName(name))
                    return fail("bad key name");
                current = &current->CreateChild(name);
            }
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

// 0 on success, ENOENT when missing, another errno otherwise.
int ReadWholeFile(const std::string& path, std::string& text, FileId& id)
{
    text.clear();
    id = FileId();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return e;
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

void MakeDirectories(const std::string& dir)
{
    if (dir.empty() || dir == "/" || dir == ".")
        return;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        return;
    MakeDirectories(DirectoryOf(dir));
    ::mkdir(dir.c_str(), 0755);
}

// Writes a temporary file beside `path`, flushes it to the disk and renames
// it over `path`, so readers see either the old or the new file, whole.
bool WriteAtomically(const std::string& path, const std::string& text, FileId* id)
{
    static std::atomic<unsigned> counter { 0 };
    std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    if (ok && ::fsync(fd) != 0)
        ok = false;
    struct stat st;
    if (ok && id) {
        if (::fstat(fd, &st) == 0)
            *id = IdOf(st);
        else
            ok = false;
    }
    ::close(fd);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    int dirFd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::string DefaultPath()
{
    if (const char* env = std::getenv("CEPLATFORM_REGISTRY"); env && *env)
        return env;
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        base = "/tmp";
    return base + "/ceplatform/registry";
}

// ---------------------------------------------------------------------------
// The store.

class Store {
public:
    std::mutex m_mutex;
    bool m_pathKnown { false };
    std::string m_path;
    bool m_loaded { false };
    FileId m_id;
    RegTree m_tree;
    LONG m_status { ERROR_SUCCESS };
    bool m_fromBackup { false };
    bool m_unusable { false };
    FileId m_warnedId;
    bool m_warned { false };

    const std::string& Path()
    {
        if (!m_pathKnown) {
            m_path = DefaultPath();
            m_pathKnown = true;
        }
        return m_path;
    }

    void Warn(const std::string& message)
    {
        if (m_warned && m_warnedId == m_id)
            return;
        m_warned = true;
        m_warnedId = m_id;
        std::fprintf(stderr, "ceplatform: %s\n", message.c_str());
    }

    // Brings the tree up to date with the file; with `force` it is read even
    // when the file looks unchanged.
    void Refresh(bool force)
    {
        const std::string& path = Path();
        // A cheap look first: most calls find the file as it was.
        struct stat st;
        if (!force && m_loaded && ::stat(path.c_str(), &st) == 0 && IdOf(st) == m_id)
            return;
        std::string text;
        FileId id;
        int err = ReadWholeFile(path, text, id);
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
        if (err != 0)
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

    LONG Modify(const std::function<LONG(RegTree&, bool&)>& fn)
    {
        const std::string& path = Path();
        MakeDirectories(DirectoryOf(path));
        std::string lockPath = path + ".lock";
        int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lockFd < 0)
            return ERROR_CANTWRITE;
        while (::flock(lockFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(lockFd);
                return ERROR_CANTWRITE;
            }
        }
        LONG result = ModifyLocked(path, fn);
        ::flock(lockFd, LOCK_UN);
        ::close(lockFd);
        return result;
    }

private:
    LONG ModifyLocked(const std::string& path, const std::function<LONG(RegTree&, bool&)>& fn)
    {
        Refresh(true);
        if (m_unusable)
            return ERROR_REGISTRY_CORRUPT;
        RegTree copy = m_tree.Clone();
        bool changed = false;
        LONG result = fn(copy, changed);
        if (result != ERROR_SUCCESS || !changed)
            return result;
        std::string text = Serialize(copy);
        // Never write what could not be read back; this also keeps out any
        // name that no call could reach, whichever caller put it in.
        RegTree check;
        std::string why;
        if (!Parse(text, check, why))
            return ERROR_CANTWRITE;
        // The backup gets the new content first, so whichever of the two
        // files survives a crash or damage holds the latest good state.
        if (!WriteAtomically(path + ".bak", text, nullptr))
            return ERROR_CANTWRITE;
        if (m_fromBackup) {
            // Keep the damaged file for inspection rather than lose it silently.
            ::rename(path.c_str(), (path + ".damaged").c_str());
        }
        FileId id;
        if (!WriteAtomically(path, text, &id))
            return ERROR_CANTWRITE;
        m_tree = std::move(copy);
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
    store.Refresh(false);
    if (store.m_unusable)
        return ERROR_REGISTRY_CORRUPT;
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
    store.m_warned = false;
}

LONG ResetRegistry()
{
    auto& store = comimpl::TheStore();
    std::lock_guard lock(store.m_mutex);
    const std::string& path = store.Path();
    comimpl::MakeDirectories(comimpl::DirectoryOf(path));
    int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0)
        return ERROR_CANTWRITE;
    ::flock(lockFd, LOCK_EX);
    comimpl::RegTree empty;
    comimpl::FileId id;
    std::string text = comimpl::Serialize(empty);
    bool ok = comimpl::WriteAtomically(path, text, &id);
    ::unlink((path + ".bak").c_str());
    ::unlink((path + ".damaged").c_str());
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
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
    return store.m_status;
}

bool RegistryRecoveredFromBackup()
{
    auto& store = comimpl::TheStore();
    std::lock_guard lock(store.m_mutex);
    store.Refresh(false);
    return store.m_fromBackup;
}

} // namespace ce
