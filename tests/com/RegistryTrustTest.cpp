// The registry decides which library the platform loads and runs, so its
// file, its folder and the libraries it names must be safe from other
// users; its files are written without following planted links; its depth
// is bounded; a group of changes reaches the file in one write.
#include "TestSupport.h"

#include "com/Registrar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace comtest;
namespace fs = std::filesystem;

// Called by the planted library (Intruder.cpp) whenever it is loaded.
static std::atomic<int> g_intruderRuns { 0 };
extern "C" __attribute__((visibility("default"))) void ComTestIntruderRan()
{
    ++g_intruderRuns;
}

namespace {

const GUID kTestClsid = { 0x6B1F6A3E, 0x2D40, 0x4C8B, { 0x9E, 0x11, 0x5A, 0x7C, 0x3D, 0x2B, 0x9F, 0x01 } };
const char16_t kServerKey[] = u"CLSID\\{6B1F6A3E-2D40-4C8B-9E11-5A7C3D2B9F01}\\InprocServer32";

// A second user for the tests about other users: the tests run as root in
// CI, and setpriv or runuser runs a command as `nobody`.
struct OtherUser {
    uid_t uid { 0 };
    gid_t gid { 0 };
    std::string runner; // the command prefix that runs as that user
    std::string skipReason;
};

const OtherUser& Other()
{
    static const OtherUser other = [] {
        OtherUser o;
        if (::geteuid() != 0) {
            o.skipReason = "needs root to act as a second user (setpriv/runuser)";
            return o;
        }
        struct passwd* pw = ::getpwnam("nobody");
        if (!pw) {
            o.skipReason = "no user named nobody";
            return o;
        }
        o.uid = pw->pw_uid;
        o.gid = pw->pw_gid;
        if (std::system("command -v setpriv >/dev/null 2>&1") == 0)
            o.runner = "setpriv --reuid=" + std::to_string(o.uid) + " --regid=" + std::to_string(o.gid) + " --clear-groups ";
        else if (std::system("command -v runuser >/dev/null 2>&1") == 0)
            o.runner = "runuser -u nobody -- ";
        else
            o.skipReason = "neither setpriv nor runuser is installed";
        return o;
    }();
    return other;
}

#define NEED_OTHER_USER()                                 \
    do {                                                  \
        if (!Other().skipReason.empty())                  \
            GTEST_SKIP() << Other().skipReason;           \
    } while (0)

// A folder of ours that the other user may pass through (the build's
// folders may be closed to them), removed by the caller.
std::string PassableFolder()
{
    std::string pattern = "/tmp/test_com_users.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    ::chmod(pattern.c_str(), 0711);
    return pattern;
}

// A PassableFolder that is removed with everything in it when the test
// leaves the scope; dir is "" when none could be made.
struct PassableArea {
    std::string dir { PassableFolder() };
    ~PassableArea()
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
};

// Runs a shell command as the other user with `input` on its standard input.
int RunAsOther(const std::string& command, const std::string& input = {})
{
    std::string line = Other().runner + "sh -c '" + command + "'";
    FILE* pipe = ::popen(line.c_str(), "w");
    if (!pipe)
        return -1;
    std::fwrite(input.data(), 1, input.size(), pipe);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test works in a folder of its own beside the usual registry files.
class RegistryTrust : public IsolatedRegistry {
protected:
    void SetUp() override
    {
        IsolatedRegistry::SetUp();
        m_dir = m_path + ".d";
        fs::remove_all(m_dir);
        ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
        UseRegistry(m_dir + "/registry");
    }
    void TearDown() override
    {
        ::chmod(m_dir.c_str(), 0700);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        IsolatedRegistry::TearDown();
    }
    void UseRegistry(const std::string& file)
    {
        m_file = file;
        ::setenv("CEPLATFORM_REGISTRY", file.c_str(), 1);
        ce::ReloadRegistry();
    }
    std::string m_dir;
    std::string m_file;
};

std::string Captured(const std::function<void()>& body)
{
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Who may write the registry.

struct ModeCase {
    const char* what;
    bool onFolder;
    mode_t mode;
    const char* says;
};

const ModeCase kModes[] = {
    { "folder writable by all", true, 0777, "its folder" },
    { "folder writable by its group", true, 0770, "writable by its group" },
    { "shared folder with the sticky bit", true, 01777, "writable by its group and others" },
    { "file writable by all", false, 0666, "writable by its group and others" },
    { "file writable by others", false, 0602, "writable by others" },
    { "file writable by its group", false, 0620, "writable by its group" },
};

class RegistryModes : public RegistryTrust, public ::testing::WithParamInterface<ModeCase> { };

// A registry file or folder that others could write is refused for reads and
// writes with one message that says why, is left as it was, and is used
// again once the mode is fixed.
TEST_P(RegistryModes, RefusedUntilFixed)
{
    const ModeCase& c = GetParam();
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Kept", u"v", u"1"), ERROR_SUCCESS);
    const std::string before = ReadFile(m_file);
    const std::string target = c.onFolder ? m_dir : m_file;
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    ce::ReloadRegistry();
    std::string message = Captured([&] {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Kept", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
        EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, u"Other", u"v", u"x"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(ce::RunRegistryScript(u"HKCR { Other }", true, {}), REGDB_E_WRITEREGDB);
        EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_ACCESS_DENIED);
    });
    EXPECT_EQ(Count(message, "refusing the registry file"), 1u) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_NE(message.find("writable by no one else"), std::string::npos) << message;
    EXPECT_EQ(ReadFile(m_file), before);

    ASSERT_EQ(::chmod(target.c_str(), c.onFolder ? 0700 : 0644), 0);
    ce::ReloadRegistry();
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Kept", u"v"), u"1");
    EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, u"Other", u"v", u"x"), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegistryModes, ::testing::ValuesIn(kModes), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// A registry that another user wrote in a folder of theirs names a library
// of theirs: the platform refuses the registry, so that library never runs.
TEST_F(RegistryTrust, AnotherUsersRegistryIsNotUsed)
{
    NEED_OTHER_USER();
    // The other user's folder, and the registry they write into it (the text
    // of a real registration of the test server).
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, kServerKey, nullptr, ServerPath()), ERROR_SUCCESS);
    const std::string text = ReadFile(m_file);
    const PassableArea passable;
    const std::string& area = passable.dir;
    ASSERT_FALSE(area.empty());
    const std::string theirs = area + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), Other().uid, Other().gid), 0);
    ASSERT_EQ(RunAsOther("umask 022; cat > " + theirs + "/registry", text), 0);
    struct stat st {};
    ASSERT_EQ(::stat((theirs + "/registry").c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, Other().uid);

    UseRegistry(theirs + "/registry");
    int attaches = g_serverAttaches;
    std::string message = Captured([&] {
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                      reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
        EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, u"Mine", u"v", u"x"), ERROR_ACCESS_DENIED);
    });
    EXPECT_EQ(g_serverAttaches, attaches);
    EXPECT_NE(message.find("belongs to user nobody"), std::string::npos) << message;
    EXPECT_EQ(ReadFile(theirs + "/registry"), text);

    // Their file in our own folder is refused too.
    const std::string planted = m_dir + "/planted";
    ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
    WriteFile(planted + "/registry", text);
    ASSERT_EQ(::chown((planted + "/registry").c_str(), Other().uid, Other().gid), 0);
    UseRegistry(planted + "/registry");
    message = Captured([&] { EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_ACCESS_DENIED); });
    EXPECT_NE(message.find("it belongs to user nobody"), std::string::npos) << message;
}

