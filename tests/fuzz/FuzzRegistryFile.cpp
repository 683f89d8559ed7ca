// Fuzzes the loader of the registry file. The input becomes the file; when
// its first byte asks for it, the input is sealed with a correct end line
// (record count and checksum) so that the parser's inner checks are reached.
// A file that loads must survive a change: what the registry writes back
// reads the same, and the API walks the whole tree without failing.
#include "FuzzSupport.h"

#include "com/Registry.h"

#include <cctype>
#include <cstdio>
#include <fstream>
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
        if (text.compare(pos, 2, "K ") == 0 || text.compare(pos, 2, "V ") == 0)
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
    baseline.Check("after a registry file");
    return 0;
}
