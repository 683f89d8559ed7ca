// Fuzzes the loader of the registry file. The input becomes the file; when
// its first byte asks for it, the input is sealed with a correct end line
// (record count and checksum) so that the parser's inner checks are reached.
// A file that loads must survive a change: what the registry writes back
// reads the same, and the API walks the whole tree without failing.
//
// With its second bit the first byte asks for a grown file instead: a chain
// of keys as deep as the next bytes say (beyond the 512 levels a file may
// hold), with names and a value from the input, in either record form. It
// must load exactly when it is no deeper than 512 levels, and be written back
// as the one canonical text for that chain, so writing stays linear in the
// tree whatever the form or depth it was read from. With the third bit, the
// loaded file then meets a failing disk (a file size limit: the disk is
// full) and, where the process can be kept from writing it, a read-only
// folder: the change fails and the file and its contents stay as they were.
#include "FuzzSupport.h"

#include "com/Registry.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Replaces any end line with a correct one for the records before it.
std::string Seal(std::string text)
{
    if (size_t end = text.rfind("\nEND "); end != std::string::npos)
        text.resize(end + 1);
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    size_t records = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t next = text.find('\n', pos);
        if (text.compare(pos, 2, "K ") == 0 || text.compare(pos, 2, "C ") == 0 || text.compare(pos, 2, "V ") == 0)
            ++records;
        pos = next == std::string::npos ? text.size() : next + 1;
    }
    char trailer[64];
    std::snprintf(trailer, sizeof trailer, "END %zu %016llx\n", records,
        static_cast<unsigned long long>(cefuzz::Fnv1a64(text.data(), text.size())));
    return text + trailer;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), std::streamsize(text.size()));
    cefuzz::Expect(file.good(), "cannot write the registry file", path);
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The text before the end line.
std::string Body(const std::string& text)
{
    size_t end = text.rfind("\nEND ");
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

// A chain of `depth` keys under HKCU, all named `name`, the last holding one
// text value. `firstForm` names each key by its whole path.
std::string Chain(size_t depth, const std::string& name, const std::string& value, bool firstForm)
{
    std::string text = firstForm ? "CEREG 1\nK HKCU\n" : "CEREG 2\nK HKCU\n";
    std::string path = "HKCU";
    for (size_t level = 1; level <= depth; ++level) {
        if (firstForm) {
            path += "\\" + name;
            text += "K " + path + "\n";
        } else {
            text += "C " + std::to_string(level) + " " + name + "\n";
        }
    }
    text += "V v 1 s:" + value + "\n";
    return Seal(text);
}

// The text the registry writes for that chain.
std::string CanonicalChain(size_t depth, const std::string& name, const std::string& value)
{
    std::string text = "CEREG 2\nK HKCU\n";
    for (size_t level = 1; level <= depth; ++level)
        text += "C " + std::to_string(level) + " " + name + "\n";
    return text + "V v 1 s:" + value + "\n";
}

// Whether the folder holds anything but the registry's own files.
std::string StrayFiles(const std::string& dir, const std::string& file)
{
    std::string stray;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || n == file || n == file + ".bak" || n == file + ".lock" || n == file + ".damaged")
                continue;
            stray += n + " ";
        }
        ::closedir(d);
    }
    return stray;
}

// Root writes anywhere; without CAP_DAC_OVERRIDE in its effective set it
// meets permissions like anyone. False when the capability cannot be set.
bool SetDacOverride(bool on)
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct caps[2] {};
    if (::syscall(SYS_capget, &header, caps) != 0)
        return false;
    const unsigned bit = 1u << CAP_DAC_OVERRIDE;
    if (on)
        caps[0].effective |= bit & caps[0].permitted;
    else
        caps[0].effective &= ~bit;
    return ::syscall(SYS_capset, &header, caps) == 0;
}

// A change that cannot reach the disk fails and leaves the file as it was.
void CheckFailedWrite(const std::string& path, const char* how)
{
    const std::string before = ReadText(path);
    const std::string tree = cefuzz::DumpRegistry();
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_CURRENT_USER, u"FuzzFull", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS)
        RegCloseKey(key);
    cefuzz::Expect(rc == ERROR_CANTWRITE, "a change that could not be written did not fail as such", how);
    cefuzz::Expect(ReadText(path) == before, "a failed write changed the registry file", how);
    cefuzz::Expect(cefuzz::DumpRegistry() == tree, "a failed write changed the registry in memory", how);
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string stray = StrayFiles(dir, path.substr(path.rfind('/') + 1));
    cefuzz::Expect(stray.empty(), "a failed write left files behind", std::string(how) + ": " + stray);
}

void FailingDisk(const std::string& path)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    // The disk is full: no file may grow past a few bytes.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit tiny = old;
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    CheckFailedWrite(path, "full disk");
    ::setrlimit(RLIMIT_FSIZE, &old);
    // A folder no one may write.
    if (::geteuid() == 0 && !SetDacOverride(false))
        return;
    ::chmod(dir.c_str(), 0500);
    CheckFailedWrite(path, "read-only folder");
    ::chmod(dir.c_str(), 0700);
    if (::geteuid() == 0)
        SetDacOverride(true);
}