// A library the registry names is loaded only when no one else could have
// written it or its folder.
TEST_F(RegistryTrust, LibrariesOthersCouldWriteAreNotLoaded)
{
    struct Case {
        const char* what;
        mode_t folderMode;
        mode_t fileMode;
        bool otherOwner;
        HRESULT expected;
    };
    const Case cases[] = {
        { "a library only we may write", 0755, 0755, false, S_OK },
        { "a library anyone may write", 0755, 0777, false, E_ACCESSDENIED },
        { "a library its group may write", 0755, 0775, false, E_ACCESSDENIED },
        { "a library in a folder anyone may write", 01777, 0755, false, E_ACCESSDENIED },
        { "a library another user owns", 0755, 0755, true, E_ACCESSDENIED },
    };
    int n = 0;
    for (const Case& c : cases) {
        if (c.otherOwner && ::geteuid() != 0)
            continue; // only root can give a file away
        const std::string folder = m_dir + "/lib" + std::to_string(n++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string library = folder + "/libcom_test_server.so";
        fs::copy_file(Narrow(ServerPath()), library);
        ASSERT_EQ(::chmod(library.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (c.otherOwner) {
            struct passwd* pw = ::getpwnam("nobody");
            ASSERT_NE(pw, nullptr);
            ASSERT_EQ(::chown(library.c_str(), pw->pw_uid, pw->pw_gid), 0);
        }
        ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, kServerKey, nullptr, Widen(library)), ERROR_SUCCESS);
        IUnknown* object = nullptr;
        std::string message = Captured([&] {
            EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(&object)),
                c.expected)
                << c.what;
        });
        if (object)
            object->Release();
        CoFreeUnusedLibraries();
        if (c.expected == E_ACCESSDENIED) {
            EXPECT_NE(message.find("refusing to load " + library), std::string::npos) << c.what << ": " << message;
        } else {
            EXPECT_EQ(message.find("refusing"), std::string::npos) << c.what << ": " << message;
        }
        ::chmod(folder.c_str(), 0700);
    }
}

