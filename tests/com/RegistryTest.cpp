// The file-backed registry: values, keys, reloads, several processes, damage.
#include "TestSupport.h"

#include "com/Registrar.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace comtest;

namespace {

using RegistryApi = IsolatedRegistry;

// Values of each type read back unchanged after the file is read again.
TEST_F(RegistryApi, ValuesSurviveReload)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Ce Test\\Values", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const std::u16string text = u"x y %@\\ \u00e9\u4e2d \"quoted\"";
    const BYTE binary[] = { 0, 1, 2, 0xFF, '\n', '%' };
    const DWORD number = 0xDEADBEEF;
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"default"), 16), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, u"Text value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            DWORD((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, u"@odd\nname", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    RegCloseKey(key);

    ce::ReloadRegistry();
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ce test\\VALUES", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, nullptr, nullptr), u"default");
    EXPECT_EQ(GetString(key, nullptr, u"text VALUE"), text);
    BYTE data[64];
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, u"@ODD\nNAME", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, sizeof binary);
    EXPECT_EQ(std::memcmp(data, binary, size), 0);
    size = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, u"number", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    DWORD readNumber = 0;
    std::memcpy(&readNumber, data, 4);
    EXPECT_EQ(readNumber, number);
    size = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, u"Empty", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    RegCloseKey(key);
}

