#include "serial/TtyKernel.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ce {

int TtyKernel::open(const char* path, int flags) { return ::open(path, flags); }
int TtyKernel::close(int fd) { return ::close(fd); }
ssize_t TtyKernel::read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t TtyKernel::write(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
int TtyKernel::poll(pollfd* fds, unsigned long count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
int TtyKernel::ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int TtyKernel::tcdrain(int fd) { return ::tcdrain(fd); }
int TtyKernel::flock(int fd, int operation) { return ::flock(fd, operation); }
int TtyKernel::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

namespace {

std::mutex g_kernelLock;
std::shared_ptr<TtyKernel> g_kernel;
std::atomic<bool> g_debug { false };
std::once_flag g_debugOnce;

bool DebugFromEnvironment()
{
    const char* env = std::getenv("CEPLATFORM_DEBUG");
    if (!env)
        return false;
    std::string_view all(env);
    while (!all.empty()) {
        size_t end = all.find(',');
        std::string_view item = all.substr(0, end);
        if (item == "serial" || item == "all")
            return true;
        all = end == std::string_view::npos ? std::string_view {} : all.substr(end + 1);
    }
    return false;
}

// Traces one finished call; `rc` is its result and errno still its error.
template <class R>
R Traced(R rc, const char* format, ...) __attribute__((format(printf, 2, 3)));

template <class R>
R Traced(R rc, const char* format, ...)
{
    if (!SerialDebugOn())
        return rc;
    int error = errno;
    char call[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(call, sizeof call, format, args);
    va_end(args);
    if (rc < 0)
        SerialDebug("%s = %lld %s (%s)", call, static_cast<long long>(rc), ErrnoName(error).c_str(),
                    std::strerror(error));
    else
        SerialDebug("%s = %lld", call, static_cast<long long>(rc));
    errno = error;
    return rc;
}

} // namespace

std::shared_ptr<TtyKernel> CurrentTtyKernel()
{
    std::lock_guard lock(g_kernelLock);
    if (!g_kernel)
        g_kernel = std::make_shared<TtyKernel>();
    return g_kernel;
}

void SetTtyKernel(std::shared_ptr<TtyKernel> kernel)
{
    std::lock_guard lock(g_kernelLock);
    g_kernel = std::move(kernel);
}

bool SerialDebugOn()
{
    std::call_once(g_debugOnce, [] { g_debug = DebugFromEnvironment(); });
    return g_debug.load(std::memory_order_relaxed);
}

void RefreshSerialDebug()
{
    std::call_once(g_debugOnce, [] {});
    g_debug = DebugFromEnvironment();
}

void SerialDebug(const char* format, ...)
{
    if (!SerialDebugOn())
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One write per line, so that lines of several threads do not mix.
    std::string line = std::string("ceplatform serial: ") + text + "\n";
    [[maybe_unused]] ssize_t n = ::write(2, line.data(), line.size());
}

std::string ErrnoName(int error)
{
    static const struct {
        int error;
        const char* name;
    } kNames[] = {
        { EPERM, "EPERM" }, { ENOENT, "ENOENT" }, { EINTR, "EINTR" }, { EIO, "EIO" }, { ENXIO, "ENXIO" },
        { EBADF, "EBADF" }, { EAGAIN, "EAGAIN" }, { ENOMEM, "ENOMEM" }, { EACCES, "EACCES" },
        { EBUSY, "EBUSY" }, { ENODEV, "ENODEV" }, { ENOTDIR, "ENOTDIR" }, { EISDIR, "EISDIR" },
        { EINVAL, "EINVAL" }, { ENFILE, "ENFILE" }, { EMFILE, "EMFILE" }, { ENOTTY, "ENOTTY" },
        { EROFS, "EROFS" }, { EPIPE, "EPIPE" }, { ENAMETOOLONG, "ENAMETOOLONG" }, { ENOLCK, "ENOLCK" },
        { ENOSYS, "ENOSYS" }, { ELOOP, "ELOOP" }, { EOPNOTSUPP, "EOPNOTSUPP" }, { ETIMEDOUT, "ETIMEDOUT" },
        { ECONNREFUSED, "ECONNREFUSED" }, { EHOSTUNREACH, "EHOSTUNREACH" }, { ECONNRESET, "ECONNRESET" },
    };
    for (const auto& n : kNames)
        if (n.error == error)
            return n.name;
    return "errno " + std::to_string(error);
}

int TtyCalls::open(const char* path, int flags)
{
    int fd;
    do
        fd = m_kernel->open(path, flags);
    while (fd < 0 && errno == EINTR);
    return Traced(fd, "open(\"%s\")", path);
}

int TtyCalls::close(int fd) { return Traced(m_kernel->close(fd), "close(%d)", fd); }

ssize_t TtyCalls::read(int fd, void* buffer, size_t count)
{
    return Traced(m_kernel->read(fd, buffer, count), "read(%d, %zu)", fd, count);
}

ssize_t TtyCalls::write(int fd, const void* buffer, size_t count)
{
    return Traced(m_kernel->write(fd, buffer, count), "write(%d, %zu)", fd, count);
}

int TtyCalls::poll(pollfd* fds, unsigned long count, int timeoutMs)
{
    int rc = m_kernel->poll(fds, count, timeoutMs);
    return Traced(rc, "poll(%d, events 0x%x, %d ms) revents 0x%x", fds[0].fd, unsigned(fds[0].events), timeoutMs,
                  rc > 0 ? unsigned(fds[0].revents) : 0u);
}

int TtyCalls::ioctl(int fd, unsigned long request, void* arg, const char* what)
{
    int rc;
    do
        rc = m_kernel->ioctl(fd, request, arg);
    while (rc < 0 && errno == EINTR);
    return Traced(rc, "ioctl(%d, %s)", fd, what);
}

int TtyCalls::ioctlInterruptible(int fd, unsigned long request, void* arg, const char* what)
{
    return Traced(m_kernel->ioctl(fd, request, arg), "ioctl(%d, %s)", fd, what);
}

int TtyCalls::tcdrain(int fd) { return Traced(m_kernel->tcdrain(fd), "tcdrain(%d)", fd); }

int TtyCalls::flock(int fd, int operation)
{
    int rc;
    do
        rc = m_kernel->flock(fd, operation);
    while (rc < 0 && errno == EINTR);
    return Traced(rc, "flock(%d, %s)", fd, (operation & LOCK_EX) ? "LOCK_EX|LOCK_NB" : "LOCK_UN");
}

int TtyCalls::fstat(int fd, struct stat* st) { return Traced(m_kernel->fstat(fd, st), "fstat(%d)", fd); }

} // namespace ce