// Creates the registered class from `library` (a path as the registry
// names it) and lets the library go again; what the platform said goes to
// `message`.
HRESULT CreateFrom(const std::string& library, std::string& message)
{
    EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, kServerKey, nullptr, Widen(library)), ERROR_SUCCESS);
    HRESULT hr = E_FAIL;
    message = Captured([&] {
        IUnknown* object = nullptr;
        hr = CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
            reinterpret_cast<void**>(&object));
        if (object)
            object->Release();
        CoFreeUnusedLibraries();
    });
    return hr;
}

// A copy of the test server that only we may write.
void TrustedCopy(const std::string& path)
{
    fs::copy_file(Narrow(ServerPath()), path);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// In a folder of its own, a trusted library and, beside it, one anybody may
// write; once started, a thread exchanges the two names as fast as it can
// until stopped.
struct ExchangedPair {
    std::string library, spare;
    std::atomic<bool> stop { false };
    std::atomic<long> exchanges { 0 };
    std::thread swapper;

    void Prepare(const std::string& folder)
    {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        library = folder + "/libserver.so";
        spare = folder + "/spare.so";
        TrustedCopy(library);
        fs::copy_file(CE_TEST_INTRUDER_PATH, spare);
        ASSERT_EQ(::chmod(spare.c_str(), 0777), 0);
    }
    void Start()
    {
        swapper = std::thread([this] {
            while (!stop) {
                if (::renameat2(AT_FDCWD, library.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) != 0)
                    return;
                ++exchanges;
            }
        });
    }
    ~ExchangedPair()
    {
        stop = true;
        if (swapper.joinable())
            swapper.join();
    }
};

// Every folder on a library's way from /, and every link, counts, not only
// the library and its own folder.
TEST_F(RegistryTrust, FoldersAndLinksOnTheWayToALibrary)
{
    const PassableArea passable;
    const std::string& area = passable.dir;
    ASSERT_FALSE(area.empty());
    const bool root = ::geteuid() == 0;
    const uid_t otherUid = Other().skipReason.empty() ? Other().uid : 0;
    const gid_t otherGid = Other().skipReason.empty() ? Other().gid : 0;
    auto folder = [](const std::string& path, mode_t mode) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    };
    struct Case {
        const char* what;
        bool needsOtherUser; // chown to another user
        bool needsRoot;      // a folder root owns
        // Builds the case under `base` and answers the path to register.
        std::function<std::string(const std::string& base)> build;
        HRESULT expected;
        const char* says; // in the refusal, after the case's base folder
    };
    const Case cases[] = {
        { "our own link beside the library", false, false,
            [&](const std::string& base) {
                folder(base + "/real", 0755);
                TrustedCopy(base + "/real/lib.so");
                EXPECT_EQ(::symlink("real/lib.so", (base + "/link.so").c_str()), 0);
                return base + "/link.so";
            },
            S_OK, nullptr },
        { "our own link that climbs with ..", false, false,
            [&](const std::string& base) {
                folder(base + "/real", 0755);
                folder(base + "/sub", 0755);
                TrustedCopy(base + "/real/lib.so");
                EXPECT_EQ(::symlink("../real/lib.so", (base + "/sub/link.so").c_str()), 0);
                return base + "/sub/./link.so";
            },
            S_OK, nullptr },
        { "a link in another user's folder to a library we trust", true, false,
            [&](const std::string& base) {
                folder(base + "/real", 0755);
                TrustedCopy(base + "/real/lib.so");
                folder(base + "/theirs", 0755);
                EXPECT_EQ(::symlink((base + "/real/lib.so").c_str(), (base + "/theirs/lib.so").c_str()), 0);
                EXPECT_EQ(::lchown((base + "/theirs/lib.so").c_str(), otherUid, otherGid), 0);
                EXPECT_EQ(::chown((base + "/theirs").c_str(), otherUid, otherGid), 0);
                return base + "/theirs/lib.so";
            },
            E_ACCESSDENIED, "/theirs belongs to user nobody" },
        { "another user's link in our folder", true, false,
            [&](const std::string& base) {
                folder(base + "/real", 0755);
                TrustedCopy(base + "/real/lib.so");
                EXPECT_EQ(::symlink("real/lib.so", (base + "/link.so").c_str()), 0);
                EXPECT_EQ(::lchown((base + "/link.so").c_str(), otherUid, otherGid), 0);
                return base + "/link.so";
            },
            E_ACCESSDENIED, "/link.so belongs to user nobody" },
        { "a folder above the library that anyone may write", false, false,
            [&](const std::string& base) {
                folder(base + "/open", 0777);
                folder(base + "/open/lib", 0755);
                TrustedCopy(base + "/open/lib/lib.so");
                return base + "/open/lib/lib.so";
            },
            E_ACCESSDENIED, "/open is writable by its group and others" },
        { "a folder above the library that its group may write", false, false,
            [&](const std::string& base) {
                folder(base + "/group", 0775);
                folder(base + "/group/lib", 0755);
                TrustedCopy(base + "/group/lib/lib.so");
                return base + "/group/lib/lib.so";
            },
            E_ACCESSDENIED, "/group is writable by its group" },
        { "a folder above the library that another user owns", true, false,
            [&](const std::string& base) {
                folder(base + "/theirs", 0755);
                folder(base + "/theirs/lib", 0755);
                TrustedCopy(base + "/theirs/lib/lib.so");
                EXPECT_EQ(::chown((base + "/theirs").c_str(), otherUid, otherGid), 0);
                return base + "/theirs/lib/lib.so";
            },
            E_ACCESSDENIED, "/theirs belongs to user nobody" },
        { "our link to a library below a folder anyone may write", false, false,
            [&](const std::string& base) {
                folder(base + "/open", 0777);
                folder(base + "/open/lib", 0755);
                TrustedCopy(base + "/open/lib/lib.so");
                EXPECT_EQ(::symlink("open/lib/lib.so", (base + "/link.so").c_str()), 0);
                return base + "/link.so";
            },
            E_ACCESSDENIED, "/open is writable by its group and others" },
        { "root's shared folder with the sticky bit above the library", false, true,
            [&](const std::string& base) {
                folder(base + "/shared", 01777);
                folder(base + "/shared/lib", 0755);
                TrustedCopy(base + "/shared/lib/lib.so");
                return base + "/shared/lib/lib.so";
            },
            S_OK, nullptr },
        { "a library in root's shared folder itself", false, true,
            [&](const std::string& base) {
                folder(base + "/shared", 01777);
                TrustedCopy(base + "/shared/lib.so");
                return base + "/shared/lib.so";
            },
            E_ACCESSDENIED, "/shared is writable by its group and others" },
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string base = area + "/case" + std::to_string(n++);
        if ((c.needsOtherUser && !Other().skipReason.empty()) || (c.needsRoot && !root)) {
            std::printf("skipped \"%s\": %s\n", c.what,
                c.needsRoot ? "needs a folder that root owns" : Other().skipReason.c_str());
            continue;
        }
        ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
        const std::string library = c.build(base);
        const int attaches = g_serverAttaches;
        std::string message;
        EXPECT_EQ(CreateFrom(library, message), c.expected) << c.what << ": " << message;
        if (c.expected == S_OK) {
            EXPECT_EQ(g_serverAttaches, attaches + 1) << c.what;
            EXPECT_EQ(message.find("refusing"), std::string::npos) << c.what << ": " << message;
        } else {
            EXPECT_EQ(g_serverAttaches, attaches) << c.what;
            EXPECT_NE(message.find("refusing to load " + library), std::string::npos) << c.what << ": " << message;
            EXPECT_NE(message.find(base + c.says), std::string::npos) << c.what << ": " << message;
        }
    }
}

