// Modules: loading with DllMain, handles, file names; resources and string loading.
#include "TestSupport.h"

#include "com/Registrar.h"

#include <cstdlib>
#include <cstring>

using namespace comtest;

namespace {

// Loading twice counts up; DllMain sees one attach and, after the last FreeLibrary, one detach.
TEST(Modules, LoadCountsAndCallsDllMain)
{
    int attaches = g_serverAttaches, detaches = g_serverDetaches;
    HMODULE first = LoadLibrary(ServerPath().c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(first), 0x10000u) << "handles are small integers";
    HMODULE second = LoadLibrary(ServerPath().c_str());
    EXPECT_EQ(second, first);
    EXPECT_EQ(g_serverAttaches, attaches + 1);
    EXPECT_EQ(g_serverInstance, first) << "DllMain receives the module's own handle";
    EXPECT_NE(GetProcAddress(first, "DllGetClassObject"), nullptr);
    EXPECT_NE(GetProcAddressW(first, u"DllCanUnloadNow"), nullptr);
    EXPECT_EQ(GetProcAddress(first, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetModuleHandle(u"libcom_test_server.so"), first);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(g_serverDetaches, detaches);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(g_serverDetaches, detaches + 1);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(first, "DllGetClassObject"), nullptr);
}

// A module that refuses attach is not loaded and the call reports ERROR_DLL_INIT_FAILED.
TEST(Modules, FailedAttachFailsLoad)
{
    ::setenv("CE_TEST_SERVER_FAIL_ATTACH", "1", 1);
    HMODULE module = LoadLibrary(ServerPath().c_str());
    DWORD error = GetLastError();
    ::unsetenv("CE_TEST_SERVER_FAIL_ATTACH");
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error, DWORD(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(GetModuleHandle(ServerPath().c_str()), nullptr);
}

// Missing files and null names fail cleanly.
TEST(Modules, MissingLibraryFails)
{
    EXPECT_EQ(LoadLibrary(u"/nonexistent/libnothing.so"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// GetModuleFileName gives the loaded path, truncates with a NUL, and names the program for null.
TEST(Modules, FileNames)
{
    HMODULE module = LoadLibrary(ServerPath().c_str());
    ASSERT_NE(module, nullptr);
    char16_t name[512];
    DWORD length = GetModuleFileName(module, name, 512);
    EXPECT_EQ(std::u16string(name, length), ServerPath());
    char16_t shortBuffer[5];
    EXPECT_EQ(GetModuleFileName(module, shortBuffer, 5), 5u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(shortBuffer), ServerPath().substr(0, 4));
    FreeLibrary(module);
    EXPECT_EQ(GetModuleFileName(module, name, 512), 0u);
    length = GetModuleFileName(nullptr, name, 512);
    EXPECT_NE(Narrow(std::u16string(name, length)).find("test_com"), std::string::npos);
}

// The server's own resources are reachable through its handle while it is loaded, and gone after.
TEST(Resources, LoadedModuleRegistersItsResources)
{
    HMODULE module = LoadLibrary(ServerPath().c_str());
    ASSERT_NE(module, nullptr);
    HRSRC script = FindResource(module, MAKEINTRESOURCE(101), u"REGISTRY");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(FindResource(module, u"#101", RT_REGISTRY), script);
    auto* text = static_cast<const char*>(LockResource(LoadResource(module, script)));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, 4), "HKCR");
    EXPECT_GT(SizeofResource(module, script), 100u);
    char16_t buffer[64];
    EXPECT_EQ(LoadString(module, 200, buffer, 64), 15);
    EXPECT_EQ(std::u16string(buffer), u"Com test server");
    FreeLibrary(module);
    EXPECT_EQ(LockResource(LoadResource(module, script)), nullptr);
    EXPECT_EQ(SizeofResource(module, script), 0u);
}

const CeResource kTable[] = {
    { RT_STRING_ID, 7, u"Hello", 10 },
    { RT_STRING_ID, 8, u"", 0 },
    { RT_RCDATA_ID, 7, "\x01\x02\x03", 3 },
};

// A linked-in module registers a table on a made-up handle; lookups distinguish type and number.
TEST(Resources, LinkedModuleTable)
{
    HINSTANCE instance = CeCreateModuleHandle(u"/linked/module.so");
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(CeRegisterModuleResources(instance, kTable, 3));
    HRSRC data = FindResource(instance, MAKEINTRESOURCE(7), RT_RCDATA);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(SizeofResource(instance, data), 3u);
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(instance, data)), "\x01\x02\x03", 3), 0);
    EXPECT_EQ(FindResource(instance, MAKEINTRESOURCE(9), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResource(instance, MAKEINTRESOURCE(7), RT_REGISTRY), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    char16_t path[64];
    EXPECT_EQ(std::u16string(path, GetModuleFileName(instance, path, 64)), u"/linked/module.so");
    EXPECT_TRUE(CeDestroyModuleHandle(instance));
    EXPECT_EQ(LockResource(LoadResource(instance, data)), nullptr);
    EXPECT_FALSE(CeRegisterModuleResources(instance, kTable, 3));
    EXPECT_FALSE(CeDestroyModuleHandle(instance));
}

struct LoadStringCase {
    UINT id;
    int bufferSize;
    int expectedLength;
    const char16_t* expectedText;
};

// LoadString copies and truncates with a NUL, answers 0 for missing strings.
TEST(Resources, LoadStringCopiesAndTruncates)
{
    HINSTANCE instance = CeCreateModuleHandle(nullptr);
    ASSERT_TRUE(CeRegisterModuleResources(instance, kTable, 3));
    const LoadStringCase cases[] = {
        { 7, 64, 5, u"Hello" }, { 7, 6, 5, u"Hello" }, { 7, 5, 4, u"Hell" },
        { 7, 1, 0, u"" },       { 8, 64, 0, u"" },     { 99, 64, 0, u"" },
    };
    for (const auto& c : cases) {
        char16_t buffer[64];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(LoadString(instance, c.id, buffer, c.bufferSize), c.expectedLength) << c.id << "/" << c.bufferSize;
        EXPECT_EQ(std::u16string(buffer), c.expectedText);
    }
    const char16_t* direct = nullptr;
    EXPECT_EQ(LoadString(instance, 7, reinterpret_cast<LPWSTR>(&direct), 0), 5);
    EXPECT_EQ(std::u16string(direct, 5), u"Hello");
    EXPECT_EQ(LoadString(instance, 7, nullptr, 10), 0);
    CeDestroyModuleHandle(instance);
}

} // namespace
