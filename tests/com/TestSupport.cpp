/*
 * Gives COM tests a registry file of their own, counters fed by a test server's callback, and
 * shortcuts for files, registry values and text. SetUp picks a folder once per process, derives a
 * file name from the running test, publishes it through CEPLATFORM_REGISTRY and reloads the
 * registry; TearDown deletes the files. The registry helpers open and close a key per call, so no
 * handle outlives them.
 */
#include "TestSupport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int> comtest::g_serverAttaches { 0 };
std::atomic<int> comtest::g_serverDetaches { 0 };
std::atomic<HINSTANCE> comtest::g_serverInstance { nullptr };

extern "C" void ComTestServerEvent(const char* event, HINSTANCE instance)
{
    // The handle is stored before the event is examined, so a detach or an unknown event replaces
    // it too.
    comtest::g_serverInstance = instance;
    if (std::string(event) == "attach")
        ++comtest::g_serverAttaches;
    else if (std::string(event) == "detach")
        ++comtest::g_serverDetaches;
}

namespace comtest {

void IsolatedRegistry::SetUp()
{
    // The registry refuses a folder others may write (such as /tmp), so the
    // files go to the build's registry folder or a private one.
    static const std::string dir = [] {
        if (const char* build = std::getenv("CE_BUILD_DIR")) {
            std::string folder = std::string(build) + "/registry";
            ::mkdir(folder.c_str(), 0700);
            return folder;
        }
        // A bare file name has no folder to take, hence the test for a slash; "/b/registry/x.reg"
        // yields "/b/registry".
        if (const char* file = std::getenv("CEPLATFORM_REGISTRY"); file && std::strchr(file, '/')) {
            // The folder of the file the test was given (the build's registry
            // folder), which a first test in a fresh build makes.
            std::string folder(file, std::strrchr(file, '/'));
            ::mkdir(folder.c_str(), 0700);
            return folder;
        }
        // mkdtemp replaces the X's in place, so the pattern must be a writable string and
        // afterwards holds the real folder name.
        std::string pattern = "/tmp/test_com.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (auto& c : name) {
        // A slash in a parameterized test's name would otherwise point into a subfolder: "A/B.C/0"
        // becomes "A_B.C_0". The cast matters because isalnum is undefined for negative char
        // values.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.')
            c = '_';
    }
    m_path = dir + "/test_com." + name + ".reg";
    for (const char* suffix : { "", ".bak", ".damaged", ".lock" })
        ::unlink((m_path + suffix).c_str());
    ::setenv("CEPLATFORM_REGISTRY", m_path.c_str(), 1);
    // Reloading comes last, once old files are gone and the variable names the new path.
    ce::ReloadRegistry();
}

void IsolatedRegistry::TearDown()
{
    for (const char* suffix : { "", ".bak", ".damaged", ".lock" })
        ::unlink((m_path + suffix).c_str());
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool FileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

LONG SetString(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& value)
{
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The size is in bytes and counts the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
    rc = RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return rc;
}

LONG SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value)
{
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return rc;
}

std::u16string GetString(HKEY root, const char16_t* path, const char16_t* name, bool* found)
{
    if (found)
        *found = false;
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char16_t buffer[1024] = {};
    // Holding back one unit of the zeroed buffer keeps it terminated even if the stored data has
    // no NUL, leaving 2046 bytes, or 1023 units.
    DWORD size = sizeof buffer - sizeof(char16_t);
    DWORD type = 0;
    LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // A failed query and a value of another type both count as not found.
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return {};
    if (found)
        *found = true;
    return std::u16string(buffer);
}

bool KeyExists(HKEY root, const char16_t* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    // Works per UTF-16 unit, so a surrogate pair turns into two question marks.
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

std::u16string ServerPath()
{
    return Widen(CE_TEST_SERVER_PATH);
}

} // namespace comtest
