// ctlreg: registers in-process servers in a registry file, so that a program
// other than ctlhost can create their classes.
//
//     ctlreg register|unregister|list [--registry FILE] [SERVER...]
//
// The registry is FILE, else the one CEPLATFORM_REGISTRY names, else the
// platform's per-user default, as for every program of the platform.
// `register` and `unregister` load each server and run its
// DllRegisterServer / DllUnregisterServer; a server file (or its folder)
// that belongs to another user or that its group or others may write is
// refused, as activation would refuse it. `list` prints one line per
// registered class: its ProgID, its CLSID and its library (only those of the
// SERVERs given, when some are).
//
// Exit status: 0 when every server was handled, 1 when one failed, 2 for a
// wrong command line.
#include "com/Registry.h"

#include <ceplatform/ceplatform.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::u16string& text)
{
    std::string out;
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
        nullptr);
    out.resize(n > 0 ? n : 0);
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
            nullptr);
    return out;
}

int Usage()
{
    std::fprintf(stderr,
        "usage: ctlreg register|unregister|list [--registry FILE] [SERVER...]\n"
        "  register SERVER...    run each server's DllRegisterServer into the registry\n"
        "  unregister SERVER...  run each server's DllUnregisterServer\n"
        "  list [SERVER...]      the registered classes (of these servers): ProgID, CLSID, library\n"
        "The registry is FILE, else $CEPLATFORM_REGISTRY, else the per-user default.\n");
    return 2;
}

// The server's full path, or "" (with a message) when it is missing.
std::string FullPath(const std::string& server)
{
    char* real = ::realpath(server.c_str(), nullptr);
    if (!real) {
        std::fprintf(stderr, "ctlreg: %s: %s\n", server.c_str(), std::strerror(errno));
        return "";
    }
    std::string out = real;
    std::free(real);
    return out;
}

bool Run(const std::string& server, bool doRegister)
{
    std::string path = FullPath(server);
    if (path.empty())
        return false;
    // The file that is checked is the file that is loaded: checking the
    // name and then loading it by name would leave a moment in which
    // another user could swap in a file of their own.
    ce::TrustedLoad load = ce::LoadTrustedLibrary(path);
    if (!load.module) {
        if (load.refused)
            std::fprintf(stderr,
                "ctlreg: refusing %s: %s; a library the registry names must belong to you or root and be writable "
                "by no one else\n",
                path.c_str(), load.problem.c_str());
        else
            std::fprintf(stderr, "ctlreg: cannot load %s: %s (error %u)\n", path.c_str(), load.problem.c_str(),
                static_cast<unsigned>(GetLastError()));
        return false;
    }
    HMODULE module = load.module;
    const char* entryName = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
    auto entry = reinterpret_cast<HRESULT (*)(void)>(GetProcAddress(module, entryName));
    HRESULT hr = entry ? entry() : E_NOTIMPL;
    FreeLibrary(module);
    if (FAILED(hr)) {
        std::fprintf(stderr, "ctlreg: %s of %s failed: 0x%08X%s\n", entryName, path.c_str(),
            static_cast<unsigned>(hr), entry ? "" : " (the library has no such entry point)");
        return false;
    }
    std::printf("%s %s in %s\n", doRegister ? "registered" : "unregistered", path.c_str(),
        ce::RegistryFilePath().c_str());
    return true;
}

bool List(const std::vector<std::string>& servers)
{
    std::vector<std::string> wanted;
    bool ok = true;
    for (const auto& s : servers) {
        std::string path = FullPath(s);
        ok = ok && !path.empty();
        if (!path.empty())
            wanted.push_back(path);
    }
    // An unreadable registry says why on stderr (the platform's message).
    HKEY probe = nullptr;
    LONG status = RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &probe);
    if (status == ERROR_SUCCESS)
        RegCloseKey(probe);
    else if (status != ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "ctlreg: cannot read the registry %s (error %ld)\n", ce::RegistryFilePath().c_str(),
            static_cast<long>(status));
        return false;
    }
    for (const auto& r : ce::InprocRegistrations()) {
        std::string library = Narrow(r.library);
        bool shown = wanted.empty();
        for (const auto& w : wanted)
            shown = shown || w == library;
        if (shown)
            std::printf("%s\t%s\t%s\n", r.progId.empty() ? "-" : Narrow(r.progId).c_str(), Narrow(r.clsid).c_str(),
                library.c_str());
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string command = argv[1];
    std::vector<std::string> servers;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--registry") {
            if (i + 1 >= argc || !argv[i + 1][0])
                return Usage();
            // Read by the platform on the registry's first use, as for every program.
            ::setenv("CEPLATFORM_REGISTRY", argv[++i], 1);
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            servers.push_back(arg);
        }
    }
    bool ok = true;
    if (command == "register" || command == "unregister") {
        if (servers.empty())
            return Usage();
        for (const auto& s : servers)
            ok = Run(s, command == "register") && ok;
    } else if (command == "list") {
        ok = List(servers);
    } else {
        return Usage();
    }
    return ok ? 0 : 1;
}