// The race across users: our folder and library sit in a folder of another
// user's, who keeps exchanging our folder with one of theirs holding their
// own library of the same name, as fast as the kernel lets them. Their code
// must never run in our process. (Before the whole way was checked and the
// checked file loaded, their library ran in about a fifth of the tries.)
TEST_F(RegistryTrust, LibrarySwappedByAnotherUserNeverRuns)
{
    NEED_OTHER_USER();
    const PassableArea passable;
    const std::string& area = passable.dir;
    ASSERT_FALSE(area.empty());
    const std::string theirs = area + "/theirs";
    const std::string ours = theirs + "/dir";
    const std::string planted = theirs + "/planted";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(ours.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(planted.c_str(), 0755), 0);
    TrustedCopy(ours + "/libserver.so");
    fs::copy_file(CE_TEST_INTRUDER_PATH, planted + "/libserver.so");
    for (const std::string& path : { planted + "/libserver.so", planted, theirs })
        ASSERT_EQ(::chown(path.c_str(), Other().uid, Other().gid), 0);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        // Only system calls from here: the other user, exchanging the two
        // folders until killed.
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(Other().gid, Other().gid, Other().gid) != 0
            || ::setresuid(Other().uid, Other().uid, Other().uid) != 0)
            ::_exit(2);
        if (::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, planted.c_str(), RENAME_EXCHANGE) != 0
            || ::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, planted.c_str(), RENAME_EXCHANGE) != 0)
            ::_exit(3);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(4);
        for (;;) {
            if (::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, planted.c_str(), RENAME_EXCHANGE) != 0)
                ::_exit(5);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);

    const int runsBefore = g_intruderRuns;
    const int attaches = g_serverAttaches;
    int refused = 0, created = 0;
    std::string messages;
    if (started) {
        for (int attempt = 0; attempt < 300; ++attempt) {
            std::string message;
            HRESULT hr = CreateFrom(ours + "/libserver.so", message);
            refused += hr == E_ACCESSDENIED;
            created += hr == S_OK;
            messages += message;
        }
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
    ASSERT_TRUE(started) << "the other user could not exchange the folders (status " << status << ")";
    EXPECT_TRUE(WIFSIGNALED(status)) << "the exchanges stopped early (status " << status << ")";
    EXPECT_EQ(g_intruderRuns - runsBefore, 0) << "the other user's library ran in our process";
    EXPECT_EQ(refused, 300) << created << " tries loaded a library from another user's folder";
    EXPECT_EQ(g_serverAttaches, attaches);
    EXPECT_NE(messages.find("the folder " + theirs + " belongs to user nobody"), std::string::npos) << messages;
}

