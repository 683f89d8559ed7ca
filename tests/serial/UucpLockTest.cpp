// UUCP lock files: a tty the platform holds is marked by LCK..NAME holding
// its pid in the lock folder (here one of the test's own); a lock file of a
// live process holds the port, a stale one is removed.
#include "SerialTestSupport.h"
#include "serial/UucpLock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace serialtest;

namespace {

constexpr const char16_t* kName = u"COM36:";

std::string Slurp(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return "<none>";
    std::string out;
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    std::fclose(f);
    return out;
}

void Spit(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string PidText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", int(pid));
    return text;
}

// A pid that no process has: a child that has ended and been waited for.
pid_t DeadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

struct SerialUucpLock : ::testing::Test {
    void SetUp() override
    {
        const char* before = std::getenv("CEPLATFORM_LOCKDIR");
        saved = before ? before : "";
        char dir[] = "/tmp/serialtestlock.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        setenv("CEPLATFORM_LOCKDIR", folder.c_str(), 1);
        pty.mapTo(kName);
        std::string name = pty.slavePath().substr(5);
        for (char& c : name)
            if (c == '/')
                c = '_';
        file = folder + "/LCK.." + name;
    }
    void TearDown() override
    {
        CeMapSerialDevice(kName, nullptr);
        ::unlink(file.c_str());
        ::rmdir(folder.c_str());
        if (saved.empty())
            unsetenv("CEPLATFORM_LOCKDIR");
        else
            setenv("CEPLATFORM_LOCKDIR", saved.c_str(), 1);
    }

    std::string Why()
    {
        char buffer[512];
        return CeGetSerialFailureReason(kName, buffer, sizeof buffer) ? buffer : "<none>";
    }

    std::string saved;
    std::string folder;
    std::string file;
    Pty pty;
};

// An open tty is marked with our pid, in the ten columns terminal programs write; the close removes the mark.
TEST_F(SerialUucpLock, HoldingATtyTakesALock)
{
    EXPECT_EQ(ce::UucpLockFile(pty.slavePath()), file);
    HANDLE h = Open(kName);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(Slurp(file), PidText(getpid()));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    CloseHandle(h);
    EXPECT_EQ(Slurp(file), "<none>");
}

// A lock of a live process holds the port, in either format; the file is left as it is.
TEST_F(SerialUucpLock, ALiveHoldersLockHoldsThePort)
{
    int32_t one = 1;
    for (const std::string& content : { PidText(1), std::string("1\n"), std::string(reinterpret_cast<char*>(&one), 4) }) {
        Spit(file, content);
        SetLastError(0);
        EXPECT_EQ(Open(kName), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(Why().starts_with(pty.slavePath() + ": held by process 1")) << Why();
        EXPECT_NE(Why().find("as its lock file " + file + " says"), std::string::npos) << Why();
        EXPECT_EQ(Slurp(file), content);
    }
}

// A stale lock (a dead pid, or no pid at all) is removed and the port taken.
TEST_F(SerialUucpLock, AStaleLockIsReplaced)
{
    for (const std::string& content : { PidText(DeadPid()), std::string("junk\n"), std::string() }) {
        Spit(file, content);
        HANDLE h = Open(kName);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(Slurp(file), PidText(getpid()));
        CloseHandle(h);
        EXPECT_EQ(Slurp(file), "<none>");
    }
}

// A link to the device shares its lock; a second handle of this process leaves the first one's lock alone.
TEST_F(SerialUucpLock, LinksShareTheLockAndASecondOpenKeepsIt)
{
    std::string link = folder + "/by-id";
    ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);
    EXPECT_EQ(ce::UucpLockFile(link), file);
    HANDLE h = Open(kName);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CeMapSerialDevice(u"COM37:", link.c_str()));
    SetLastError(0);
    EXPECT_EQ(Open(u"COM37:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Slurp(file), PidText(getpid())) << "the refused open took the first handle's lock away";
    CloseHandle(h);
    EXPECT_EQ(Slurp(file), "<none>");
    CeMapSerialDevice(u"COM37:", nullptr);
    ::unlink(link.c_str());
}

// Without a lock folder to write in, the port is used without a lock; paths outside /dev get none.
TEST_F(SerialUucpLock, NoFolderNoLock)
{
    setenv("CEPLATFORM_LOCKDIR", (folder + "/missing").c_str(), 1);
    HANDLE h = Open(kName);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    EXPECT_EQ(ce::UucpLockFile("/tmp"), "");
    EXPECT_EQ(ce::UucpLockFile(folder + "/nothing-here"), "");
}

} // namespace
