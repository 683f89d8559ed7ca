/*
 * Finds the host's control libraries and sees to it that the registry lists them. RegisterServers
 * sets the default registry file, gathers the libraries into one shared list, then calls
 * DllRegisterServer of those not yet listed and commits the changes together. ReplacedServer
 * compares registry paths with that list, both to warn during registration and to let
 * CheckRegistration refuse a class that points at a library of the same file name elsewhere.
 * CheckRegistration therefore depends on RegisterServers having filled the list first.
 */
#include "container/Servers.h"

#include "container/Utf.h"

#include "com/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace ce::host {

namespace {

std::vector<ServerLibrary>& Servers()
{
    // ReplacedServer hands out pointers into this vector and Register compares them by address, so
    // the list must not grow while one is in use.
    static std::vector<ServerLibrary> servers;
    return servers;
}

std::string ShortName(const std::filesystem::path& path)
{
    // For example, libfoo.so.1 becomes foo; a name without the prefix or the suffix just skips
    // that cut.
    std::string name = path.filename().string();
    if (name.rfind("lib", 0) == 0)
        name = name.substr(3);
    auto dot = name.find(".so");
    if (dot != std::string::npos)
        name = name.substr(0, dot);
    return name;
}

void AddServer(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(full, ec))
        return;
    // Normalised so that two spellings such as /a/b/../x.so and /a/x.so count as one server;
    // symbolic links are not resolved.
    std::string text = full.lexically_normal().string();
    for (const auto& s : Servers()) {
        if (s.path == text)
            return;
    }
    Servers().push_back(ServerLibrary { ShortName(full), text });
}

using Registration = InprocRegistration;

std::vector<Registration> Registrations()
{
    return InprocRegistrations();
}

std::string FileNameOf(const std::u16string& path)
{
    return std::filesystem::path(Utf16ToUtf8(path)).filename().string();
}

// The server of this installation that `library` stands in for: one of the
// same file name at another path (another build or installation).
const ServerLibrary* ReplacedServer(const std::u16string& library)
{
    std::string text = Utf16ToUtf8(library);
    std::string name = FileNameOf(library);
    // An exact path match anywhere in the list means the entry is one of ours, so this pass must
    // finish before file names are compared.
    for (const auto& s : Servers()) {
        if (s.path == text)
            return nullptr;
    }
    for (const auto& s : Servers()) {
        if (std::filesystem::path(s.path).filename().string() == name)
            return &s;
    }
    return nullptr;
}

void Register(const ServerLibrary& server, const std::vector<Registration>& known)
{
    std::u16string wide = Utf8ToUtf16(server.path);
    bool listed = false;
    // The walk goes on after a match, because other entries may still need the warning.
    for (const auto& r : known) {
        if (r.library == wide)
            listed = true;
        else if (ReplacedServer(r.library) == &server)
            std::fprintf(stderr,
                "ctlhost: the registry %s lists %s %s in %s, another installation's library; registering this "
                "installation's %s over it\n",
                RegistryFilePath().c_str(), r.progId.empty() ? "(no ProgID)" : Utf16ToUtf8(r.progId).c_str(),
                Utf16ToUtf8(r.clsid).c_str(), Utf16ToUtf8(r.library).c_str(), server.path.c_str());
    }
    if (listed)
        return;
    HMODULE library = LoadLibrary(wide.c_str());
    if (!library) {
        std::fprintf(stderr, "ctlhost: cannot load %s (error %u)\n", server.path.c_str(),
            static_cast<unsigned>(GetLastError()));
        return;
    }
    using Entry = HRESULT (*)();
    auto registerServer = reinterpret_cast<Entry>(GetProcAddress(library, "DllRegisterServer"));
    // A library without the entry point is reported as failed with E_NOTIMPL; the remaining
    // servers are still tried.
    HRESULT hr = registerServer ? registerServer() : E_NOTIMPL;
    if (FAILED(hr))
        std::fprintf(stderr, "ctlhost: DllRegisterServer of %s failed: 0x%08X\n", server.path.c_str(),
            static_cast<unsigned>(hr));
    FreeLibrary(library);
}

} // namespace

const std::vector<ServerLibrary>& KnownServers()
{
    return Servers();
}

void RegisterServers()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // One installation, one registry: unless CEPLATFORM_REGISTRY names
        // another, the file beside this installation's lib/ folder, so two
        // builds never load each other's libraries.
        SetDefaultRegistryFile((exe.parent_path().parent_path() / "registry" / "ctlhost.reg").string());
        // From /x/build/bin/ctlhost the two parent steps give /x/build, hence /x/build/lib.
        std::filesystem::path lib = exe.parent_path().parent_path() / "lib";
        for (const char* name : { "libserialctl.so", "libuictl.so" })
            AddServer(lib / name);
    }
    if (const char* extra = std::getenv("CTLHOST_EXTRA_SERVERS")) {
        std::string_view list(extra);
        while (!list.empty()) {
            // With "a.so::b.so" the empty item is skipped and two paths are tried. The last item
            // has no colon, so substr takes the rest and the loop ends.
            auto colon = list.find(':');
            std::string_view item = list.substr(0, colon);
            if (!item.empty())
                AddServer(std::filesystem::path(std::string(item)));
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
    }
    // All the servers' registrations reach the file in one write.
    RegistryChanges changes;
    // Read after the default file is set, and once for the whole loop: each server is judged
    // against the registrations as they stood before it.
    std::vector<Registration> known = Registrations();
    for (const auto& server : Servers())
        Register(server, known);
    if (LONG rc = changes.Commit(); rc != ERROR_SUCCESS)
        std::fprintf(stderr, "ctlhost: the registry %s could not be written (error %ld)\n",
            RegistryFilePath().c_str(), static_cast<long>(rc));
}

bool CheckRegistration(REFCLSID clsid, std::string* why)
{
    char16_t guid[CE_GUID_STRING_CHARS];
    StringFromGUID2(clsid, guid, CE_GUID_STRING_CHARS);
    // The default value of this key is the library path; an empty text is treated as nothing to
    // object to.
    std::u16string library
        = RegistryDefaultText(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(guid) + u"\\InprocServer32");
    const ServerLibrary* ours = library.empty() ? nullptr : ReplacedServer(library);
    // Passes for a class without a library, for a path in the list, and for a library whose file
    // name matches none of the listed servers.
    if (!ours)
        return true;
    *why = "the registry " + RegistryFilePath() + " names " + Utf16ToUtf8(library)
        + ", another installation's library, for this class (this installation's is " + ours->path
        + "); give this installation a registry of its own (CEPLATFORM_REGISTRY)";
    return false;
}

int ListControls()
{
    std::vector<Registration> all = Registrations();
    for (const auto& r : all) {
        std::printf("%-32s %s %s\n", r.progId.empty() ? "(no ProgID)" : Utf16ToUtf8(r.progId).c_str(),
            Utf16ToUtf8(r.clsid).c_str(), Utf16ToUtf8(r.library).c_str());
    }
    return 0;
}

} // namespace ce::host