// The library loaded is the file that was checked: with a library others
// may write (refused when checked) exchanged again and again for a trusted
// one under the same name, the untrusted one never runs, whichever name the
// loader would have found a moment after the check.
TEST_F(RegistryTrust, LibrarySwappedAfterTheCheckNeverRuns)
{
    ExchangedPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.Prepare(m_dir + "/swap"));
    const std::string& library = pair.library;
    pair.Start();
    const int runsBefore = g_intruderRuns;
    int refused = 0, created = 0;
    for (int attempt = 0; attempt < 300; ++attempt) {
        std::string message;
        HRESULT hr = CreateFrom(library, message);
        refused += hr == E_ACCESSDENIED;
        created += hr == S_OK;
    }
    pair.stop = true;
    pair.swapper.join();
    EXPECT_GT(pair.exchanges, 300) << "the files were hardly exchanged";
    EXPECT_EQ(g_intruderRuns - runsBefore, 0) << "a library others may write ran";
    EXPECT_EQ(refused + created, 300) << "every try either loads the trusted library or refuses";
}

// A program that loads a server itself (the registration tool does) gets
// the same guarantee through LoadTrustedLibrary: the file it checked is the
// file it runs, however often the name is exchanged for one others may
// write.
TEST_F(RegistryTrust, TrustedLoadRunsTheFileItChecked)
{
    const std::string folder = m_dir + "/load";
    ExchangedPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.Prepare(folder));
    const std::string& library = pair.library;
    const std::string& spare = pair.spare;

    ce::TrustedLoad alone = ce::LoadTrustedLibrary(spare);
    EXPECT_EQ(alone.module, nullptr);
    EXPECT_TRUE(alone.refused);
    EXPECT_NE(alone.problem.find("writable"), std::string::npos) << alone.problem;
    ce::TrustedLoad missing = ce::LoadTrustedLibrary(folder + "/none.so");
    EXPECT_EQ(missing.module, nullptr);
    EXPECT_FALSE(missing.refused);
    EXPECT_NE(missing.problem.find("cannot be opened"), std::string::npos) << missing.problem;

    pair.Start();
    const int runsBefore = g_intruderRuns;
    int refused = 0, loaded = 0;
    for (int attempt = 0; attempt < 300; ++attempt) {
        ce::TrustedLoad load = ce::LoadTrustedLibrary(library);
        if (load.module) {
            ++loaded;
            FreeLibrary(load.module);
        }
        refused += load.refused;
    }
    pair.stop = true;
    pair.swapper.join();
    EXPECT_GT(pair.exchanges, 300) << "the files were hardly exchanged";
    EXPECT_EQ(g_intruderRuns - runsBefore, 0) << "a library others may write ran";
    EXPECT_EQ(refused + loaded, 300) << "every try either loads the trusted library or refuses";
}

// With no home, the registry goes to the user's runtime folder, or nowhere:
// never to a shared folder that anyone could have made first.
TEST_F(RegistryTrust, NoHomeMeansTheRuntimeFolderOrNothing)
{
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* name : { "CEPLATFORM_REGISTRY", "XDG_DATA_HOME", "HOME", "XDG_RUNTIME_DIR" }) {
        const char* value = std::getenv(name);
        saved.push_back({ name, value ? value : "", value != nullptr });
        ::unsetenv(name);
    }
    const bool tmpExisted = fs::exists("/tmp/ceplatform");
    ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    ce::ReloadRegistry();
    EXPECT_EQ(ce::RegistryFilePath(), m_dir + "/ceplatform/registry");
    EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, u"Here", u"v", u"x"), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(::stat((m_dir + "/ceplatform").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the folder made for the registry is the user's alone";

    ::unsetenv("XDG_RUNTIME_DIR");
    ce::ReloadRegistry();
    EXPECT_EQ(ce::RegistryFilePath(), "");
    std::string message = Captured([&] {
        EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, u"Here", u"v", u"x"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_ACCESS_DENIED);
    });
    EXPECT_NE(message.find("CEPLATFORM_REGISTRY"), std::string::npos) << message;
    EXPECT_EQ(fs::exists("/tmp/ceplatform"), tmpExisted);

    for (const Saved& s : saved) {
        if (s.set)
            ::setenv(s.name, s.value.c_str(), 1);
        else
            ::unsetenv(s.name);
    }
    UseRegistry(m_file);
}

// ---------------------------------------------------------------------------
// Links.

