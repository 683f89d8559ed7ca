#include "serial/UucpLock.h"

#include "serial/TtyKernel.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ce {

namespace {

std::string LockDirectory()
{
    if (const char* dir = std::getenv("CEPLATFORM_LOCKDIR"); dir && *dir)
        return dir;
    struct stat st {};
    if (stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode))
        return "/run/lock";
    return "/var/lock";
}

// The pid in a lock file: ASCII (the usual ten columns and a newline), or
// the four binary bytes of older programs; 0 when there is none.
pid_t ReadPid(const std::string& file, bool* exists)
{
    *exists = false;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    *exists = true;
    char text[64] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n == 4 && (text[0] < ' ' || text[3] < ' ')) {
        int32_t binary = 0;
        std::memcpy(&binary, text, 4);
        return binary > 0 ? pid_t(binary) : 0;
    }
    if (n <= 0)
        return 0;
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    return pid > 0 && pid <= INT_MAX ? pid_t(pid) : 0;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Writes our pid into a new file beside the lock and links it into place:
// of two takers, exactly one link succeeds.
bool CreateLock(const std::string& file, int* error)
{
    static std::atomic<unsigned> counter { 0 };
    std::string temporary = file.substr(0, file.rfind('/') + 1) + "LTMP." + std::to_string(getpid()) + "."
        + std::to_string(counter++);
    int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    char text[16];
    int length = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
    bool written = ::write(fd, text, size_t(length)) == length;
    // The mode must let other users' programs read the pid.
    fchmod(fd, 0644);
    ::close(fd);
    bool linked = written && ::link(temporary.c_str(), file.c_str()) == 0;
    *error = written ? (linked ? 0 : errno) : EIO;
    ::unlink(temporary.c_str());
    return linked;
}

} // namespace

std::string UucpLockFile(const std::string& devicePath)
{
    char* real = realpath(devicePath.c_str(), nullptr);
    if (!real)
        return "";
    std::string path = real;
    std::free(real);
    if (path.rfind("/dev/", 0) != 0 || path.size() <= 5)
        return "";
    std::string name = path.substr(5);
    for (char& c : name)
        if (c == '/')
            c = '_';
    return LockDirectory() + "/LCK.." + name;
}

UucpLock TakeUucpLock(const std::string& devicePath)
{
    UucpLock lock;
    lock.file = UucpLockFile(devicePath);
    if (lock.file.empty())
        return lock;
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool exists = false;
        pid_t pid = ReadPid(lock.file, &exists);
        if (exists) {
            // Ours: another handle of this process has the port, which the
            // process's own table refuses; the file stays that handle's.
            if (pid == getpid()) {
                lock.file.clear();
                return lock;
            }
            if (pid > 0 && Alive(pid)) {
                lock.state = UucpLock::Held;
                lock.holder = pid;
                return lock;
            }
            // A dead holder, or no pid: stale.
            SerialDebug("%s: removing the stale lock file %s (pid %d)", devicePath.c_str(), lock.file.c_str(), int(pid));
            ::unlink(lock.file.c_str());
        }
        int error = 0;
        if (CreateLock(lock.file, &error)) {
            lock.state = UucpLock::Taken;
            return lock;
        }
        if (error != EEXIST) {
            // No lock folder we may write: the port is used without a lock.
            SerialDebug("%s: no lock file %s (%s)", devicePath.c_str(), lock.file.c_str(), std::strerror(error));
            lock.file.clear();
            return lock;
        }
        // Another taker was quicker: look at its pid.
    }
    lock.file.clear();
    return lock;
}

void ReleaseUucpLock(UucpLock& lock)
{
    if (lock.state == UucpLock::Taken) {
        bool exists = false;
        if (ReadPid(lock.file, &exists) == getpid())
            ::unlink(lock.file.c_str());
    }
    lock.state = UucpLock::None;
}

} // namespace ce