// Queries report sizes, ERROR_MORE_DATA for short buffers and ERROR_FILE_NOT_FOUND for missing values.
TEST_F(RegistryApi, QueryReportsSizes)
{
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Sizes", u"v", u"abcdef"), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Sizes", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 14u);
    BYTE small[4];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(RegQueryValueEx(key, u"missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
    DWORD bad = 1;
    EXPECT_EQ(RegSetValueEx(key, u"d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bad), 2), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

// Enumeration lists subkeys and values with their stored spelling, then ERROR_NO_MORE_ITEMS.
TEST_F(RegistryApi, EnumeratesKeysAndValues)
{
    for (const char16_t* path : { u"Enum\\Beta", u"Enum\\alpha", u"Enum\\Gamma\\Deep" })
        ASSERT_EQ(SetDword(HKEY_CLASSES_ROOT, path, nullptr, 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(HKEY_CLASSES_ROOT, u"Enum", u"One", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(HKEY_CLASSES_ROOT, u"Enum", u"Two", 2), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"enum", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[64];
        DWORD cch = 64;
        LONG rc = RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(cch, std::u16string(name).size());
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string> { u"alpha", u"Beta", u"Gamma" }));
    char16_t tiny[3];
    DWORD cch = 3;
    EXPECT_EQ(RegEnumKeyEx(key, 0, tiny, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    char16_t valueName[16];
    DWORD valueCch = 16, type = 0, data = 0, dataSize = 4;
    ASSERT_EQ(RegEnumValue(key, 1, valueName, &valueCch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &dataSize),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(valueName), u"Two");
    EXPECT_EQ(data, 2u);
    valueCch = 16;
    EXPECT_EQ(RegEnumValue(key, 2, valueName, &valueCch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    DWORD subkeys = 0, values = 0, maxName = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, &maxName, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 3u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 5u);
    RegCloseKey(key);
}

// Deleting a key removes its whole subtree; an open handle to it then reports ERROR_KEY_DELETED.
TEST_F(RegistryApi, DeleteKeyRemovesSubtree)
{
    ASSERT_EQ(SetDword(HKEY_CLASSES_ROOT, u"Tree\\Branch\\Leaf", u"v", 1), ERROR_SUCCESS);
    HKEY leaf = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Tree\\Branch\\Leaf", 0, KEY_READ, &leaf), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"TREE\\branch"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Tree\\Branch"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Tree"));
    EXPECT_EQ(RegQueryValueEx(leaf, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"Tree\\Branch"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(leaf), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(HKEY_CLASSES_ROOT, u"Tree", u"x", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(HKEY_CLASSES_ROOT, u"x"), ERROR_FILE_NOT_FOUND);
}

// Bad handles, bad paths and null out pointers are refused without effect.
TEST_F(RegistryApi, BadArgumentsAreRefused)
{
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(0x7777), u"x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    for (const char16_t* path : { u"\\lead", u"a\\\\b", u"\\" })
        EXPECT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, 0, nullptr, &key, nullptr),
                  ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegSetValueEx(reinterpret_cast<HKEY>(0x7777), u"v", 0, REG_SZ, nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FileExists(m_path));
}

// Two processes adding different keys at the same time both keep all of theirs.
TEST_F(RegistryApi, ConcurrentProcessesKeepEachOthersKeys)
{
    constexpr int kKeys = 20;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            ce::ReloadRegistry();
            int failures = 0;
            for (int i = 0; i < kKeys; ++i) {
                std::u16string path = Widen("Concurrent\\P" + std::to_string(child) + "K" + std::to_string(i));
                failures += SetDword(HKEY_CLASSES_ROOT, path.c_str(), u"n", DWORD(i)) != ERROR_SUCCESS;
            }
            ::_exit(failures);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ce::ReloadRegistry();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Concurrent", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD subkeys = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, DWORD(2 * kKeys));
    RegCloseKey(key);
}

// Threads of one process writing and reading at once lose no key.
TEST_F(RegistryApi, ConcurrentThreadsKeepAllKeys)
{
    constexpr int kThreads = 4, kKeys = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kKeys; ++i) {
                std::u16string path = Widen("Threads\\T" + std::to_string(t) + "K" + std::to_string(i));
                if (SetDword(HKEY_CLASSES_ROOT, path.c_str(), u"n", DWORD(i)) != ERROR_SUCCESS)
                    ++failures;
                if (!KeyExists(HKEY_CLASSES_ROOT, path.c_str()))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    ce::ReloadRegistry();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Threads", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD subkeys = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, DWORD(kThreads * kKeys));
    RegCloseKey(key);
}

// A change made by another process is seen by a process that already has the registry loaded.
TEST_F(RegistryApi, SeesOtherProcessChanges)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Shared", u"v", u"before"), ERROR_SUCCESS);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(SetString(HKEY_CLASSES_ROOT, u"Shared", u"v", u"after") == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Shared", u"v"), u"after");
}

struct Damage {
    const char* what;
    std::string (*apply)(const std::string& good);
};

void PrintTo(const Damage& damage, std::ostream* out)
{
    *out << damage.what;
}

// Puts `record` after the line `after` of a good file and seals the result
// with a correct end line, so only the record itself is wrong.
std::string WithRecord(const std::string& good, const std::string& after, const std::string& record)
{
    std::string text = good.substr(0, good.rfind("END "));
    size_t at = text.find(after + "\n");
    EXPECT_NE(at, std::string::npos) << after;
    text.insert(at + after.size() + 1, record + "\n");
    size_t records = 0;
    for (size_t pos = 0; pos < text.size(); pos = text.find('\n', pos) + 1)
        records += text.compare(pos, 2, "K ") == 0 || text.compare(pos, 2, "C ") == 0
            || text.compare(pos, 2, "V ") == 0;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char trailer[64];
    std::snprintf(trailer, sizeof trailer, "END %zu %016llx\n", records, static_cast<unsigned long long>(hash));
    return text + trailer;
}

const Damage kDamages[] = {
    { "truncated", [](const std::string& good) { return good.substr(0, good.size() / 2); } },
    { "end line cut", [](const std::string& good) { return good.substr(0, good.size() - 3); } },
    { "garbage", [](const std::string&) { return std::string("\x01\x02 not a registry \xff\xfe"); } },
    { "empty", [](const std::string&) { return std::string(); } },
    { "one byte changed",
      [](const std::string& good) {
          std::string bad = good;
          bad[good.find("s:kept") + 2] = 'K';
          return bad;
      } },
    // Names that load but that no call could name: sealed files, so only the name is at fault.
    { "key name with backslash",
      [](const std::string& good) { return WithRecord(good, "C 1 Keep", "C 2 Sub%005cKey"); } },
    { "key name with NUL",
      [](const std::string& good) { return WithRecord(good, "C 1 Keep", "C 2 A%0000B"); } },
    { "key name over 255 characters",
      [](const std::string& good) {
          return WithRecord(good, "C 1 Keep", "C 2 " + std::string(256, 'k'));
      } },
    { "value name with NUL",
      [](const std::string& good) { return WithRecord(good, "C 1 Keep", "V a%0000b 1 s:x"); } },
};

class RegistryDamage : public IsolatedRegistry, public ::testing::WithParamInterface<Damage> { };

// A damaged file is reported (status, one stderr message), the backup stands in, and the next change repairs it.
TEST_P(RegistryDamage, BackupStandsInForDamagedFile)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Keep", u"a", u"kept"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Keep", u"b", u"also kept"), ERROR_SUCCESS);
    const std::string good = ReadFile(m_path);
    WriteFile(m_path, GetParam().apply(good));
    ce::ReloadRegistry();

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Keep", u"a"), u"kept");
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Keep", u"b"), u"also kept");
    EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_REGISTRY_CORRUPT);
    EXPECT_TRUE(ce::RegistryRecoveredFromBackup());
    std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("damaged"), std::string::npos) << message;
    EXPECT_EQ(message.find("damaged"), message.rfind("damaged")) << "reported more than once: " << message;

    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Keep", u"c", u"new"), ERROR_SUCCESS);
    EXPECT_TRUE(FileExists(m_path + ".damaged"));
    ce::ReloadRegistry();
    EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_SUCCESS);
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Keep", u"a"), u"kept");
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Keep", u"c"), u"new");
}