// Links planted where the registry writes (the lock, the temporary names of
// earlier versions, the backup) never carry a write to the file they name.
TEST_F(RegistryTrust, PlantedLinksAreNotFollowed)
{
    const std::string victim = m_dir + "/victim";
    WriteFile(victim, "victim\n");
    ::chmod(victim.c_str(), 0600);
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Kept", u"v", u"1"), ERROR_SUCCESS);

    // Temporary names a writer could guess, and the backup.
    for (int n = 0; n < 64; ++n)
        ::symlink(victim.c_str(), (m_file + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(n)).c_str());
    ::unlink((m_file + ".bak").c_str());
    ASSERT_EQ(::symlink(victim.c_str(), (m_file + ".bak").c_str()), 0);
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Kept", u"w", u"2"), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(victim), "victim\n");
    struct stat st {};
    ASSERT_EQ(::lstat(m_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(::lstat((m_file + ".bak").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced, not written through";

    // The lock.
    ::unlink((m_file + ".lock").c_str());
    ASSERT_EQ(::symlink(victim.c_str(), (m_file + ".lock").c_str()), 0);
    ce::ReloadRegistry();
    std::string message = Captured([&] {
        EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, u"Kept", u"x", u"3"), ERROR_ACCESS_DENIED);
    });
    EXPECT_NE(message.find("lock file"), std::string::npos) << message;
    EXPECT_EQ(ReadFile(victim), "victim\n");
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The attack across users: in a folder anyone may write, another user plants
// a link at the lock and at guessable temporary names. The folder itself is
// refused and the file the links name keeps its contents.
TEST_F(RegistryTrust, LinksPlantedByAnotherUserInASharedFolder)
{
    NEED_OTHER_USER();
    const PassableArea passable;
    const std::string& area = passable.dir;
    ASSERT_FALSE(area.empty());
    const std::string shared = area + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string victim = m_dir + "/victim";
    WriteFile(victim, "victim\n");
    const std::string file = shared + "/registry";
    std::string plant = "ln -s " + victim + " " + file + ".lock";
    for (int n = 1; n <= 8; ++n)
        plant += "; ln -s " + victim + " " + file + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(n);
    ASSERT_EQ(RunAsOther(plant), 0);
    UseRegistry(file);
    std::string message = Captured([&] {
        EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, u"Kept", u"v", u"1"), ERROR_ACCESS_DENIED);
    });
    EXPECT_NE(message.find("its folder " + shared), std::string::npos) << message;
    EXPECT_EQ(ReadFile(victim), "victim\n");
    EXPECT_FALSE(fs::exists(file));
}

// A registry path that is a link is written through: the link stays, the
// file it names gets the change, and the lock and backup sit beside that file.
TEST_F(RegistryTrust, LinkedRegistryIsWrittenThrough)
{
    const std::string realDir = m_dir + "/real";
    const std::string linkDir = m_dir + "/links";
    ASSERT_EQ(::mkdir(realDir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(linkDir.c_str(), 0700), 0);
    const std::string real = realDir + "/registry";
    UseRegistry(real);
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"First", u"v", u"1"), ERROR_SUCCESS);
    const std::string link = linkDir + "/registry";
    ASSERT_EQ(::symlink("../real/registry", link.c_str()), 0);

    UseRegistry(link);
    EXPECT_EQ(ce::RegistryFilePath(), fs::canonical(real).string());
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"First", u"v"), u"1");
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Second", u"v", u"2"), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_FALSE(fs::exists(link + ".lock") || fs::exists(link + ".bak"));
    UseRegistry(real);
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Second", u"v"), u"2");

    // A link to a file not made yet: the change makes that file.
    const std::string dangling = linkDir + "/later";
    ASSERT_EQ(::symlink((realDir + "/later").c_str(), dangling.c_str()), 0);
    UseRegistry(dangling);
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Third", u"v", u"3"), ERROR_SUCCESS);
    ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(fs::is_regular_file(realDir + "/later"));
}

// ---------------------------------------------------------------------------
// Depth and size.

std::u16string Chain(size_t levels, const std::u16string& name)
{
    std::u16string path;
    for (size_t i = 0; i < levels; ++i)
        path += (i ? u"\\" : u"") + name;
    return path;
}

// Seals a registry text with its record count and checksum.
std::string Seal(std::string text)
{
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

// Keys nest at most 512 levels below a root, through any path or open key.
TEST_F(RegistryTrust, KeysNestAtMost512Levels)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, Chain(512, u"k").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, Chain(513, u"k").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr),
        ERROR_INVALID_PARAMETER);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, Chain(500, u"k").c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    HKEY deeper = nullptr;
    EXPECT_EQ(RegCreateKeyEx(key, Chain(13, u"k").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyEx(key, Chain(12, u"j").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(deeper);
    RegCloseKey(key);
    ce::ReloadRegistry();
    EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Chain(512, u"k").c_str()));
}