int Grown(const uint8_t* data, size_t size, bool failures)
{
    FuzzedDataProvider in(data, size);
    // Mostly shallow chains (cheap, so the rest of the input is explored),
    // often ones about the limit, sometimes far beyond it.
    const int band = in.ConsumeIntegralInRange<int>(0, 7);
    const size_t depth = band < 5 ? in.ConsumeIntegralInRange<size_t>(0, 64)
        : band < 7               ? in.ConsumeIntegralInRange<size_t>(500, 520)
                                 : in.ConsumeIntegralInRange<size_t>(521, 700);
    const bool firstForm = in.ConsumeBool();
    std::string name = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 40));
    std::string value = in.ConsumeRemainingBytesAsString();
    // Lower-case letters and digits only, so the canonical text is known.
    auto clean = [](std::string& text, size_t limit) {
        for (char& c : text)
            c = "abcdefghijklmnopqrstuvwxyz0123456789"[static_cast<unsigned char>(c) % 36];
        if (text.size() > limit)
            text.resize(limit);
    };
    // The first form repeats every name on every deeper line: short names
    // keep such a file (quadratic in the depth by its nature) fuzzable.
    clean(name, firstForm ? 4 : 40);
    clean(value, 200);
    if (name.empty())
        name = "k";
    cefuzz::Baseline baseline;
    const std::string path = ce::RegistryFilePath();
    ::unlink((path + ".bak").c_str());
    ::unlink((path + ".damaged").c_str());
    const std::string text = Chain(depth, name, value, firstForm);
    WriteFile(path, text);
    ce::ReloadRegistry();
    LONG status = ce::RegistryLoadStatus();
    if (depth > 512) {
        cefuzz::Expect(status == ERROR_REGISTRY_CORRUPT, "a file deeper than 512 levels loaded", std::to_string(depth));
        baseline.Check("after a file too deep");
        return 0;
    }
    cefuzz::Expect(status == ERROR_SUCCESS, "a chain of keys did not load", std::to_string(depth));
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_CURRENT_USER, u"FuzzProbe7Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    cefuzz::Expect(rc == ERROR_SUCCESS, "a key cannot be created in a loaded registry", std::to_string(rc));
    RegCloseKey(key);
    rc = RegDeleteKey(HKEY_CURRENT_USER, u"FuzzProbe7Q");
    cefuzz::Expect(rc == ERROR_SUCCESS, "the probe key cannot be deleted", std::to_string(rc));
    const std::string written = ReadText(path);
    const std::string expected = CanonicalChain(depth, name, value);
    cefuzz::Expect(Body(written) == expected, "a chain was written back as another text",
        "depth " + std::to_string(depth) + ", " + std::to_string(written.size()) + " bytes written");
    // The deepest key answers through the API.
    std::u16string keyPath;
    for (size_t level = 0; level < depth; ++level)
        keyPath += (level ? u"\\" : u"") + std::u16string(name.begin(), name.end());
    rc = RegOpenKeyEx(HKEY_CURRENT_USER, keyPath.empty() ? nullptr : keyPath.c_str(), 0, KEY_READ, &key);
    cefuzz::Expect(rc == ERROR_SUCCESS, "the deepest key of a chain cannot be opened", std::to_string(depth));
    DWORD type = 0, bytes = 0;
    rc = RegQueryValueEx(key, u"v", nullptr, &type, nullptr, &bytes);
    RegCloseKey(key);
    cefuzz::Expect(rc == ERROR_SUCCESS && type == REG_SZ && bytes == 2 * (value.size() + 1),
        "the deepest key of a chain lost its value");
    if (failures)
        FailingDisk(path);
    baseline.Check("after a grown file");
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cefuzz::InitProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 2)
        return Grown(data + 1, size - 1, (data[0] & 4) != 0);
    cefuzz::Baseline baseline;
    const std::string path = ce::RegistryFilePath();
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        text = Seal(text);
    ::unlink((path + ".bak").c_str());
    ::unlink((path + ".damaged").c_str());
    WriteFile(path, text);
    ce::ReloadRegistry();

    LONG status = ce::RegistryLoadStatus();
    cefuzz::Expect(status == ERROR_SUCCESS || status == ERROR_REGISTRY_CORRUPT, "unknown load status",
        std::to_string(status));
    if (status != ERROR_SUCCESS) {
        // Without a backup a damaged file leaves the registry unavailable.
        HKEY key = nullptr;
        LONG rc = RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key);
        cefuzz::Expect(rc != ERROR_SUCCESS, "a damaged registry file answered a read");
        baseline.Check("after a damaged registry file");
        return 0;
    }

    std::string loaded = cefuzz::DumpRegistry();
    // A change makes the registry write the whole tree back; taking the
    // change back again must leave what was loaded.
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_CURRENT_USER, u"FuzzProbe7Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    cefuzz::Expect(rc == ERROR_SUCCESS, "a key cannot be created in a loaded registry", std::to_string(rc));
    RegCloseKey(key);
    rc = RegDeleteKey(HKEY_CURRENT_USER, u"FuzzProbe7Q");
    cefuzz::Expect(rc == ERROR_SUCCESS, "the probe key cannot be deleted", std::to_string(rc));
    ce::ReloadRegistry();
    cefuzz::Expect(ce::RegistryLoadStatus() == ERROR_SUCCESS, "the registry cannot read what it wrote");
    std::string written = cefuzz::DumpRegistry();
    // The probe may have existed in the input; only then may the trees differ.
    std::string lower = loaded;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    bool probeWasThere = lower.find("\\fuzzprobe7q") != std::string::npos;
    if (!probeWasThere)
        cefuzz::Expect(written == loaded, "the registry wrote back another tree than it loaded",
            "loaded:\n" + loaded + "written:\n" + written);
    // Writing is linear: the text written holds each name once with a level
    // number (at most "C 512 " and a line end), the text read names each key
    // at least once after a separator, so the one is never more than four
    // times the other.
    const size_t writtenBytes = ReadText(path).size();
    cefuzz::Expect(writtenBytes <= 4 * text.size() + 256, "the registry wrote a file far larger than it read",
        std::to_string(text.size()) + " bytes read, " + std::to_string(writtenBytes) + " written");
    if (data[0] & 4)
        FailingDisk(path);
    baseline.Check("after a registry file");
    return 0;
}