// With the backup damaged too, calls answer ERROR_REGISTRY_CORRUPT and neither file is overwritten.
TEST_P(RegistryDamage, NoUsableCopyRefusesChanges)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Keep", u"a", u"kept"), ERROR_SUCCESS);
    const std::string good = ReadFile(m_path);
    const std::string bad = GetParam().apply(good);
    WriteFile(m_path, bad);
    WriteFile(m_path + ".bak", bad);
    ce::ReloadRegistry();

    ::testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Keep", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, u"Other", u"v", u"x"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(ce::RunRegistryScript(u"HKCR { Other }", true, {}), REGDB_E_READREGDB);
    std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("no usable backup"), std::string::npos) << message;
    EXPECT_EQ(ReadFile(m_path), bad);
    EXPECT_EQ(ReadFile(m_path + ".bak"), bad);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegistryDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A sealed file with escaped names that the API can reach loads cleanly, so the damage cases above fail for their names alone.
TEST_F(RegistryApi, EscapedReachableNamesLoad)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Keep", u"a", u"kept"), ERROR_SUCCESS);
    const std::string longName = "Sub%0040Key%002f" + std::string(247, 'k'); // 255 characters
    std::string text = WithRecord(ReadFile(m_path), "C 1 Keep", "C 2 " + longName);
    text = WithRecord(text, "C 1 Keep", "V b%0025%00e9 1 s:x%0000y");
    WriteFile(m_path, text);
    ce::ReloadRegistry();
    EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, Widen("Keep\\Sub@Key/" + std::string(247, 'k')).c_str()));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Keep", 0, KEY_READ, &key), ERROR_SUCCESS);
    BYTE data[16];
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueEx(key, u"b%\u00e9", nullptr, nullptr, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u); // the text's own NUL is data
    RegCloseKey(key);
}

// ResetRegistry empties the registry and removes the backup.
TEST_F(RegistryApi, ResetEmptiesEverything)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Gone", u"v", u"x"), ERROR_SUCCESS);
    ASSERT_EQ(ce::ResetRegistry(), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Gone"));
    EXPECT_FALSE(FileExists(m_path + ".bak"));
    ce::ReloadRegistry();
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Gone"));
    EXPECT_EQ(ce::RegistryFilePath(), m_path);
}

} // namespace