// The written file grows with the tree, not with its depth squared: 512
// levels of 255-character names take one line each.
TEST_F(RegistryTrust, DeepTreeIsWrittenLinearly)
{
    const std::u16string name(255, u'n');
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, Chain(512, name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    const size_t size = ReadFile(m_file).size();
    EXPECT_LT(size, 512u * (255 + 8) + 256) << "each key is written with its own name only";
    ce::ReloadRegistry();
    EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Chain(512, name).c_str()));
}

// A file deeper than 512 levels is damaged: the last good copy stands in.
// One far deeper (50,000 levels, in either record form) is refused as
// quickly, without exhausting the stack.
TEST_F(RegistryTrust, DeeperFilesAreDamaged)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Good", u"v", u"1"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Good", u"v", u"2"), ERROR_SUCCESS);
    for (size_t depth : { 513, 50000 }) {
        for (bool firstForm : { false, true }) {
            std::string text = firstForm ? "CEREG 1\nK HKCU" : "CEREG 2\nK HKCU\n";
            for (size_t level = 1; level <= depth; ++level)
                text += firstForm ? std::string("\\d") : "C " + std::to_string(level) + " d\n";
            if (firstForm)
                text += "\n";
            WriteFile(m_file, Seal(text));
            ce::ReloadRegistry();
            auto start = std::chrono::steady_clock::now();
            std::string message = Captured([&] { EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_REGISTRY_CORRUPT); });
            (void)start;
            EXPECT_NE(message.find("nested too deep"), std::string::npos) << depth << ": " << message;
            EXPECT_TRUE(ce::RegistryRecoveredFromBackup());
            EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Good", u"v"), u"2");
        }
    }
    // A change repairs it from the backup.
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Good", u"w", u"3"), ERROR_SUCCESS);
    ce::ReloadRegistry();
    EXPECT_EQ(ce::RegistryLoadStatus(), ERROR_SUCCESS);
}

// Registry scripts nest at most 512 levels of keys too; deeper ones change
// nothing and do not exhaust the stack.
TEST_F(RegistryTrust, ScriptsNestAtMost512Levels)
{
    auto script = [](size_t depth) {
        std::u16string text = u"HKCU {";
        for (size_t i = 0; i < depth; ++i)
            text += u" s {";
        for (size_t i = 0; i <= depth; ++i)
            text += u" }";
        return text;
    };
    EXPECT_EQ(ce::RunRegistryScript(script(512), true, {}), S_OK) << ce::LastRegistryScriptError();
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Chain(512, u"s").c_str()));
    ASSERT_EQ(ce::RunRegistryScript(script(512), false, {}), S_OK);
    const std::string before = ReadFile(m_file);
    for (size_t depth : { 513, 50000 }) {
        EXPECT_EQ(ce::RunRegistryScript(script(depth), true, {}), DISP_E_EXCEPTION) << depth;
        EXPECT_NE(ce::LastRegistryScriptError().find("512"), std::string::npos) << ce::LastRegistryScriptError();
    }
    EXPECT_EQ(ReadFile(m_file), before);
}

// ---------------------------------------------------------------------------
// Groups of changes.

// Counts the files renamed into the folder under one name while `body` runs.
int ReplacementsOf(const std::string& file, const std::function<void()>& body)
{
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    const std::string dir = file.substr(0, file.rfind('/'));
    const std::string name = file.substr(file.rfind('/') + 1);
    ::inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO);
    body();
    int count = 0;
    alignas(struct inotify_event) char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            if (event->len && name == event->name)
                ++count;
            p += sizeof(struct inotify_event) + event->len;
        }
    }
    ::close(fd);
    return count;
}

// The changes of a group reach the file once, at the outermost commit; the
// thread that made them sees them before; a cancelled group changes nothing.
TEST_F(RegistryTrust, GroupOfChangesIsOneWrite)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Base", u"v", u"0"), ERROR_SUCCESS);
    const std::string before = ReadFile(m_file);
    int writes = ReplacementsOf(m_file, [&] {
        ASSERT_EQ(ce::BeginRegistryChanges(), ERROR_SUCCESS);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, Widen("Group\\K" + std::to_string(i)).c_str(), u"v", u"x"),
                ERROR_SUCCESS);
        {
            ce::RegistryChanges inner;
            ASSERT_EQ(inner.Status(), ERROR_SUCCESS);
            ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Group\\Inner", u"v", u"y"), ERROR_SUCCESS);
            EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
        }
        EXPECT_EQ(ReadFile(m_file), before) << "nothing reaches the file before the outermost commit";
        EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Group\\K7", u"v"), u"x");
        EXPECT_EQ(ce::CommitRegistryChanges(), ERROR_SUCCESS);
    });
    EXPECT_EQ(writes, 1);
    ce::ReloadRegistry();
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Group\\K19", u"v"), u"x");
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Group\\Inner", u"v"), u"y");

    const std::string committed = ReadFile(m_file);
    {
        ce::RegistryChanges dropped;
        ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Dropped", u"v", u"x"), ERROR_SUCCESS);
    }
    EXPECT_EQ(ReadFile(m_file), committed);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Dropped"));
    EXPECT_EQ(ce::CommitRegistryChanges(), ERROR_INVALID_FUNCTION) << "no group is open";
}

// Another thread's change waits for the group and is kept after it.
TEST_F(RegistryTrust, OtherThreadsWaitForTheGroup)
{
    ASSERT_EQ(ce::BeginRegistryChanges(), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Group", u"a", u"1"), ERROR_SUCCESS);
    std::atomic<bool> done { false };
    std::thread other([&] {
        EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, u"Group", u"b", u"2"), ERROR_SUCCESS);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "a change went around the open group";
    EXPECT_EQ(ce::CommitRegistryChanges(), ERROR_SUCCESS);
    other.join();
    ce::ReloadRegistry();
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Group", u"a"), u"1");
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Group", u"b"), u"2");
}

// A group works on one tree of its own: each change, the failing ones
// included, answers and leaves what it would have left alone, the committed
// file is the one the same changes make one by one, and a cancelled group
// leaves the file as it was.
TEST_F(RegistryTrust, GroupAppliesEachChangeAsAloneWould)
{
    struct Run {
        std::vector<LONG> results;
        std::string file;
    };
    auto changes = [&](Run& run) {
        auto note = [&](LONG rc) { run.results.push_back(rc); };
        note(SetString(HKEY_CLASSES_ROOT, u"Base\\A", u"v", u"1"));
        note(SetString(HKEY_CLASSES_ROOT, u"Base\\A", u"w", u"2"));
        note(SetString(HKEY_CLASSES_ROOT, u"Base\\B", u"v", u"3"));
        HKEY b = nullptr;
        note(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Base\\B", 0, KEY_ALL_ACCESS, &b));
        note(RegDeleteKey(HKEY_CLASSES_ROOT, u"Base\\B"));
        const char16_t text[] = u"late";
        note(RegSetValueEx(b, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
        RegCloseKey(b);
        note(RegDeleteKey(HKEY_CLASSES_ROOT, u"Base\\Missing"));
        HKEY a = nullptr;
        note(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Base\\A", 0, KEY_ALL_ACCESS, &a));
        note(RegDeleteValue(a, u"nope"));
        note(RegDeleteValue(a, u"w"));
        RegCloseKey(a);
        note(ce::RunRegistryScript(u"HKCR { Base { Script = s 'x' { Child } } }", true, {}));
        note(ce::RunRegistryScript(u"HKCR { NoRemove Base { ForceRemove Script } }", false, {}));
        HKEY deep = nullptr;
        note(RegCreateKeyEx(HKEY_CLASSES_ROOT, u"Base\\C\\D", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deep, nullptr));
        RegCloseKey(deep);
        note(RegCreateKeyEx(HKEY_CLASSES_ROOT, Chain(513, u"k").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
            &deep, nullptr));
        note(SetString(HKEY_CLASSES_ROOT, u"Base\\C\\D", u"v", u"4"));
    };
    auto fresh = [&] {
        ASSERT_EQ(ce::ResetRegistry(), ERROR_SUCCESS);
        ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Kept", u"v", u"0"), ERROR_SUCCESS);
    };

    Run alone;
    fresh();
    changes(alone);
    alone.file = ReadFile(m_file);
    EXPECT_NE(std::count(alone.results.begin(), alone.results.end(), ERROR_SUCCESS), long(alone.results.size()))
        << "some changes fail";

    Run grouped;
    fresh();
    ASSERT_EQ(ce::BeginRegistryChanges(), ERROR_SUCCESS);
    changes(grouped);
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Base\\C\\D", u"v"), u"4") << "the group sees its own changes";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Base\\B"));
    ASSERT_EQ(ce::CommitRegistryChanges(), ERROR_SUCCESS);
    grouped.file = ReadFile(m_file);
    EXPECT_EQ(grouped.results, alone.results);
    EXPECT_EQ(grouped.file, alone.file);

    Run cancelled;
    fresh();
    const std::string before = ReadFile(m_file);
    ASSERT_EQ(ce::BeginRegistryChanges(), ERROR_SUCCESS);
    changes(cancelled);
    ce::CancelRegistryChanges();
    EXPECT_EQ(cancelled.results, alone.results);
    EXPECT_EQ(ReadFile(m_file), before);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Base"));
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Kept", u"v"), u"0");
    ce::ReloadRegistry();
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Base"));
}

#ifdef CE_SERIALCTL_PATH
// A deliverable's DllRegisterServer (several scripts and a type library)
// replaces the file once.
TEST_F(RegistryTrust, DllRegisterServerWritesOnce)
{
    HMODULE library = LoadLibrary(Widen(CE_SERIALCTL_PATH).c_str());
    ASSERT_NE(library, nullptr);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    int writes = ReplacementsOf(m_file, [&] { EXPECT_EQ(registerServer(), S_OK); });
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"serialctl.SerialControl"));
    FreeLibrary(library);
}
#endif

} // namespace
